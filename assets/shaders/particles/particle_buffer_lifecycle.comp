#version 460

// One frame of a particle pool: ages the living slots and kills those past
// their lifetime, then runs the linked emitters and modifiers (spliced below,
// each under its own "VM{i}" names) on every slot.
//
// Written for a software rasteriser, where every lane runs both sides of a
// branch and a storage block read inside a branch is fetched lane by lane:
// no early return and no branch around the modifiers, so their parameter
// blocks are read once for all lanes (see the transform block below).

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/include/global_resources.glsl>
#include <shaders/particles/particle_common.glsl>

layout(std140) uniform ParticleLifecycleParamsBuffer
{
    float time_step;
    float max_lifetime;
    // 8 bytes of padding follow, not written.
} lifecycle;

// Declarations of the linked emitters and modifiers.
#inline <INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK>

void main()
{
    // Whole groups only: every invocation has a slot of the pool.
    uint id = gl_GlobalInvocationID.x;
    Particle p = prt_load(id);
#ifdef PRT_COLORIZE
    // A particle born in the previous frame holds, in place of its age of 0,
    // the line of the first colorize call that saw it then.
    p.first_seen_line_before = p.state.x < 0.0 ? int(-p.state.x) : 0;
    p.state.x = max(p.state.x, 0.0);
#endif
    bool alive = prt_is_alive(p.state);
    p.state.x += alive ? lifecycle.time_step : 0.0;
    if (alive && p.state.x >= min(p.state.y, lifecycle.max_lifetime))
        p.state = vec4(0.0);
    p.born = prt_is_dead(p.state);
    {
// The modifier snippets call their function under "if (prt_is_alive(p.state))",
// the emitter snippets theirs under "if (!prt_is_alive(p.state) ...)". Here
// that reads "true || prt_is_dead(...)": "!" and "&&" bind before "||", so the
// emitters' conditions keep their meaning while the modifiers' calls run
// outside any branch. Each modifier function acts on living slots only.
#define prt_is_alive(state) true || prt_is_dead(state)
#inline <INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK>
#undef prt_is_alive
    }
#ifdef PRT_COLORIZE
    if (p.born && prt_is_alive(p.state))
        p.state.x = -float(p.first_seen_line);
#endif
    prt_store(id, p);
}
