#version 460

// The voxelizer's buffers into the grids: levels 0, 1 and 2 of "VoxelColors"
// (premultiplied: RGB times coverage, coverage in alpha) and "VoxelOccupancy"
// (the covered fraction). Each group owns a 16 x 16 x 8 block of voxels: 32
// cells of 4^3, each with its 64 voxels, the eight 2^3 cells of level 1 and
// the one voxel of level 2 they make. Each voxel is cleared as it is read, so
// that the next frame starts empty.
// Most cells are empty: a cell no fragment touched this frame and empty at
// its last copy already holds zeros in the grids and buffers, and is left
// alone ("VoxelBlockFlags", two words per block with a bit per cell: touched
// this frame, written by the last copy). The group's eight threads share the
// cells that are left, one cell at a time (a software rasteriser runs a loop
// until its last thread is done, and a thin wall fills a quarter of a
// block's cells). One bundle of eight threads a group: a software rasteriser
// runs every bundle of a group through the whole program, the empty blocks'
// too. No arrays: a software rasteriser indexes a local array lane by lane.

layout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;

layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(rgba8) uniform writeonly image3D imTarget2Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;
layout(r8) uniform writeonly image3D imTarget2Occupancy;

layout(std430) buffer ColorInputData { uint colors[]; } color_input;
layout(std430) buffer OcclusionInputData { uint coverage[]; } occlusion_input;
layout(std430) buffer VoxelBlockFlags { uint written[]; } block_flags;

shared uint s_written;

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

// Position of the n-th set bit of mask (n below its bit count).
uint nthSetBit(uint mask, uint n)
{
	uint position = 0u;
	for (uint width = 16u; width > 0u; width >>= 1u) {
		uint low = uint(bitCount(mask & ((1u << width) - 1u)));
		bool above = n >= low;
		n -= above ? low : 0u;
		mask = above ? mask >> width : mask;
		position += above ? width : 0u;
	}
	return position;
}

void main()
{
	uint block = gl_WorkGroupID.x + gl_WorkGroupID.y * 16u + gl_WorkGroupID.z * 256u;
	bool flagged = 2u * block + 1u < uint(block_flags.written.length());
	// Read by every thread before thread 0 writes them below: the same for the whole group.
	uint cells = flagged ? block_flags.written[2u * block] | block_flags.written[2u * block + 1u] : 0xffffffffu;
	if (cells == 0u)
		return;
	if (gl_LocalInvocationIndex == 0u)
		s_written = 0u;
	barrier();

	ivec3 origin = ivec3(gl_WorkGroupID.xy * 16u, gl_WorkGroupID.z * 8u);
	uint count = uint(bitCount(cells));
	for (uint n = gl_LocalInvocationIndex; n < count; n += 8u) {
		uint cell = nthSetBit(cells, n);
		ivec3 base = origin + 4 * ivec3(cell & 3u, (cell >> 2) & 3u, cell >> 4);
		uint mine = 0u;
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
		// The cell's bit for the next frame: whether this copy wrote anything.
		if (mine != 0u)
			atomicOr(s_written, 1u << cell);
	}
	barrier();
	if (gl_LocalInvocationIndex == 0u && flagged) {
		block_flags.written[2u * block] = 0u;
		block_flags.written[2u * block + 1u] = s_written;
	}
}
