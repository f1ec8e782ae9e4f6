// Instances emitter: a new particle at the place of a chosen instance (the
// translation of its 3 x 4 transform), scattered by "position randomness".

#ifndef EMITTERS_INSTANCES_EMITTER_INL
#define EMITTERS_INSTANCES_EMITTER_INL

struct ParticleEmitterInstances_Params
{
    vec4 color;
    vec3 half_size;
    float lifetime;
    vec3 position_randomness;
    float lifetime_randomness;
    float emission;             // time step x rate
    float seed;                 // "seed" + the emitters' frame counter
    int pending;
    int reserved;
};

void particle_emitter_instances_emit(ParticleEmitterInstances_Params params, vec4 row0, vec4 row1, vec4 row2,
                                     inout Particle p, uint id)
{
    float base = float(id) * 0.61803398875 + params.seed * 1.731;
    vec3 scatter = (vec3(random(base), random(base + 5.17), random(base + 9.71)) * 2.0 - 1.0) *
                   params.position_randomness;
    vec3 position = vec3(row0.w, row1.w, row2.w) + scatter;
    float size = max(params.half_size.x, max(params.half_size.y, params.half_size.z));
    prt_spawn(p, position, size, params.color.rgb, params.lifetime, params.lifetime_randomness, base + 13.3);
}

#endif
