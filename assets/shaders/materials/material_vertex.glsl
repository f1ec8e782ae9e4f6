// The vertex stage of the mesh materials: pulls the vertex, runs the vertex
// modifiers spliced in by the drawing component (local space, before the
// instance and model transforms; world space, after them) and projects it.
//
// Passes (one define each): DEFERRED_PASS (also the default), SHADOWMAP_PASS,
// GEOMETRY_PASS (one point per vertex and instance, transformed into world
// space for the geometry stage; nothing is rasterised).

#include "material_interface.glsl"

// Declarations of the linked vertex modifiers (their parameter blocks and functions).
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>

out VertexData { VERTEX_DATA_MEMBERS } vs_out;

VertexInput vtx_input;

void main()
{
    vtx_input = vtxFetch(uint(gl_VertexID), uint(gl_InstanceID));

    {
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
    }
    vs_out.localPosition = vtx_input.pos;
    vs_out.localNormal = vtx_input.norm;

    mat4 placement = transform.model * instanceTransform(vtx_input.instance);
    vtx_input.pos = (placement * vec4(vtx_input.pos, 1.0)).xyz;
    // Inverse transpose of the upper 3 x 3, right for any scale; a flattened
    // placement (a zero scale) keeps the normal's direction.
    mat3 linear = mat3(placement);
    vs_out.worldToLocal = mat3(0.0);
    if (abs(determinant(linear)) > 1e-12) {
        vs_out.worldToLocal = inverse(linear);
        vtx_input.norm = normalize(transpose(vs_out.worldToLocal) * vtx_input.norm);
    }

    {
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_WORLD_BLOCK>
    }

    vs_out.worldPosition = vtx_input.pos;
    vs_out.worldNormal = vtx_input.norm;
    vs_out.uv0 = vtx_input.uv0;
    vs_out.uv1 = vtx_input.uv1;
    vs_out.color = vtx_input.vColor;
    vs_out.vertex = vtx_input.id;
    vs_out.instance = vtx_input.instance;
    materialDrawValues(vs_out.material, vs_out.drawAlbedo, vs_out.drawWords);
    gl_Position = transform.projection * (transform.view * vec4(vtx_input.pos, 1.0));
#ifdef GEOMETRY_PASS
    gl_PointSize = 1.0;
#endif
}
