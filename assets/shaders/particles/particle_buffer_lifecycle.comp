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

shared uint s_living;

void main()
{
    uint id = gl_GlobalInvocationID.x;
    if (gl_LocalInvocationIndex == 0u)
        s_living = 0u;
    barrier();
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

    // One shared counter hands out the ranks: two barriers in all, where an
    // ordered scan needs a dozen, each costly on a software rasteriser.
    uint rank = alive ? atomicAdd(s_living, 1u) : 0xffffffffu;
    if (inside)
        particle_prefix_sum.data[id] = rank;
}
