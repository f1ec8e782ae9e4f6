#version 460

// One bounce of voxel light: each occupied voxel of "VoxelColors" gathers the
// light of its six neighbouring cells one level up and writes colour plus
// that bounce into "VoxelBounceColors" (level 0).

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy_filtered;
layout(rgba8) uniform writeonly image3D imTarget;

const vec3 kDirections[6] = vec3[](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1),
                                   vec3(0, 0, -1));

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, ivec3(256))))
        return;
    vec4 own = texelFetch(s_voxel_colors_filtered, voxel, 0);
    vec3 centre = (vec3(voxel) + 0.5) / 256.0;
    vec3 gathered = vec3(0.0);
    for (int i = 0; i < 6; ++i)
        gathered += textureLod(s_voxel_colors_filtered, centre + kDirections[i] * (2.0 / 256.0), 1.0).rgb;
    float occupied = texelFetch(s_voxel_occupancy_filtered, voxel, 0).r;
    imageStore(imTarget, voxel, vec4(own.rgb + gathered / 6.0 * own.a, own.a) * step(0.0001, occupied));
}
