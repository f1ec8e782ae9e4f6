// The particle pool every particle program shares. Slot i is
//   ParticlePositionsData[i] = (position xyz, size)
//   ParticleStatesData[i]    = (age, lifetime, colour code, seed)
// A lifetime of zero marks a dead slot, so zero-filled buffers hold only dead
// slots. The colour code is r + 256 g + 65536 b of the 8-bit channels, an
// integer a float holds exactly (no bit patterns that a driver may flush).
// Between frames a particle born in the last one may hold a negative age (see
// the lifecycle and colorize_inl.comp). ParticlePrefixSumData is bound but
// not written: no pass compacts the pool.

#ifndef PARTICLES_PARTICLE_COMMON_GLSL
#define PARTICLES_PARTICLE_COMMON_GLSL

layout(std430) buffer ParticlePositionsData { vec4 data[]; } particle_positions;
layout(std430) buffer ParticleStatesData { vec4 data[]; } particle_states;
layout(std430) buffer ParticlePrefixSumData { uint data[]; } particle_prefix_sum;

// No colorize call saw a particle born this frame (greater than any line).
const int kPrtNotSeen = 65535;

struct Particle
{
    vec3 pos;
    float size;
    vec4 state;
    // Kept in this invocation only: whether the slot came to life in this
    // frame's run (set when the run found it dead, and by prt_spawn), and
    // the colorize call lines that first saw it (see colorize_inl.comp).
    bool born;
    int first_seen_line;
    int first_seen_line_before;
};

bool prt_is_alive(vec4 state)
{
    return state.y > 0.0;
}

// A dead slot. Not quite !prt_is_alive: the lifecycle's lanes past the pool
// are neither.
bool prt_is_dead(vec4 state)
{
    return state.y == 0.0;
}

// An integer hash of the value's bits: cheaper than the usual sine hash on
// processors without fast transcendentals, and the same on every driver.
uint prt_hash(float x)
{
    uint h = floatBitsToUint(x);
    h ^= h >> 16u;
    h *= 0x7feb352du;
    h ^= h >> 15u;
    h *= 0x846ca68bu;
    h ^= h >> 16u;
    return h;
}

float random(float x)
{
    return float(prt_hash(x) >> 8u) * (1.0 / 16777216.0);
}

// Sine and cosine together, to about 1e-6: a few multiply-adds where the
// driver's own pair costs two range reductions and two long series.
vec2 prt_sincos(float angle)
{
    float x = angle - 6.28318530718 * floor(angle * 0.159154943092 + 0.5);  // -pi..pi
    float h = x * 0.5;  // the half angle's series converge fast on -pi/2..pi/2
    float h2 = h * h;
    float s = h * (1.0 + h2 * (-1.0 / 6.0 + h2 * (1.0 / 120.0 + h2 * (-1.0 / 5040.0 + h2 * (1.0 / 362880.0 - h2 * (1.0 / 39916800.0))))));
    float c = 1.0 + h2 * (-0.5 + h2 * (1.0 / 24.0 + h2 * (-1.0 / 720.0 + h2 * (1.0 / 40320.0 - h2 * (1.0 / 3628800.0)))));
    return vec2(2.0 * s * c, 1.0 - 2.0 * s * s);
}

vec3 prt_sin3(vec3 a) { return vec3(prt_sincos(a.x).x, prt_sincos(a.y).x, prt_sincos(a.z).x); }

// The cube root of x >= 0: a guess from the float's bits and two Newton steps
// (about 1e-6 relative), cheaper than pow's logarithm and exponential.
float prt_cbrt(float x)
{
    x = max(x, 1e-30);
    float y = uintBitsToFloat(floatBitsToUint(x) / 3u + 0x2a517d47u);
    y = (2.0 * y + x / (y * y)) * (1.0 / 3.0);
    y = (2.0 * y + x / (y * y)) * (1.0 / 3.0);
    return y;
}

// Three values in [0, 1) from one hash, 10 bits each: enough for jitter.
vec3 prt_random3(float x)
{
    uint h = prt_hash(x);
    return vec3(uvec3(h, h >> 10u, h >> 20u) & 1023u) * (1.0 / 1024.0);
}

float prt_color_code(vec3 color)
{
    uvec3 c = uvec3(clamp(color, 0.0, 1.0) * 255.0 + 0.5);
    return float(c.r + c.g * 256u + c.b * 65536u);
}

vec3 prt_color(vec4 state)
{
    uint code = uint(max(state.z, 0.0));
    return vec3(float(code & 255u), float((code >> 8u) & 255u), float((code >> 16u) & 255u)) / 255.0;
}

void prt_set_color(inout Particle p, vec3 color)
{
    p.state.z = prt_color_code(color);
}

Particle prt_load(uint id)
{
    Particle p;
    vec4 position = particle_positions.data[id];
    p.pos = position.xyz;
    p.size = position.w;
    p.state = particle_states.data[id];
    p.born = false;
    p.first_seen_line = kPrtNotSeen;
    p.first_seen_line_before = 0;
    return p;
}

void prt_store(uint id, Particle p)
{
    particle_positions.data[id] = vec4(p.pos, p.size);
    particle_states.data[id] = p.state;
}

// A new particle: age 0, the lifetime shortened by up to `randomness` of itself.
void prt_spawn(inout Particle p, vec3 pos, float size, vec3 color, float lifetime, float randomness, float seed)
{
    float r = random(seed);
    p.born = true;
    p.pos = pos;
    p.size = size;
    p.state = vec4(0.0, max(lifetime * (1.0 - clamp(randomness, 0.0, 1.0) * r), 1e-3), prt_color_code(color), seed);
}

// The weight of a falloff region (0 outside, 1 at the centre; flipped when inverse).
float prt_falloff(vec3 pos, vec3 centre, vec3 radius, int mode, int inverse)
{
    vec3 d = (pos - centre) / max(abs(radius), vec3(1e-6));
    float t = clamp(1.0 - length(d), 0.0, 1.0);
    if (mode == 1)
        t = t * t;
    else if (mode == 2)
        t = smoothstep(0.0, 1.0, t);
    return inverse != 0 ? 1.0 - t : t;
}

#endif
