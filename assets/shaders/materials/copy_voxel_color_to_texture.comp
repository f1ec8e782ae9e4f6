#version 460

// The voxelizer's buffers into the grids: levels 0, 1 and 2 of "VoxelColors"
// (premultiplied: RGB times coverage, coverage in alpha) and "VoxelOccupancy"
// (the covered fraction). Each group owns a 16 x 16 x 8 block of voxels, each
// of its eight threads a 4 x 8 x 8 column of it: four 4^3 cells, each with
// its 64 voxels, the eight 2^3 cells of level 1 and the one voxel of level 2
// they make, one 2^3 cell at a time (no arrays: a software rasteriser indexes
// a local array lane by lane). Each voxel is cleared as it is read, so that
// the next frame starts empty.
// Most blocks are empty: a block no fragment touched this frame and empty at
// its last copy already holds zeros in the grids and buffers, and is left
// alone ("VoxelBlockFlags", one word per block: bit 0 when its last copy
// wrote anything, bit 1 when the voxelization touched it this frame). One
// bundle of eight threads a group: a software rasteriser runs every bundle of
// a group through the whole program, the empty blocks' too.

layout(local_size_x = 4, local_size_y = 2, local_size_z = 1) in;

layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(rgba8) uniform writeonly image3D imTarget2Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;
layout(r8) uniform writeonly image3D imTarget2Occupancy;

layout(std430) buffer ColorInputData { uint colors[]; } color_input;
layout(std430) buffer OcclusionInputData { uint coverage[]; } occlusion_input;
layout(std430) buffer VoxelBlockFlags { uint written[]; } block_flags;

shared uint s_any;

uint voxelIndex(ivec3 v)
{
	return uint(v.x) + uint(v.y) * 256u + uint(v.z) * 65536u;
}

// Premultiplied colour and coverage of one voxel, packed; 0 when empty.
uint readVoxel(ivec3 v)
{
	uint i = voxelIndex(v);
	if (i >= uint(color_input.colors.length()) || i >= uint(occlusion_input.coverage.length()))
		return 0u;
	bool covered = occlusion_input.coverage[i] != 0u;
	return covered ? packUnorm4x8(vec4(unpackUnorm4x8(color_input.colors[i]).rgb, 1.0)) : 0u;
}

void main()
{
	uint block = gl_WorkGroupID.x + gl_WorkGroupID.y * 16u + gl_WorkGroupID.z * 256u;
	bool flagged = block < uint(block_flags.written.length());
	// Read by every thread before thread 0 writes it below: the same for the whole group.
	uint flags = flagged ? block_flags.written[block] : 3u;
	if (flags == 0u)
		return;
	if (gl_LocalInvocationIndex == 0u)
		s_any = 0u;
	barrier();

	ivec3 column = ivec3(gl_WorkGroupID.xy * 16u, gl_WorkGroupID.z * 8u) + ivec3(gl_LocalInvocationID) * ivec3(4, 8, 8);
	uint mine = 0u;
	for (int c = 0; c < 4; ++c) {
		ivec3 base = column + 4 * ivec3(0, c & 1, c >> 1);
		vec4 level2 = vec4(0.0);
		for (int j = 0; j < 8; ++j) {
			ivec3 corner = base + 2 * ivec3(j & 1, (j >> 1) & 1, j >> 2);
			vec4 level1 = vec4(0.0);
			for (int k = 0; k < 8; ++k) {
				ivec3 v = corner + ivec3(k & 1, (k >> 1) & 1, k >> 2);
				uint packed = readVoxel(v);
				vec4 value = unpackUnorm4x8(packed);
				imageStore(imTarget0Color, v, value);
				imageStore(imTarget0Occupancy, v, vec4(value.a));
				level1 += value;
				mine |= packed;
				uint index = voxelIndex(v);
				if (packed != 0u) {
					color_input.colors[index] = 0u;
					occlusion_input.coverage[index] = 0u;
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
	}

	// The block's flag for the next frame: whether this copy wrote anything.
	if (mine != 0u)
		atomicOr(s_any, 1u);
	barrier();
	if (gl_LocalInvocationIndex == 0u && flagged)
		block_flags.written[block] = s_any != 0u ? 1u : 0u;
}
