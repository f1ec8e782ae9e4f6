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
// distances (in voxels) and mip levels, constants once the steps unroll. A
// software rasteriser then samples one level for all its lanes instead of
// each lane at its own. The steps are placed where the cone's diameter is a
// whole power of two voxels (distance doubling, one mip level further each),
// so each sample reads one level, not a blend of two; past the coarsest
// level they advance by the cone's diameter as the general trace does. The
// cone leaves a box of 256 voxels within these nine steps. A step past the
// range, past the box (left for good: it is convex) or behind a blocked cone
// adds nothing, as the general trace's stops do.
#define VOXEL_DIFFUSE_APERTURE 0.577

struct VoxelCone {
	VoxelGrid grid;
	vec3 start;     // origin in the grid's 0..1 coordinates
	vec3 perVoxel;  // one voxel along the direction, in those coordinates
	float maxDistance;
	float lightFalloff;
	float occlusionFalloff;
	vec3 light;
	float blocked;
	float occlusion;
	bool live;
};

// One sample `voxels` along the cone at mip `level`, both constants.
void voxelDiffuseStep(inout VoxelCone cone, float voxels, float level)
{
	float distance = voxels * cone.grid.voxel;
	vec3 uvw = cone.start + cone.perVoxel * voxels;
	bool inside = all(greaterThanEqual(uvw, vec3(0.0))) && all(lessThanEqual(uvw, vec3(1.0)));
	cone.live = distance <= cone.maxDistance && cone.blocked <= 0.95 && inside && cone.live;
	// Where no lane lives any more, the sample is skipped altogether.
	if (cone.live) {
		vec4 s = textureLod(s_voxel_colors_filtered, uvw, level);
		float a = clamp(s.a, 0.0, 1.0);
		cone.light += (1.0 - cone.blocked) * s.rgb / (1.0 + cone.lightFalloff * distance);
		cone.occlusion += (1.0 - cone.occlusion) * a / (1.0 + cone.occlusionFalloff * distance);
		cone.blocked += (1.0 - cone.blocked) * a;
	}
}

vec4 voxelDiffuseConeTrace(VoxelGrid grid, vec3 origin, vec3 direction, float maxDistance, float lightFalloff,
                           float occlusionFalloff)
{
	VoxelCone cone;
	cone.grid = grid;
	cone.start = (origin - grid.lo) / grid.extent;
	cone.perVoxel = direction * grid.voxel / grid.extent;
	cone.maxDistance = maxDistance;
	cone.lightFalloff = lightFalloff;
	cone.occlusionFalloff = occlusionFalloff;
	cone.light = vec3(0.0);
	cone.blocked = 0.0;
	cone.occlusion = 0.0;
	cone.live = true;
	// Distances 2^i / (2 aperture) voxels at levels 0..4, then 2.154-fold.
	voxelDiffuseStep(cone, 0.8666, 0.0);
	voxelDiffuseStep(cone, 1.7331, 1.0);
	voxelDiffuseStep(cone, 3.4662, 2.0);
	voxelDiffuseStep(cone, 6.9324, 3.0);
	voxelDiffuseStep(cone, 13.8648, 4.0);
	voxelDiffuseStep(cone, 29.8648, 4.0);
	voxelDiffuseStep(cone, 64.3288, 4.0);
	voxelDiffuseStep(cone, 138.5643, 4.0);
	voxelDiffuseStep(cone, 298.4674, 4.0);
	return vec4(cone.light, clamp(cone.occlusion, 0.0, 1.0));
}

#endif
