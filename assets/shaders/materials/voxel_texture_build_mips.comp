#version 460

// Levels 3 and 4 of the voxel grids from level 2 (64^3): one thread per texel
// of level 3, every eighth thread also one texel of level 4.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 4) in;

layout(rgba8) uniform readonly image3D imSourceColor;
layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(r8) uniform readonly image3D imSourceOccupancy;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;

void average(ivec3 origin, int size, out vec4 color, out float occupancy)
{
    color = vec4(0.0);
    occupancy = 0.0;
    for (int z = 0; z < size; ++z)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                ivec3 p = origin + ivec3(x, y, z);
                color += imageLoad(imSourceColor, p);
                occupancy += imageLoad(imSourceOccupancy, p).r;
            }
    float n = float(size * size * size);
    color /= n;
    occupancy /= n;
}

void main()
{
    ivec3 texel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(texel, ivec3(32))))
        return;
    vec4 color;
    float occupancy;
    average(texel * 2, 2, color, occupancy);
    imageStore(imTarget0Color, texel, color);
    imageStore(imTarget0Occupancy, texel, vec4(occupancy));
    if (all(equal(texel & 1, ivec3(0)))) {
        average(texel * 2, 4, color, occupancy);
        imageStore(imTarget1Color, texel / 2, color);
        imageStore(imTarget1Occupancy, texel / 2, vec4(occupancy));
    }
}
