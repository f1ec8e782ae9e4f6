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
// `lightFalloff`, occlusion by `occlusionFalloff`. The first sample lies
// (0.5 + jitter) voxels out, jitter in 0..1: one voxel on average.
vec4 voxelConeTrace(VoxelGrid grid, vec3 origin, vec3 direction, float aperture, float maxDistance,
                    float lightFalloff, float occlusionFalloff, int maxSteps, float jitter)
{
	vec3 light = vec3(0.0);
	float blocked = 0.0;
	float occlusion = 0.0;
	float distance = grid.voxel * (0.5 + jitter);
	vec3 inverseExtent = 1.0 / grid.extent;
	for (int i = 0; i < maxSteps; ++i) {
		if (distance > maxDistance || blocked > 0.95)
			break;
		float diameter = max(grid.voxel, 2.0 * aperture * distance);
		// The nearest whole level: one level's texels, not a blend of two.
		float lod = clamp(round(log2(diameter / grid.voxel)), 0.0, VOXEL_MAX_LOD);
		vec3 uvw = (origin + direction * distance - grid.lo) * inverseExtent;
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

// The diffuse cones' aperture: 60-degree cones, whose diameter grows a level
// of the grid a step.
#define VOXEL_DIFFUSE_APERTURE 0.577

#endif
