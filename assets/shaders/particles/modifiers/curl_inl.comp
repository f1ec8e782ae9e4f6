// Curl: moves a living particle along the curl of a smooth periodic vector
// potential (a divergence-free flow, so particles do not bunch up), sampled
// at position x noise scale x 1000 and drifting with time x noise speed.

#ifndef PARTICLES_MODIFIERS_CURL_INL
#define PARTICLES_MODIFIERS_CURL_INL

// Read as four whole rows: a software rasteriser fetches a storage block
// lane by lane inside a branch, so each load costs the same whatever its width.
struct ParticleModifierCurl_Params
{
    vec4 position_mode;         // position, int falloff mode (bits)
    vec4 radius_inverse;        // radius, int inverse falloff (bits)
    vec4 strength_speed;        // strength, noise speed
    vec4 scale_step;            // noise scale, time step
};

void particle_modifier_curl(ParticleModifierCurl_Params params, inout Particle p, uint id)
{
    vec4 row0 = params.position_mode;
    vec4 row1 = params.radius_inverse;
    vec4 row2 = params.strength_speed;
    vec4 row3 = params.scale_step;
    float weight = prt_falloff(p.pos, row0.xyz, row1.xyz, floatBitsToInt(row0.w), floatBitsToInt(row1.w));
    vec3 a = p.pos * row3.xyz * 1000.0 + globals.time * row2.w * 10.0;
    // Potential (sin y + cos z, sin z + cos x, sin x + cos y) and its curl.
    vec2 x = prt_sincos(a.x);
    vec2 y = prt_sincos(a.y);
    vec2 z = prt_sincos(a.z);
    vec3 curl = vec3(z.x - y.y, x.x - z.y, y.x - x.y);
    // Called for dead slots too (see the lifecycle), which stay put.
    p.pos += prt_is_alive(p.state) ? curl * row2.xyz * (weight * row3.w) : vec3(0.0);
}

#endif
