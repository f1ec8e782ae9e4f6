#version 460

// Instances where the voxel grids are occupied: one invocation per cell of a
// box of "Resolution" cells (the voxel box or the component's boundary). A
// cell whose occupancy, sampled at the occupancy level, is above the
// threshold becomes an instance at the cell's centre, scaled by the base
// scale grown towards the scale factor with its occupancy and coloured by the
// grid's colour at the colour level. Instances past the set's capacity are
// dropped; the count ends at most at the capacity.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std140) uniform InstancingGeneratorParamsBuffer {
	float color_lod;
	float occupancy_lod;
	float threshold;
	int from_voxelizer;
	ivec3 resolution;
	int reserved0;
	vec3 boundary_min;
	int reserved1;
	vec3 boundary_dimensions;
	int reserved2;
	vec3 base_scale;
	int reserved3;
	vec3 scale_factor;
	int reserved4;
} generator;

uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy_filtered;

layout(std430) buffer InstanceParamsBuffer {
	int buffer_capacity;
	int stride;
	int indices_per_instance;
	int instance_count;
} instance_params;

layout(std430) writeonly buffer InstanceTransformBuffer { vec4 rows[]; } instance_transforms;
layout(std430) writeonly buffer InstanceColorBuffer { uint data[]; } instance_colors;
layout(std430) readonly buffer BBoxBuffer { uint words[]; } bbox;

// Trilinear between two levels, by hand (clamped to the edge): the grids'
// sampler is anisotropic, and a compute program has no footprint for it
// (llvmpipe takes one from the neighbouring invocations, whatever the level
// asked for).
vec4 trilinearAt(sampler3D grid, vec3 uvw, int level)
{
	ivec3 size = textureSize(grid, level);
	vec3 t = uvw * vec3(size) - 0.5;
	vec3 corner = floor(t);
	vec3 f = t - corner;
	ivec3 a = clamp(ivec3(corner), ivec3(0), size - 1);
	ivec3 b = clamp(ivec3(corner) + 1, ivec3(0), size - 1);
	vec4 c00 = mix(texelFetch(grid, a, level), texelFetch(grid, ivec3(b.x, a.y, a.z), level), f.x);
	vec4 c10 = mix(texelFetch(grid, ivec3(a.x, b.y, a.z), level), texelFetch(grid, ivec3(b.x, b.y, a.z), level), f.x);
	vec4 c01 = mix(texelFetch(grid, ivec3(a.x, a.y, b.z), level), texelFetch(grid, ivec3(b.x, a.y, b.z), level), f.x);
	vec4 c11 = mix(texelFetch(grid, ivec3(a.x, b.y, b.z), level), texelFetch(grid, b, level), f.x);
	return mix(mix(c00, c10, f.y), mix(c01, c11, f.y), f.z);
}

vec4 sampleAtLevel(sampler3D grid, vec3 uvw, float lod)
{
	int last = max(textureQueryLevels(grid) - 1, 0);
	float l = clamp(lod, 0.0, float(last));
	int l0 = int(floor(l));
	int l1 = min(l0 + 1, last);
	vec4 low = trilinearAt(grid, uvw, l0);
	return l1 == l0 ? low : mix(low, trilinearAt(grid, uvw, l1), l - float(l0));
}

void main()
{
	uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
	uint cell = group * 64u + gl_LocalInvocationID.x;
	uvec3 r = uvec3(max(generator.resolution, ivec3(1)));
	if (cell >= r.x * r.y * r.z)
		return;
	uvec3 c = uvec3(cell % r.x, (cell / r.x) % r.y, cell / (r.x * r.y));

	vec3 voxelLo = vec3(uintBitsToFloat(bbox.words[24]), uintBitsToFloat(bbox.words[25]), uintBitsToFloat(bbox.words[26]));
	vec3 voxelHi = vec3(uintBitsToFloat(bbox.words[28]), uintBitsToFloat(bbox.words[29]), uintBitsToFloat(bbox.words[30]));
	vec3 voxelExtent = max(voxelHi - voxelLo, vec3(1e-3));
	vec3 lo = generator.from_voxelizer != 0 ? voxelLo : generator.boundary_min;
	vec3 size = generator.from_voxelizer != 0 ? voxelExtent : generator.boundary_dimensions;
	vec3 centre = lo + (vec3(c) + 0.5) / vec3(r) * size;
	vec3 uvw = (centre - voxelLo) / voxelExtent;
	if (any(lessThan(uvw, vec3(0.0))) || any(greaterThan(uvw, vec3(1.0))))
		return;
	float occupancy = sampleAtLevel(s_voxel_occupancy_filtered, uvw, generator.occupancy_lod).r;
	if (occupancy <= generator.threshold)
		return;

	int capacity = instance_params.buffer_capacity;
	int slot = atomicAdd(instance_params.instance_count, 1);
	if (slot >= capacity) {
		atomicMin(instance_params.instance_count, capacity);
		return;
	}
	vec3 scale = generator.base_scale * mix(vec3(1.0), generator.scale_factor, occupancy);
	uint row = uint(slot) * 3u;
	instance_transforms.rows[row] = vec4(scale.x, 0.0, 0.0, centre.x);
	instance_transforms.rows[row + 1u] = vec4(0.0, scale.y, 0.0, centre.y);
	instance_transforms.rows[row + 2u] = vec4(0.0, 0.0, scale.z, centre.z);
	vec4 color = sampleAtLevel(s_voxel_colors_filtered, uvw, generator.color_lod);
	color = vec4(color.rgb / max(color.a, 1e-3), 1.0);
	instance_colors.data[uint(slot) * 2u] = packHalf2x16(color.rg);
	instance_colors.data[uint(slot) * 2u + 1u] = packHalf2x16(color.ba);
}
