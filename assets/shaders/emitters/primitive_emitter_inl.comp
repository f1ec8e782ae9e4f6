// Primitive emitter: a new particle at a random point of a unit sphere (or
// of the cube -0.5..0.5), or of its surface with "perimeter only", placed by
// the emitter transform.

#ifndef EMITTERS_PRIMITIVE_EMITTER_INL
#define EMITTERS_PRIMITIVE_EMITTER_INL

// Read in whole rows where it can: a software rasteriser fetches a storage
// block lane by lane inside a branch, each load alike whatever its width.
struct ParticleEmitterPrimitive_Params
{
    vec4 transform[4];          // rows of translation * rotation * scale "radius"
    vec4 color;
    vec4 half_size_perimeter;   // half size, int perimeter only (bits)
    vec4 shape;                 // int primitive (bits; 0 sphere, 1 cube), lifetime, lifetime randomness, time step x rate
    float seed;
    int pending;
};

void particle_emitter_primitive_emit(ParticleEmitterPrimitive_Params params, inout Particle p, uint id)
{
    vec4 shape = params.shape;
    int perimeter_only = floatBitsToInt(params.half_size_perimeter.w);
    float base = float(id) * 0.61803398875 + params.seed * 17.13 + globals.time * 3.7311;
    vec3 r = vec3(random(base), random(base + 11.31), random(base + 23.57));
    vec3 local;
    if (floatBitsToInt(shape.x) >= 1) {
        local = r - 0.5;
        if (perimeter_only != 0) {
            // Push the point onto the face of its largest coordinate.
            vec3 a = abs(local);
            if (a.x >= a.y && a.x >= a.z)
                local.x = sign(local.x) * 0.5;
            else if (a.y >= a.z)
                local.y = sign(local.y) * 0.5;
            else
                local.z = sign(local.z) * 0.5;
        }
    } else {
        float z = r.x * 2.0 - 1.0;
        vec2 turn = prt_sincos(r.y * 6.28318530718);
        float ring = sqrt(max(1.0 - z * z, 0.0));
        vec3 direction = vec3(ring * turn.y, ring * turn.x, z);
        float radius = perimeter_only != 0 ? 1.0 : prt_cbrt(r.z);
        local = direction * radius;
    }
    vec4 at = vec4(local, 1.0);
    vec3 position = vec3(dot(params.transform[0], at), dot(params.transform[1], at), dot(params.transform[2], at));
    vec3 half_size = params.half_size_perimeter.xyz;
    float size = max(half_size.x, max(half_size.y, half_size.z));
    prt_spawn(p, position, size, params.color.rgb, shape.y, shape.z, base + 31.7);
}

#endif
