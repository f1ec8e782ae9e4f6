// Colorize: a colour from the gradient row at a per-particle position
// (mode 0), at a noise value of the particle's position (mode 1), or at that
// noise only in the frame the particle was born (mode 2); blended with the
// colour it had. No gradient (row -1): nothing changes.

#ifndef PARTICLES_MODIFIERS_COLORIZE_INL
#define PARTICLES_MODIFIERS_COLORIZE_INL

struct ParticleModifierColorize_Params
{
    int operation_mode;
    int gradient_row;
    float randomness;
    float blend_from_previous;
};

void particle_modifier_colorize(ParticleModifierColorize_Params params, inout Particle p, uint id)
{
    if (params.gradient_row < 0)
        return;
    bool born = p.state.x <= 0.0;
    if (params.operation_mode == 2 && !born)
        return;
    float x;
    if (params.operation_mode == 0)
        x = random(p.state.w + float(id) * 0.0131);
    else
        x = textureLod(s_NoiseR, p.pos.xz * 0.05 + p.pos.y * 0.031, 0.0).r;
    x = clamp(x + (random(p.state.w + 3.3) - 0.5) * params.randomness, 0.0, 1.0);
    vec3 color = globalSampleRow(s_Gradients, params.gradient_row, x).rgb;
    float keep = born ? 0.0 : clamp(params.blend_from_previous, 0.0, 1.0);
    prt_set_color(p, mix(color, prt_color(p.state), keep));
}

#endif
