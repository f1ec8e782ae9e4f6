#version 460

// One frame of a particle pool: ages the living slots and kills those past
// their lifetime, runs the linked emitters and modifiers (spliced below, each
// under its own "VM{i}" names) on every slot, and marks each slot living or
// dead in the prefix-sum buffer.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/include/global_resources.glsl>
#include <shaders/particles/particle_common.glsl>

layout(std140) uniform ParticleLifecycleParamsBuffer
{
    float time_step;
    float max_lifetime;
    int capacity;
    int reserved;
} lifecycle;

// Declarations of the linked emitters and modifiers.
#inline <INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK>

void main()
{
    uint id = gl_GlobalInvocationID.x;
    // The last group reaches past the pool.
    if (id >= uint(max(lifecycle.capacity, 0)))
        return;
    Particle p = prt_load(id);
#ifdef PRT_COLORIZE
    // A particle born in the previous frame holds, in place of its age of 0,
    // the line of the first colorize call that saw it then.
    if (p.state.x < 0.0) {
        p.first_seen_line_before = int(-p.state.x);
        p.state.x = 0.0;
    }
#endif
    if (prt_is_alive(p.state)) {
        p.state.x += lifecycle.time_step;
        if (p.state.x >= min(p.state.y, lifecycle.max_lifetime))
            p.state = vec4(0.0);
    }
    p.born = !prt_is_alive(p.state);
    {
#inline <INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK>
    }
#ifdef PRT_COLORIZE
    if (p.born && prt_is_alive(p.state))
        p.state.x = -float(p.first_seen_line);
#endif
    prt_store(id, p);
    // No ranks here: a barrier costs more than the whole frame's ageing on a
    // software rasteriser, and no renderer compacts the pool.
    particle_prefix_sum.data[id] = prt_is_alive(p.state) ? 1u : 0u;
}
