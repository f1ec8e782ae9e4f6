// Noise vertex modifier: displaces the vertex by 3D gradient noise, along its
// normal or away from the modifier's centre, weighted by a falloff curve of
// the distance inside the modifier's radius (an ellipsoid in its frame).
// Runs in object space: the modifier's frame is placed in the object's space
// by W, its matrix with its parents' (so "Position" and "Rotation" move it).

#ifndef VERTEX_MODIFIER_NOISE_GLSL
#define VERTEX_MODIFIER_NOISE_GLSL

// 472 bytes as the CPU fills them (480 with the std140 tail).
struct VertexModifierNoiseParams
{
    mat4 world_inverse;      // W^-1
    mat4 world;              // W: object to world
    mat4 modifier;           // M: modifier to its parent
    mat4 modifier_inverse;   // M^-1
    mat4 object_to_modifier; // M^-1 W
    mat4 modifier_to_object; // (M^-1 W)^-1
    vec4 noise_phase;        // xyz offset, w time offset
    vec3 noise_scale;
    int falloff_row;         // row of s_Curves
    vec3 strength;
    int inverse_falloff;
    vec3 position;
    int relative_to_modifier;
    vec3 radius;
    int displacement_mode;   // 0 along the normal, 1 radial
    float noise_base;
    int absolute_value;
};

vec3 vmNoiseHash(vec3 cell)
{
    // Integer hash of the lattice point (no texture fetch, stable across drivers).
    uvec3 q = uvec3(ivec3(cell)) * uvec3(1597334673u, 3812015801u, 2798796415u);
    uint n = (q.x ^ q.y ^ q.z) * 1597334673u;
    uvec3 h = uvec3(n, n * 16807u, n * 48271u);
    return vec3(h >> 8u) * (2.0 / 16777215.0) - 1.0;
}

// Gradient noise in about -1..1, 0 at the lattice points.
float vmNoise3(vec3 p)
{
    vec3 i = floor(p);
    vec3 f = p - i;
    vec3 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
    float n000 = dot(vmNoiseHash(i + vec3(0, 0, 0)), f - vec3(0, 0, 0));
    float n100 = dot(vmNoiseHash(i + vec3(1, 0, 0)), f - vec3(1, 0, 0));
    float n010 = dot(vmNoiseHash(i + vec3(0, 1, 0)), f - vec3(0, 1, 0));
    float n110 = dot(vmNoiseHash(i + vec3(1, 1, 0)), f - vec3(1, 1, 0));
    float n001 = dot(vmNoiseHash(i + vec3(0, 0, 1)), f - vec3(0, 0, 1));
    float n101 = dot(vmNoiseHash(i + vec3(1, 0, 1)), f - vec3(1, 0, 1));
    float n011 = dot(vmNoiseHash(i + vec3(0, 1, 1)), f - vec3(0, 1, 1));
    float n111 = dot(vmNoiseHash(i + vec3(1, 1, 1)), f - vec3(1, 1, 1));
    return mix(mix(mix(n000, n100, u.x), mix(n010, n110, u.x), u.y), mix(mix(n001, n101, u.x), mix(n011, n111, u.x), u.y),
               u.z);
}

// 1 at the modifier's centre, down the curve to its value at the radius, 0
// beyond; inverted, the outside is fully affected.
float vmNoiseFalloff(VertexModifierNoiseParams params, vec3 local)
{
    float d = length(local / max(abs(params.radius), vec3(1e-6)));
    float w = d < 1.0 ? globalSampleRow(s_Curves, params.falloff_row, 1.0 - d).r : 0.0;
    return params.inverse_falloff != 0 ? 1.0 - w : w;
}

void vertex_modifier_noise_apply(VertexModifierNoiseParams params, inout VertexInput v)
{
    vec3 local = (params.world_inverse * vec4(v.pos, 1.0)).xyz;
    float weight = vmNoiseFalloff(params, local);
    vec3 at = params.relative_to_modifier != 0 ? local : v.pos;
    float n = vmNoise3(at * params.noise_scale + params.noise_phase.xyz + vec3(params.noise_phase.w));
    // Noise mapped to 0..1 (or its magnitude), less the base: the default base
    // of 0.5 moves vertices in and out alike.
    float amount = (params.absolute_value != 0 ? abs(n) : n * 0.5 + 0.5) - params.noise_base;

    vec3 direction = v.norm;
    if (params.displacement_mode == 1) {
        vec3 away = length(local) > 1e-6 ? normalize(local) : vec3(0.0);
        direction = mat3(params.world) * away;
    }
    v.pos += direction * (amount * weight) * params.strength;
}

#endif
