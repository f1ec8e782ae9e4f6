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
    float w = d < 1.0 ? globalSampleRow(s_Curves, params.falloff_row, 1.0 - d).r : 0.0;
    return params.inverse_falloff != 0 ? 1.0 - w : w;
}

void instance_modifier_randomizer(InstanceModifierRandomizer_Params params, inout InstanceRecord instance, uint id)
{
    vec3 at = instance.transform[3].xyz;
    uint seed = id;
    if (params.randomization_input == 1) {
        uvec3 bits = floatBitsToUint(at);
        seed = imRandomizerHash(bits.x ^ imRandomizerHash(bits.y ^ imRandomizerHash(bits.z)));
    } else if (params.randomization_input == 2) {
        seed = instance.hash;
    }
    float w = imRandomizerFalloff(params, at);
    // Outside the falloff nothing changes.
    if (w <= 0.0)
        return;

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
    mat3 turn = turned == vec3(0.0) ? mat3(1.0) : imRandomizerEuler(turned);
    mat3 sized = mat3(vec3(mix(1.0, scale.x, w), 0.0, 0.0), vec3(0.0, mix(1.0, scale.y, w), 0.0),
                      vec3(0.0, 0.0, mix(1.0, scale.z, w)));
    mat3 basis = mat3(instance.transform);
    mat3 random = turn * sized;
    if (params.replace_rotation_scale != 0) {
        // The instance's own rotation and scale give way to the random ones.
        basis = mat3(mix(basis[0], random[0], w), mix(basis[1], random[1], w), mix(basis[2], random[2], w));
    } else {
        basis = basis * random;
    }
    instance.transform[0].xyz = basis[0];
    instance.transform[1].xyz = basis[1];
    instance.transform[2].xyz = basis[2];
    instance.transform[3].xyz = params.replace_position != 0 ? mix(at, offset, w) : at + offset * w;

    if (params.gradient_row >= 0)
        instance.color = mix(instance.color, globalSampleRow(s_Gradients, params.gradient_row, rc), w);
}

#endif
