// UV vertex modifier: transforms the first UV set by the block's matrix
// (scale, then rotation, then shift), or first replaces it by a projection
// of the position onto a plane or around the y axis. Runs in object or world
// space, as the host places it.

#ifndef VERTEX_MODIFIER_UV_GLSL
#define VERTEX_MODIFIER_UV_GLSL

// 72 bytes as the CPU fills them (80 with the std140 tail).
struct VertexModifierUVParams
{
    mat4 uv_matrix;
    int override_original;   // the low byte holds the switch
    int override_mode;       // 0 X-Y, 1 Y-Z, 2 X-Z, 3 radial
};

void vertex_modifier_uv_apply(VertexModifierUVParams params, inout VertexInput v)
{
    vec2 uv = v.uv0;
    if ((params.override_original & 0xff) != 0) {
        vec3 p = v.pos;
        if (params.override_mode == 0)
            uv = p.xy;
        else if (params.override_mode == 1)
            uv = p.yz;
        else if (params.override_mode == 2)
            uv = p.xz;
        else
            uv = vec2(atan(p.z, p.x) * (0.5 / 3.14159265) + 0.5, p.y);
    }
    v.uv0 = (params.uv_matrix * vec4(uv, 0.0, 1.0)).xy;
}

#endif
