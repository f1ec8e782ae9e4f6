// Swirl: turns a living particle about the axis through the region's centre
// by velocity x time step radians, weighted by the falloff curve over the
// distance from the centre (in radii); "Scale" stretches the turned offset.

#ifndef PARTICLES_MODIFIERS_SWIRL_INL
#define PARTICLES_MODIFIERS_SWIRL_INL

struct ParticleModifierSwirl_Params
{
    vec3 position;
    int falloff_curve_row;
    vec3 radius;
    int falloff_inverse;
    float velocity;             // radians a second
    float velocity_randomness;
    float time_step;
    float angle_randomness;
    vec3 axis;
    float reserved0;
    vec3 scale;
    float reserved1;
};

void particle_modifier_swirl(ParticleModifierSwirl_Params params, inout Particle p, uint id)
{
    vec3 offset = p.pos - params.position;
    float distance = length(offset / max(abs(params.radius), vec3(1e-6)));
    float weight = globalSampleRow(s_Curves, params.falloff_curve_row, clamp(1.0 - distance, 0.0, 1.0)).r;
    if (distance > 1.0)
        weight = 0.0;
    if (params.falloff_inverse != 0)
        weight = 1.0 - weight;
    if (weight <= 0.0)
        return;

    float seed = p.state.w + float(id) * 0.37;
    vec3 jitter = prt_random3(seed + 1.3) * 2.0 - 1.0;
    vec3 axis = normalize(params.axis + jitter * params.angle_randomness + vec3(0.0, 0.0, 1e-6));
    float speed = params.velocity * (1.0 - params.velocity_randomness * random(seed + 7.7));
    float angle = speed * params.time_step * weight;
    // Rodrigues' rotation of the offset about the axis.
    vec2 turn = prt_sincos(angle);
    float c = turn.y;
    float s = turn.x;
    vec3 turned = offset * c + cross(axis, offset) * s + axis * dot(axis, offset) * (1.0 - c);
    vec3 stretch = mix(vec3(1.0), params.scale, clamp(weight * params.time_step, 0.0, 1.0));
    p.pos = params.position + turned * stretch;
}

#endif
