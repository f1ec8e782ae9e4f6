// The instance set a generator program writes: three rows of an affine
// transform, a colour of four half floats and a hash per instance, and the
// set's parameter block. A program that also tells the renderers how many
// instances to draw defines INSTANCE_OUTPUT_WRITES_COUNT before including
// this file: the block is then writable (instanceWriteCount).

#ifndef INSTANCE_OUTPUT_GLSL
#define INSTANCE_OUTPUT_GLSL

#ifdef INSTANCE_OUTPUT_WRITES_COUNT
layout(std430) buffer InstanceParamsBuffer
#else
layout(std140) uniform InstanceParamsBuffer
#endif
{
    int buffer_capacity;
    int stride;
    int indices_per_instance;
    int instance_count;
} instance_params;

#ifdef INSTANCE_OUTPUT_WRITES_COUNT
// Every instance of the set is drawn: its first invocation says so.
void instanceWriteCount(uint index)
{
    if (index == 0u)
        instance_params.instance_count = instance_params.buffer_capacity;
}
#endif

layout(std430) buffer InstanceTransformBuffer { vec4 rows[]; } instance_transforms;
layout(std430) buffer InstanceColorBuffer { uint data[]; } instance_colors;
layout(std430) buffer InstanceHashBuffer { uint data[]; } instance_hashes;

// `transform` maps an object-space point; its last row is not stored.
void instanceWrite(uint index, mat4 transform, vec4 color, uint hash)
{
    mat4 t = transpose(transform);
    instance_transforms.rows[index * 3u] = t[0];
    instance_transforms.rows[index * 3u + 1u] = t[1];
    instance_transforms.rows[index * 3u + 2u] = t[2];
    instance_colors.data[index * 2u] = packHalf2x16(color.rg);
    instance_colors.data[index * 2u + 1u] = packHalf2x16(color.ba);
    instance_hashes.data[index] = hash;
}

// Ry * Rx * Rz of angles in radians, as the processor builds its rotations.
mat3 instanceEulerRotation(vec3 a)
{
    float sa = sin(a.x), ca = cos(a.x);
    float sb = sin(a.y), cb = cos(a.y);
    float sg = sin(a.z), cg = cos(a.z);
    return mat3(vec3(cb * cg + sb * sa * sg, ca * sg, cb * sa * sg - sb * cg),
                vec3(sb * sa * cg - cb * sg, ca * cg, cb * sa * cg + sb * sg), vec3(sb * ca, -sa, cb * ca));
}

// A stable 32-bit hash of an integer.
uint instanceHash(uint x)
{
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}

#endif
