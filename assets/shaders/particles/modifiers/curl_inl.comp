// Curl: moves a living particle along the curl of a smooth periodic vector
// potential (a divergence-free flow, so particles do not bunch up), sampled
// at position x noise scale x 1000 and drifting with time x noise speed.

#ifndef PARTICLES_MODIFIERS_CURL_INL
#define PARTICLES_MODIFIERS_CURL_INL

struct ParticleModifierCurl_Params
{
    vec3 position;
    int falloff_mode;
    vec3 radius;
    int falloff_inverse;
    vec3 strength;
    float noise_speed;
    vec3 noise_scale;
    float time_step;
};

void particle_modifier_curl(ParticleModifierCurl_Params params, inout Particle p, uint id)
{
    float weight = prt_falloff(p.pos, params.position, params.radius, params.falloff_mode, params.falloff_inverse);
    if (weight <= 0.0)
        return;
    vec3 a = p.pos * params.noise_scale * 1000.0 + globals.time * params.noise_speed * 10.0;
    // Potential (sin y + cos z, sin z + cos x, sin x + cos y) and its curl.
    vec2 x = prt_sincos(a.x);
    vec2 y = prt_sincos(a.y);
    vec2 z = prt_sincos(a.z);
    vec3 curl = vec3(z.x - y.y, x.x - z.y, y.x - x.y);
    p.pos += curl * params.strength * weight * params.time_step;
}

#endif
