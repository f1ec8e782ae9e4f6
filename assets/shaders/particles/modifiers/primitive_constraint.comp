#version 460

// Primitive constraint: a living particle outside the ellipsoid of radii
// "size" around the origin is pulled back towards its surface, all the way
// at "strength" x time step >= 1.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/include/global_resources.glsl>
#include <shaders/particles/particle_common.glsl>

layout(std140) uniform PrimitiveConstraintParamsBuffer
{
    vec3 particle_modifier_size;
    float particle_modifier_strength;
} constraint;

// Dispatched in whole groups of 64 inside the pool.
void main()
{
    uint id = gl_GlobalInvocationID.x;
    Particle p = prt_load(id);
    if (!prt_is_alive(p.state))
        return;
    vec3 radii = max(abs(constraint.particle_modifier_size), vec3(1e-6));
    vec3 scaled = p.pos / radii;
    float distance = length(scaled);
    if (distance <= 1.0)
        return;
    vec3 surface = scaled / distance * radii;
    p.pos = mix(p.pos, surface, clamp(constraint.particle_modifier_strength * globals.delta_time, 0.0, 1.0));
    prt_store(id, p);
}
