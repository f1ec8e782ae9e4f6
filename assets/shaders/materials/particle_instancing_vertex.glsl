// The vertex stage of the instanced particle roots: the geometry holds 128
// copies of one small mesh, and GL instance i draws slots 128 i to 128 i + 127
// of the particle pool, copy k of the mesh standing for slot 128 i + k. Dead
// slots and slots past the pool are moved out of the clip volume.
//
// PARTICLE_BLENDED: camera-facing quads (the blended renderer's block);
// otherwise meshes placed at the particle, scaled by its size.

#include "material_interface.glsl"
#include <shaders/particles/particle_common.glsl>

layout(std140) uniform InstancedMeshParamsBuffer
{
    float size;
    int copies;
    uint vertices_per_copy;
#ifdef PARTICLE_BLENDED
    int material_index;
    int light_count;
#endif
} mesh_params;

uniform int particle_buffer_capacity;

out VertexData { VERTEX_DATA_MEMBERS } vs_out;

void main()
{
    uint vertex = uint(gl_VertexID);
    uint copy = vertex / max(mesh_params.vertices_per_copy, 1u);
    uint slot = uint(gl_InstanceID) * uint(max(mesh_params.copies, 1)) + copy;
    VertexInput v = vtxFetch(vertex, 0u);

    vec4 state = vec4(0.0);
    vec4 particle = vec4(0.0);
    if (slot < uint(max(particle_buffer_capacity, 0))) {
        state = particle_states.data[slot];
        particle = particle_positions.data[slot];
    }

    vs_out.uv0 = v.uv0;
    vs_out.uv1 = v.uv1;
    vs_out.vertex = v.id;
    vs_out.instance = slot;
    vs_out.localPosition = v.pos;
    vs_out.localNormal = v.norm;
    if (!prt_is_alive(state)) {
        vs_out.worldPosition = vec3(0.0);
        vs_out.worldNormal = vec3(0.0, 0.0, 1.0);
        vs_out.color = vec4(0.0);
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
        return;
    }

    float scale = mesh_params.size * particle.w;
    vec4 color = vec4(prt_color(state), 1.0) * v.vColor;
    vec3 centre = (transform.model * vec4(particle.xyz, 1.0)).xyz;
#ifdef PARTICLE_BLENDED
    // The quad faces the camera: its offset is taken in view space.
    vec4 viewPosition = transform.view * vec4(centre, 1.0) + vec4(v.pos.xy * scale, 0.0, 0.0);
    vs_out.worldPosition = centre;
    vs_out.worldNormal = normalize(transform.camera_position - centre + vec3(0.0, 0.0, 1e-6));
    vs_out.color = color;
    gl_Position = transform.projection * viewPosition;
#else
    vec3 world = centre + mat3(transform.model) * (v.pos * scale);
    vs_out.worldPosition = world;
    vs_out.worldNormal = normalize(mat3(transform.normal_matrix) * v.norm + vec3(0.0, 1e-6, 0.0));
    vs_out.color = color;
    gl_Position = transform.projection * transform.view * vec4(world, 1.0);
#endif
}
