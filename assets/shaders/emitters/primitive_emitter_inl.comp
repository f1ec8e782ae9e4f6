// Primitive emitter: a new particle at a random point of a unit sphere (or
// of the cube -0.5..0.5), or of its surface with "perimeter only", placed by
// the emitter transform.

#ifndef EMITTERS_PRIMITIVE_EMITTER_INL
#define EMITTERS_PRIMITIVE_EMITTER_INL

struct ParticleEmitterPrimitive_Params
{
    mat4 transform;             // translation * rotation * scale "radius"
    vec4 color;
    vec3 half_size;
    int perimeter_only;
    int primitive;              // 0 sphere, 1 cube
    float lifetime;
    float lifetime_randomness;
    float emission;             // time step x rate
    float seed;
    int pending;
};

void particle_emitter_primitive_emit(ParticleEmitterPrimitive_Params params, inout Particle p, uint id)
{
    float base = float(id) * 0.61803398875 + params.seed * 17.13 + globals.time * 3.7311;
    vec3 r = vec3(random(base), random(base + 11.31), random(base + 23.57));
    vec3 local;
    if (params.primitive >= 1) {
        local = r - 0.5;
        if (params.perimeter_only != 0) {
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
        float radius = params.perimeter_only != 0 ? 1.0 : prt_cbrt(r.z);
        local = direction * radius;
    }
    vec3 position = (params.transform * vec4(local, 1.0)).xyz;
    float size = max(params.half_size.x, max(params.half_size.y, params.half_size.z));
    prt_spawn(p, position, size, params.color.rgb, params.lifetime, params.lifetime_randomness, base + 31.7);
}

#endif
