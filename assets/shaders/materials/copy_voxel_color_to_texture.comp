#version 460

// The voxelizer's buffers into the grids: levels 0, 1 and 2 of "VoxelColors"
// (premultiplied: RGB times coverage, coverage in alpha) and "VoxelOccupancy"
// (the covered fraction). Each group owns a 16 x 16 x 8 block of voxels: 32
// cells of 4^3, each with its 64 voxels, the eight 2^3 cells of level 1 and
// the one voxel of level 2 they make. Each voxel is cleared as it is read, so
// that the next frame starts empty. The group's eight threads take four cells
// each.
// Most cells are empty: a cell whose voxels are all empty this frame and
// whose level-2 occupancy says it was empty at the last copy (any covered
// voxel makes that at least 4/255) already holds zeros, and is not written.
// A cell's voxels are read four along x at a time. One bundle of eight
// threads a group: a software rasteriser runs every bundle of a group
// through the whole program. No arrays: a software rasteriser indexes a
// local array lane by lane.

layout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;

layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(rgba8) uniform writeonly image3D imTarget2Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;
layout(r8) uniform image3D imTarget2Occupancy;

// One word per voxel, x fastest: four voxels along x to an element.
layout(std430) buffer ColorInputData { uvec4 colors[]; } color_input;
layout(std430) buffer OcclusionInputData { uvec4 coverage[]; } occlusion_input;

// The element holding voxels v .. v + (3, 0, 0), v.x a multiple of 4.
uint rowIndex(ivec3 v)
{
	return (uint(v.x) + uint(v.y) * 256u + uint(v.z) * 65536u) >> 2;
}

bool inBuffers(uint row)
{
	return row < uint(color_input.colors.length()) && row < uint(occlusion_input.coverage.length());
}

// Premultiplied colour and coverage of one voxel, packed; 0 when empty.
uint packVoxel(uint color, uint coverage)
{
	return coverage != 0u ? packUnorm4x8(vec4(unpackUnorm4x8(color).rgb, 1.0)) : 0u;
}

void main()
{
	ivec3 origin = ivec3(gl_WorkGroupID.xy * 16u, gl_WorkGroupID.z * 8u);
	for (uint cell = gl_LocalInvocationIndex; cell < 32u; cell += 8u) {
		ivec3 base = origin + 4 * ivec3(cell & 3u, (cell >> 2) & 3u, cell >> 4);
		bool touched = false;
		for (int r = 0; r < 16; ++r) {
			uint row = rowIndex(base + ivec3(0, r & 3, r >> 2));
			touched = touched || (inBuffers(row) && any(notEqual(occlusion_input.coverage[row], uvec4(0u))));
		}
		if (!touched && imageLoad(imTarget2Occupancy, base / 4).r == 0.0)
			continue;

		vec4 level2 = vec4(0.0);
		for (int j = 0; j < 8; ++j) {
			ivec3 corner = base + 2 * ivec3(j & 1, (j >> 1) & 1, j >> 2);
			vec4 level1 = vec4(0.0);
			for (int k = 0; k < 4; ++k) {
				// Two voxels along x of one element.
				ivec3 v = corner + ivec3(0, k & 1, k >> 1);
				uint row = rowIndex(v);
				bool inside = inBuffers(row);
				uvec4 colors = inside ? color_input.colors[row] : uvec4(0u);
				uvec4 coverage = inside ? occlusion_input.coverage[row] : uvec4(0u);
				uint first = (uint(v.x) & 3u);
				for (uint i = 0u; i < 2u; ++i) {
					uint lane = first + i;
					vec4 value = unpackUnorm4x8(packVoxel(colors[lane], coverage[lane]));
					imageStore(imTarget0Color, v + ivec3(i, 0, 0), value);
					imageStore(imTarget0Occupancy, v + ivec3(i, 0, 0), vec4(value.a));
					level1 += value;
				}
			}
			level1 *= 0.125;
			imageStore(imTarget1Color, corner / 2, level1);
			imageStore(imTarget1Occupancy, corner / 2, vec4(level1.a));
			level2 += level1;
		}
		level2 *= 0.125;
		imageStore(imTarget2Color, base / 4, level2);
		imageStore(imTarget2Occupancy, base / 4, vec4(level2.a));

		for (int r = 0; r < 16; ++r) {
			uint row = rowIndex(base + ivec3(0, r & 3, r >> 2));
			if (inBuffers(row) && any(notEqual(occlusion_input.coverage[row], uvec4(0u)))) {
				color_input.colors[row] = uvec4(0u);
				occlusion_input.coverage[row] = uvec4(0u);
			}
		}
	}
}
