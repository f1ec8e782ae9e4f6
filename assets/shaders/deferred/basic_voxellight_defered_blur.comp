#version 460

// Depth-, normal- and colour-aware blur of the voxel lighting, in two steps
// (blur step 1 horizontal, 2 vertical), SEARCH_RANGE taps each way,
// SEARCH_STEP pixels apart. Neighbours weigh less the farther their point is
// from this pixel's (light smoothing position factor, in voxels), the more
// their normal differs (normal factor) and the more their light differs
// (colour factor).

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>
#include <shaders/deferred/voxel_tracing.glsl>

#ifndef SEARCH_RANGE
#define SEARCH_RANGE 2
#endif
#ifndef SEARCH_STEP
#define SEARCH_STEP 1
#endif
// The taps are read in pairs of neighbours.
#if SEARCH_STEP != 1 || SEARCH_RANGE % 2 != 0
#error "the blur reads its taps in pairs: SEARCH_STEP 1 and an even SEARCH_RANGE"
#endif

layout(local_size_x = 8, local_size_y = 4) in;

layout(std140) uniform VoxelLightingParams {
	float smoothing_position;
	float smoothing_normal;
	float smoothing_color;
	float light_falloff;
	float occlusion_falloff;
	float trace_distance_scale;
	float trace_max_range;
	float reprojection_tolerance;
	int blur_step;
	int diffuse;
	int specular;
	int reserved;
} vx;

uniform usampler2D imNormalMaterial;
uniform sampler2D sTextureDepth;

layout(rgba16f) readonly uniform image2D imOcclusion;
layout(rgba16f) writeonly uniform image2D imTarget;

// The camera-space point of a pixel: distances between points are the same
// as in the world (the camera has no scale), for a third of the arithmetic.
vec3 pointAt(ivec2 pixel, out bool background)
{
	float depth = texelFetch(sTextureDepth, pixel, 0).r;
	background = deferredIsBackground(depth);
	return deferredViewPosition(vec2(pixel) + 0.5, deferredViewDepth(depth, deferred_params.near_far));
}

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = ivec2(deferred_params.size);
	if (any(greaterThanEqual(pixel, size)))
		return;
	vec4 centre = imageLoad(imOcclusion, pixel);
	bool background;
	vec3 position = pointAt(pixel, background);
	if (background) {
		imageStore(imTarget, pixel, centre);
		return;
	}
	vec3 normal = gbufferUnpackNormal(texelFetch(imNormalMaterial, pixel, 0).r);
	float voxel = voxelGrid().voxel;
	ivec2 axis = vx.blur_step == 2 ? ivec2(0, 1) : ivec2(1, 0);

	// A neighbour's weight, exp(-distance / (voxel x position factor)) x
	// max(n . n', 0)^(8 x normal factor) x exp(-colour difference x colour
	// factor), as one power of two: one logarithm and one exponential a tap
	// instead of three exponentials and a logarithm.
	const float kLog2E = 1.44269504;
	float perDistance = -kLog2E / max(voxel * vx.smoothing_position, 1e-4);
	float perColor = -kLog2E * vx.smoothing_color;
	float normalPower = max(vx.smoothing_normal, 0.0) * 8.0;

	vec4 sum = centre;
	float weights = 1.0;
	// The taps in pairs of neighbours: one gather reads both depths, one both
	// normal words (a 2 x 2 footprint from its lower left texel; the sampler
	// clamps to the edge as the taps do).
	for (int pair = 0; pair < SEARCH_RANGE; ++pair) {
		// The pairs start at -SEARCH_RANGE, ..., -2, then 1, 3, ...
		int k = 2 * pair - SEARCH_RANGE + (pair < SEARCH_RANGE / 2 ? 0 : 1);
		ivec2 first = pixel + axis * k;
		vec2 corner = (vec2(first) + 1.0) * deferred_params.inverse_size;
		vec4 depths = textureGather(sTextureDepth, corner);
		uvec4 words = textureGather(imNormalMaterial, corner);
		// Lower left (w), its right neighbour (z), the one above it (x).
		vec2 pairDepth = axis.x != 0 ? depths.wz : depths.wx;
		uvec2 pairWords = axis.x != 0 ? words.wz : words.wx;
		for (int j = 0; j < 2; ++j) {
			ivec2 q = clamp(first + axis * j, ivec2(0), size - 1);
			vec3 p = deferredViewPosition(vec2(q) + 0.5, deferredViewDepth(pairDepth[j], deferred_params.near_far));
			vec3 n = gbufferUnpackNormal(pairWords[j]);
			vec4 value = imageLoad(imOcclusion, q);
			// A facing of 0 gives 2^-100 x the power: nothing, or 1 for a power of 0.
			float w = exp2(distance(p, position) * perDistance + length(value.rgb - centre.rgb) * perColor +
			               normalPower * log2(max(dot(n, normal), 1e-30)));
			w = deferredIsBackground(pairDepth[j]) ? 0.0 : w;
			sum += value * w;
			weights += w;
		}
	}
	imageStore(imTarget, pixel, sum / weights);
}
