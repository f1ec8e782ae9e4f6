#version 460

// Distance along the view axis of the named image buffer's depth, mapped so
// that "Depth Min" gives 0 and "Depth Max" gives 1 (clamped). Nothing drawn
// reads 1.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform FromDepthParamsBuffer {
	float width;
	float height;
	float width_inv;
	float height_inv;
	float depth_min;
	float depth_max;
} params;

uniform sampler2D sTextureDepth;

layout(r16f) writeonly uniform image2D imTarget;

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (pixel.x >= int(params.width) || pixel.y >= int(params.height))
		return;
	vec2 uv = (vec2(pixel) + 0.5) * vec2(params.width_inv, params.height_inv);
	float depth = textureLod(sTextureDepth, uv, 0.0).r;
	float value = 1.0;
	if (!deferredIsBackground(depth)) {
		float viewDepth = deferredViewDepth(depth, deferred_params.near_far);
		value = clamp((viewDepth - params.depth_min) / max(params.depth_max - params.depth_min, 1e-6), 0.0, 1.0);
	}
	imageStore(imTarget, pixel, vec4(value));
}
