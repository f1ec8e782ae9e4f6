#version 460

// The ribbon renderer's snapshot: copies each particle's position into the
// ring slot that begins at first_slot (the newest slot, refreshed every frame
// so the head follows the particle, or a new one), and counts in
// RibbonStatesData how many ring slots hold the particle's own history:
// (points, identity). A particle born anew in its slot starts over at one point.
// RibbonStatesData holds one entry per particle of all linked containers, so
// its length is the ring's stride and first_slot modulo it is where this
// container's particles begin among them.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/include/global_resources.glsl>
#include <shaders/particles/particle_common.glsl>

layout(std140) uniform ParticleSnapshotParamsBuffer
{
    int first_slot;
    int capacity;
    int new_slot;
} snapshot;

layout(std430) buffer RibbonPositionsData { float data[]; } ribbon_positions;
layout(std430) buffer RibbonStatesData { uvec2 data[]; } ribbon_states;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(max(snapshot.capacity, 0)))
        return;
    vec4 state = particle_states.data[i];
    vec3 position = particle_positions.data[i].xyz;
    uint g = uint(snapshot.first_slot) % uint(ribbon_states.data.length()) + i;
    uvec2 history = ribbon_states.data[g];
    uint identity = floatBitsToUint(state.w) ^ (floatBitsToUint(state.y) * 2654435761u);
    if (!prt_is_alive(state))
        history = uvec2(0u, 0u);
    else if (history.x == 0u || history.y != identity)
        history = uvec2(1u, identity);
    else if (snapshot.new_slot != 0)
        history.x = min(history.x + 1u, 65535u);
    ribbon_states.data[g] = history;

    uint slot = uint(snapshot.first_slot) + i;
    ribbon_positions.data[slot * 3u] = position.x;
    ribbon_positions.data[slot * 3u + 1u] = position.y;
    ribbon_positions.data[slot * 3u + 2u] = position.z;
}
