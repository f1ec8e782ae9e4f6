// Noise kill: a living particle in the region dies where the noise at its
// position, scaled by the falloff, falls below the kill range.

#ifndef PARTICLES_MODIFIERS_NOISE_KILL_INL
#define PARTICLES_MODIFIERS_NOISE_KILL_INL

struct ParticleModifierNoiseKill_Params
{
    vec3 position;
    int falloff_mode;
    vec3 radius;
    int falloff_inverse;
    vec3 noise_scale;
    float noise_kill_range;
};

void particle_modifier_noise_kill(ParticleModifierNoiseKill_Params params, inout Particle p, uint id)
{
    float weight = prt_falloff(p.pos, params.position, params.radius, params.falloff_mode, params.falloff_inverse);
    if (weight <= 0.0)
        return;
    vec3 a = p.pos * params.noise_scale * 1000.0;
    float noise = textureLod(s_NoiseR, a.xy * 0.0039 + a.z * 0.0071, 0.0).r;
    // Called for dead slots too (see the lifecycle).
    if (noise < params.noise_kill_range * weight && prt_is_alive(p.state))
        p.state = vec4(0.0);
}

#endif
