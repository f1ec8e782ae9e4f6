#version 460

// Temporal resolve: blends this frame's composite with the previous frame's
// result, reprojected through the depth and the two frames' cameras. The
// history is clipped to the colour distribution of the current pixel's 3 x 3
// neighbourhood (mean +- gamma standard deviations, in YCoCg) so that moving
// and disoccluded content does not ghost.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>
#include <shaders/deferred/composite_params.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform TAAResolveParamsBuffer {
	float new_frame_blend_factor;
	float neighborhood_clamp_gamma;
	vec2 reserved;
} taa;

uniform sampler2D sTargetCurrent;
uniform sampler2D sTargetPrevious;
uniform sampler2D sTextureDepth;

layout(rgba16f) writeonly uniform image2D imTarget;

vec3 toYCoCg(vec3 c)
{
	// Red and blue enter luma and green chroma alike: their sum once.
	float rb = c.r + c.b;
	return vec3(0.25 * rb + 0.5 * c.g, 0.5 * (c.r - c.b), 0.5 * c.g - 0.25 * rb);
}

vec3 fromYCoCg(vec3 c)
{
	return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z);
}

// Moves the history towards the box centre until it lies inside the box.
vec3 clipToBox(vec3 history, vec3 center, vec3 extent)
{
	vec3 offset = history - center;
	vec3 units = abs(offset / max(extent, vec3(1e-5)));
	float largest = max(units.x, max(units.y, units.z));
	return largest > 1.0 ? center + offset / largest : history;
}

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = ivec2(deferred_params.size);
	if (any(greaterThanEqual(pixel, size)))
		return;
	vec4 current = texelFetch(sTargetCurrent, pixel, 0);
	// Debug views are shown as they are.
	if (composite.debug_view != 0) {
		imageStore(imTarget, pixel, current);
		return;
	}

	vec3 mean = vec3(0.0);
	vec3 meanSquares = vec3(0.0);
	for (int y = -1; y <= 1; ++y) {
		for (int x = -1; x <= 1; ++x) {
			// The centre is the pixel already fetched (the loop unrolls, so the
			// choice is made when the program is compiled).
			vec3 c = toYCoCg(x == 0 && y == 0 ? current.rgb
			                                  : texelFetch(sTargetCurrent, clamp(pixel + ivec2(x, y), ivec2(0), size - 1), 0).rgb);
			mean += c;
			meanSquares += c * c;
		}
	}
	mean /= 9.0;
	vec3 deviation = sqrt(max(meanSquares / 9.0 - mean * mean, vec3(0.0)));

	// Where this pixel's point was seen by the previous frame's camera.
	float depth = texelFetch(sTextureDepth, pixel, 0).r;
	float viewDepth = deferredIsBackground(depth) ? deferred_params.near_far.y : deferredViewDepth(depth, deferred_params.near_far);
	vec3 viewPosition = deferredViewPosition(vec2(pixel) + 0.5, viewDepth);
	vec4 world = deferred_params.inverse_view * vec4(viewPosition, 1.0);
	vec4 clip = deferred_params.projection * (deferred_params.previous_view * world);
	vec2 previousUV = clip.w > 0.0 ? clip.xy / clip.w * 0.5 + 0.5 : vec2(-1.0);

	vec3 result = current.rgb;
	if (all(greaterThanEqual(previousUV, vec2(0.0))) && all(lessThanEqual(previousUV, vec2(1.0)))) {
		vec3 history = toYCoCg(textureLod(sTargetPrevious, previousUV, 0.0).rgb);
		history = clipToBox(history, mean, deviation * max(taa.neighborhood_clamp_gamma, 0.0) + 1e-4);
		float blend = clamp(taa.new_frame_blend_factor, 0.0, 1.0);
		result = fromYCoCg(mix(history, toYCoCg(current.rgb), blend));
	}
	imageStore(imTarget, pixel, vec4(max(result, vec3(0.0)), current.a));
}
