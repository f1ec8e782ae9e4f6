// Cone tracing through the voxelizer's grids: "VoxelColors" holds
// premultiplied light (RGB times coverage, coverage in alpha) with five mip
// levels over the voxel box (words 24..31 of "BBoxBuffer").

#ifndef VOXEL_TRACING_GLSL
#define VOXEL_TRACING_GLSL

uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy_filtered;

layout(std430) readonly buffer BBoxBuffer { uint words[]; } voxel_bbox;

#define VOXEL_MAX_LOD 4.0

struct VoxelGrid {
	vec3 lo;
	vec3 extent;
	float voxel;  // edge of one voxel (the box's longest side / 256)
};

VoxelGrid voxelGrid()
{
	VoxelGrid grid;
	grid.lo = vec3(uintBitsToFloat(voxel_bbox.words[24]), uintBitsToFloat(voxel_bbox.words[25]),
	               uintBitsToFloat(voxel_bbox.words[26]));
	vec3 hi = vec3(uintBitsToFloat(voxel_bbox.words[28]), uintBitsToFloat(voxel_bbox.words[29]),
	               uintBitsToFloat(voxel_bbox.words[30]));
	grid.extent = max(hi - grid.lo, vec3(1e-3));
	grid.voxel = max(grid.extent.x, max(grid.extent.y, grid.extent.z)) / 256.0;
	return grid;
}

// Light gathered along a cone (RGB) and how much of it is blocked (alpha).
// `aperture` is the tangent of the half angle; light fades with distance by
// `lightFalloff`, occlusion by `occlusionFalloff`.
vec4 voxelConeTrace(VoxelGrid grid, vec3 origin, vec3 direction, float aperture, float maxDistance,
                    float lightFalloff, float occlusionFalloff, int maxSteps)
{
	vec3 light = vec3(0.0);
	float blocked = 0.0;
	float occlusion = 0.0;
	float distance = grid.voxel;
	for (int i = 0; i < maxSteps; ++i) {
		if (distance > maxDistance || blocked > 0.95)
			break;
		float diameter = max(grid.voxel, 2.0 * aperture * distance);
		// The nearest whole level: one level's texels, not a blend of two.
		float lod = clamp(round(log2(diameter / grid.voxel)), 0.0, VOXEL_MAX_LOD);
		vec3 uvw = (origin + direction * distance - grid.lo) / grid.extent;
		if (any(lessThan(uvw, vec3(0.0))) || any(greaterThan(uvw, vec3(1.0))))
			break;
		vec4 s = textureLod(s_voxel_colors_filtered, uvw, lod);
		float a = clamp(s.a, 0.0, 1.0);
		light += (1.0 - blocked) * s.rgb / (1.0 + lightFalloff * distance);
		occlusion += (1.0 - occlusion) * a / (1.0 + occlusionFalloff * distance);
		blocked += (1.0 - blocked) * a;
		// One cone diameter per step: the samples' footprints touch.
		distance += diameter;
	}
	return vec4(light, clamp(occlusion, 0.0, 1.0));
}

// The diffuse cones: one aperture, so every pixel samples at the same
// distances (in voxels) and mip levels. The steps sit where the cone's
// diameter is a whole power of two voxels (the distance doubling, one mip
// level further each), so each sample reads one level instead of a blend of
// two; past the coarsest level they advance by the cone's diameter as the
// general trace does. The cone leaves a box of 256 voxels within these nine
// steps. The loop ends for a pixel past the range, past the box (left for
// good: it is convex) or once blocked, and for a bundle of pixels a software
// rasteriser runs together once all of them have ended.
#define VOXEL_DIFFUSE_APERTURE 0.577
#define VOXEL_DIFFUSE_STEPS 9

vec4 voxelDiffuseConeTrace(VoxelGrid grid, vec3 origin, vec3 direction, float maxDistance, float lightFalloff,
                           float occlusionFalloff)
{
	vec3 light = vec3(0.0);
	float blocked = 0.0;
	float occlusion = 0.0;
	vec3 start = (origin - grid.lo) / grid.extent;
	vec3 perVoxel = direction * grid.voxel / grid.extent;
	const float firstVoxels = 1.0 / (2.0 * VOXEL_DIFFUSE_APERTURE);
	float voxels = firstVoxels;
	for (int i = 0; i < VOXEL_DIFFUSE_STEPS; ++i) {
		float distance = voxels * grid.voxel;
		vec3 uvw = start + perVoxel * voxels;
		if (distance > maxDistance || blocked > 0.95 || any(lessThan(uvw, vec3(0.0))) ||
		    any(greaterThan(uvw, vec3(1.0))))
			break;
		vec4 s = textureLod(s_voxel_colors_filtered, uvw, min(float(i), VOXEL_MAX_LOD));
		float a = clamp(s.a, 0.0, 1.0);
		light += (1.0 - blocked) * s.rgb / (1.0 + lightFalloff * distance);
		occlusion += (1.0 - occlusion) * a / (1.0 + occlusionFalloff * distance);
		blocked += (1.0 - blocked) * a;
		voxels *= float(i) < VOXEL_MAX_LOD ? 2.0 : 1.0 + 2.0 * VOXEL_DIFFUSE_APERTURE;
	}
	return vec4(light, clamp(occlusion, 0.0, 1.0));
}

#endif
