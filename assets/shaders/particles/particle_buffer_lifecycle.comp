#version 460

// One frame of a particle pool: ages the living slots and kills those past
// their lifetime, runs the linked emitters and modifiers (spliced below, each
// under its own "VM{i}" names) on every slot, and writes each living slot's
// rank within its work group.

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

shared uint s_scan[64];

void main()
{
    uint id = gl_GlobalInvocationID.x;
    uint lane = gl_LocalInvocationID.x;
    // The last group reaches past the pool.
    bool inside = id < uint(max(lifecycle.capacity, 0));
    bool alive = false;
    if (inside) {
        Particle p = prt_load(id);
        if (prt_is_alive(p.state)) {
            p.state.x += lifecycle.time_step;
            if (p.state.x >= min(p.state.y, lifecycle.max_lifetime))
                p.state = vec4(0.0);
        }
        {
#inline <INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK>
        }
        prt_store(id, p);
        alive = prt_is_alive(p.state);
    }

    // Inclusive scan of the group's living flags.
    s_scan[lane] = alive ? 1u : 0u;
    barrier();
    for (uint step = 1u; step < 64u; step <<= 1u) {
        uint add = lane >= step ? s_scan[lane - step] : 0u;
        barrier();
        s_scan[lane] += add;
        barrier();
    }
    if (inside)
        particle_prefix_sum.data[id] = alive ? s_scan[lane] - 1u : 0xffffffffu;
}
