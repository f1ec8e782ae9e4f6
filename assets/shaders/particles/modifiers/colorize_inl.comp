// Colorize: a colour from the gradient row at a position x, blended into the
// colour the particle has: colour = mix(colour, gradient(x), "Blend From
// Previous"). x is a per-particle random value ("Instance Based", mode 0),
// the noise at the particle's position ("Noise Based", mode 1) or that noise
// where the modifier first sees the particle ("Noise Based On Spawn", mode 2),
// moved by up to +-randomness / 2. Modes 0 and 2 colour a particle once, the
// first time the modifier sees it; mode 1 every frame, so the colour follows
// the noise. No gradient (row -1): nothing changes.
//
// Links run in the editor's order, so a colorize block above an emitter's
// sees a particle only in the frame after its birth, one below it in the
// birth frame. Each call knows its own line in the spliced block: the
// lifecycle keeps, over one frame, the line of the first call that saw a
// newborn, and calls above it colour it in the next frame. Each colorize
// thus colours every particle once, wherever its node is drawn.

#ifndef PARTICLES_MODIFIERS_COLORIZE_INL
#define PARTICLES_MODIFIERS_COLORIZE_INL

// Asks the lifecycle for the newborn bookkeeping above.
#define PRT_COLORIZE 1

struct ParticleModifierColorize_Params
{
    int operation_mode;
    int gradient_row;
    float randomness;
    float blend_from_previous;
};

// Whether the call at `line` sees the particle for the first time.
bool prt_colorize_first_sight(inout Particle p, int line)
{
    if (p.born) {
        p.first_seen_line = min(p.first_seen_line, line);
        return true;
    }
    return line < p.first_seen_line_before;
}

// mix(from, to, blend) in the 8-bit colour code, each channel rounded
// towards `to`, so that small blends still arrive instead of stalling.
vec3 prt_blend_color(vec3 from, vec3 to, float blend)
{
    vec3 a = floor(from * 255.0 + 0.5);
    vec3 b = floor(clamp(to, 0.0, 1.0) * 255.0 + 0.5);
    vec3 step = (b - a) * clamp(blend, 0.0, 1.0);
    return (a + sign(step) * ceil(abs(step) - 1e-3)) / 255.0;
}

void prt_colorize(ParticleModifierColorize_Params params, inout Particle p, uint id, int line)
{
    // Called for dead slots too (see the lifecycle).
    if (!prt_is_alive(p.state))
        return;
    bool first = prt_colorize_first_sight(p, line);
    if (params.gradient_row < 0 || (params.operation_mode != 1 && !first))
        return;
    float x;
    if (params.operation_mode == 0)
        x = random(p.state.w + float(id) * 0.0131);
    else
        x = textureLod(s_NoiseR, p.pos.xz * 0.05 + p.pos.y * 0.031, 0.0).r;
    x = clamp(x + (random(p.state.w + 3.3) - 0.5) * params.randomness, 0.0, 1.0);
    vec3 color = globalSampleRow(s_Gradients, params.gradient_row, x).rgb;
    prt_set_color(p, prt_blend_color(prt_color(p.state), color, params.blend_from_previous));
}

#define particle_modifier_colorize(params, p, id) prt_colorize(params, p, id, __LINE__)

#endif
