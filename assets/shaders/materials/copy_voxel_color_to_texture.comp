#version 460

// The voxelizer's buffers into the grids: levels 0, 1 and 2 of "VoxelColors"
// (premultiplied: RGB times coverage, coverage in alpha) and "VoxelOccupancy"
// (the covered fraction). Each group owns a 16 x 16 x 8 block of voxels, each
// thread two voxels along z; the coarser levels average whole 2^3 and 4^3
// cells of the block. After everybody has read, each thread clears its two
// voxels so that the next frame starts empty.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 4) in;

layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(rgba8) uniform writeonly image3D imTarget2Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;
layout(r8) uniform writeonly image3D imTarget2Occupancy;

layout(std430) buffer ColorInputData { uint colors[]; } color_input;
layout(std430) buffer OcclusionInputData { uint coverage[]; } occlusion_input;

uint voxelIndex(ivec3 v)
{
    return uint(v.x) + uint(v.y) * 256u + uint(v.z) * 65536u;
}

// Premultiplied colour and coverage of one voxel.
vec4 voxelValue(ivec3 v)
{
    uint i = voxelIndex(v);
    if (i >= uint(color_input.colors.length()) || i >= uint(occlusion_input.coverage.length()))
        return vec4(0.0);
    bool covered = occlusion_input.coverage[i] != 0u;
    return covered ? vec4(unpackUnorm4x8(color_input.colors[i]).rgb, 1.0) : vec4(0.0);
}

vec4 cellAverage(ivec3 origin, int size)
{
    vec4 sum = vec4(0.0);
    for (int z = 0; z < size; ++z)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                sum += voxelValue(origin + ivec3(x, y, z));
    return sum / float(size * size * size);
}

void main()
{
    ivec3 base = ivec3(gl_WorkGroupID.xy * 16u + gl_LocalInvocationID.xy,
                       gl_WorkGroupID.z * 8u + gl_LocalInvocationID.z * 2u);
    for (int k = 0; k < 2; ++k) {
        ivec3 v = base + ivec3(0, 0, k);
        vec4 value = voxelValue(v);
        imageStore(imTarget0Color, v, value);
        imageStore(imTarget0Occupancy, v, vec4(value.a));
    }
    if ((base.x & 1) == 0 && (base.y & 1) == 0) {
        vec4 value = cellAverage(base, 2);
        imageStore(imTarget1Color, base / 2, value);
        imageStore(imTarget1Occupancy, base / 2, vec4(value.a));
    }
    if ((base.x & 3) == 0 && (base.y & 3) == 0 && (base.z & 3) == 0) {
        vec4 value = cellAverage(base, 4);
        imageStore(imTarget2Color, base / 4, value);
        imageStore(imTarget2Occupancy, base / 4, vec4(value.a));
    }

    memoryBarrierBuffer();
    barrier();
    for (int k = 0; k < 2; ++k) {
        uint i = voxelIndex(base + ivec3(0, 0, k));
        if (i < uint(color_input.colors.length()))
            color_input.colors[i] = 0u;
        if (i < uint(occlusion_input.coverage.length()))
            occlusion_input.coverage[i] = 0u;
    }
}
