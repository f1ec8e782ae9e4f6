// Swirl: turns a living particle about the axis through the region's centre
// by velocity x time step radians, weighted by the falloff curve over the
// distance from the centre (in radii); "Scale" stretches the turned offset.

#ifndef PARTICLES_MODIFIERS_SWIRL_INL
#define PARTICLES_MODIFIERS_SWIRL_INL

// Read in whole rows: a software rasteriser fetches a storage block lane by
// lane inside a branch, each load alike whatever its width.
struct ParticleModifierSwirl_Params
{
    vec4 position_row;          // position, int falloff curve row (bits)
    vec4 radius_inverse;        // radius, int inverse falloff (bits)
    vec4 motion;                // velocity (radians a second), its randomness, time step, angle randomness
    vec4 axis;
    vec4 scale;
};

void particle_modifier_swirl(ParticleModifierSwirl_Params params, inout Particle p, uint id)
{
    vec4 centre = params.position_row;
    vec4 region = params.radius_inverse;
    vec4 motion = params.motion;
    vec3 offset = p.pos - centre.xyz;
    float distance = length(offset / max(abs(region.xyz), vec3(1e-6)));
    float weight = globalSampleRow(s_Curves, floatBitsToInt(centre.w), clamp(1.0 - distance, 0.0, 1.0)).r;
    if (distance > 1.0)
        weight = 0.0;
    if (floatBitsToInt(region.w) != 0)
        weight = 1.0 - weight;

    float seed = p.state.w + float(id) * 0.37;
    vec3 jitter = prt_random3(seed + 1.3) * 2.0 - 1.0;
    vec3 axis = normalize(params.axis.xyz + jitter * motion.w + vec3(0.0, 0.0, 1e-6));
    float speed = motion.x * (1.0 - motion.y * random(seed + 7.7));
    float angle = speed * motion.z * weight;
    // Rodrigues' rotation of the offset about the axis.
    vec2 turn = prt_sincos(angle);
    float c = turn.y;
    float s = turn.x;
    vec3 turned = offset * c + cross(axis, offset) * s + axis * dot(axis, offset) * (1.0 - c);
    vec3 stretch = mix(vec3(1.0), params.scale.xyz, clamp(weight * motion.z, 0.0, 1.0));
    // Called for dead slots too (see the lifecycle): those, and particles
    // outside the region, keep their position to the bit.
    if (weight > 0.0 && prt_is_alive(p.state))
        p.pos = centre.xyz + turned * stretch;
}

#endif
