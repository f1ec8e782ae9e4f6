// Instance randomizer: moves, turns, scales and colours each instance by
// random amounts drawn from its id, its position or its spawn hash, weighted
// by a falloff volume (an ellipsoid of half extents `half_radius` about
// `position`, shaped by a curve row). Spliced into the instance-modifier
// chain, which provides InstanceRecord, s_Curves and s_Gradients.

#ifndef INSTANCE_MODIFIER_RANDOMIZER_INL
#define INSTANCE_MODIFIER_RANDOMIZER_INL

// 128 bytes, std140, as the processor writes them.
struct InstanceModifierRandomizer_Params
{
    vec3 position;
    int falloff_row;            // row of s_Curves
    vec3 half_radius;
    int inverse_falloff;
    vec3 position_base;
    int unused;
    vec3 position_range;
    int replace_rotation_scale;
    vec3 rotation_base;         // radians
    int replace_position;
    vec3 rotation_range;        // radians
    int randomization_input;    // 0 id, 1 position, 2 spawn hash
    vec3 scale_base;
    int gradient_row;           // row of s_Gradients, -1 for none
    vec3 scale_range;
    float randomness;
};

uint imRandomizerHash(uint x)
{
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}

// The next value in [0, 1) of a stream seeded by one hash (a PCG step with
// an output shift).
float imRandomizerNext(inout uint state)
{
    state = state * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return float(((word >> 22u) ^ word) >> 8u) * (1.0 / 16777216.0);
}

vec3 imRandomizerSigned3(inout uint state)
{
    float x = imRandomizerNext(state);
    float y = imRandomizerNext(state);
    float z = imRandomizerNext(state);
    return vec3(x, y, z) * 2.0 - 1.0;
}

mat3 imRandomizerEuler(vec3 a)
{
    // Ry * Rx * Rz, as the processor builds its rotations.
    float sa = sin(a.x), ca = cos(a.x);
    float sb = sin(a.y), cb = cos(a.y);
    float sg = sin(a.z), cg = cos(a.z);
    // Columns.
    return mat3(vec3(cb * cg + sb * sa * sg, ca * sg, cb * sa * sg - sb * cg),
                vec3(sb * sa * cg - cb * sg, ca * cg, cb * sa * cg + sb * sg),
                vec3(sb * ca, -sa, cb * ca));
}

float imRandomizerFalloff(InstanceModifierRandomizer_Params params, vec3 at)
{
    float d = length((at - params.position) / max(abs(params.half_radius), vec3(1e-6)));
    float curve = globalSampleRow(s_Curves, params.falloff_row, 1.0 - d).r;
    float w = d < 1.0 ? curve : 0.0;
    return params.inverse_falloff != 0 ? 1.0 - w : w;
}

// Straight-line code: every value is computed and the flags only choose
// between them. Processor drivers run both sides of a branch anyway, and
// after a divergent branch they read the parameter block a lane at a time
// instead of once for all lanes.
void instance_modifier_randomizer(InstanceModifierRandomizer_Params params, inout InstanceRecord instance, uint id)
{
    vec3 at = instance.transform[3].xyz;
    uvec3 bits = floatBitsToUint(at);
    uint positionSeed = imRandomizerHash(bits.x ^ imRandomizerHash(bits.y ^ imRandomizerHash(bits.z)));
    uint hashSeed = instance.hash;
    uint seed = params.randomization_input == 1 ? positionSeed : id;
    seed = params.randomization_input == 2 ? hashSeed : seed;
    float w = imRandomizerFalloff(params, at);
    // Outside the falloff nothing changes.
    bool inside = !(w <= 0.0);

    // Signed amounts in (-1, 1), scaled by the randomness.
    uint state = imRandomizerHash(seed);
    vec3 rp = imRandomizerSigned3(state) * params.randomness;
    vec3 rr = imRandomizerSigned3(state) * params.randomness;
    vec3 rs = imRandomizerSigned3(state) * params.randomness;
    float rc = imRandomizerNext(state);

    vec3 offset = params.position_base + params.position_range * rp;
    vec3 angles = params.rotation_base + params.rotation_range * rr;
    vec3 scale = params.scale_base + params.scale_range * rs;

    vec3 turned = angles * w;
    mat3 euler = imRandomizerEuler(turned);
    bool still = turned == vec3(0.0);
    // turn * diag(sized): each column of the turn scaled.
    vec3 sized = mix(vec3(1.0), scale, w);
    vec3 random0 = (still ? vec3(1.0, 0.0, 0.0) : euler[0]) * sized.x;
    vec3 random1 = (still ? vec3(0.0, 1.0, 0.0) : euler[1]) * sized.y;
    vec3 random2 = (still ? vec3(0.0, 0.0, 1.0) : euler[2]) * sized.z;
    mat3 random = mat3(random0, random1, random2);
    mat3 basis = mat3(instance.transform);
    // Replacing: the instance's own rotation and scale give way to the random ones.
    mat3 multiplied = basis * random;
    bool replace = params.replace_rotation_scale != 0;
    vec3 basis0 = replace ? mix(basis[0], random0, w) : multiplied[0];
    vec3 basis1 = replace ? mix(basis[1], random1, w) : multiplied[1];
    vec3 basis2 = replace ? mix(basis[2], random2, w) : multiplied[2];
    vec3 replaced = mix(at, offset, w);
    vec3 moved = at + offset * w;
    vec3 position = params.replace_position != 0 ? replaced : moved;

    vec4 gradient = globalSampleRow(s_Gradients, params.gradient_row, rc);
    vec4 coloured = mix(instance.color, gradient, w);
    bool colour = inside && params.gradient_row >= 0;

    instance.transform[0].xyz = inside ? basis0 : basis[0];
    instance.transform[1].xyz = inside ? basis1 : basis[1];
    instance.transform[2].xyz = inside ? basis2 : basis[2];
    instance.transform[3].xyz = inside ? position : at;
    instance.color = colour ? coloured : instance.color;
}

#endif
