#version 460

// 1 where the named image buffer's depth lies within "Depth Range" of "Base
// Depth" (each band of "Depth Range Repeat Intereval" when repeating), else 0.
// The depth is the view distance itself with "Worldspace Depth", else that
// distance mapped from "Depth Min".."Depth Max" to 0..1.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform MaskFromDepthParamsBuffer {
	float width;
	float height;
	float width_inv;
	float height_inv;
	float base_depth;
	float depth_range;
	int depth_range_repeat;
	float depth_range_repeat_interval;
	float depth_min;
	float depth_max;
	int worldspace_depth;
	int invert;
	int include_background;
} params;

uniform sampler2D sTextureDepth;

layout(r8) writeonly uniform image2D imTarget;

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (pixel.x >= int(params.width) || pixel.y >= int(params.height))
		return;
	vec2 uv = (vec2(pixel) + 0.5) * vec2(params.width_inv, params.height_inv);
	float depth = textureLod(sTextureDepth, uv, 0.0).r;
	float mask;
	if (deferredIsBackground(depth)) {
		mask = params.include_background != 0 ? 1.0 : 0.0;
	} else {
		float d = deferredViewDepth(depth, deferred_params.near_far);
		if (params.worldspace_depth == 0)
			d = (d - params.depth_min) / max(params.depth_max - params.depth_min, 1e-6);
		float offset = d - params.base_depth;
		if (params.depth_range_repeat != 0 && params.depth_range_repeat_interval > 0.0) {
			float interval = params.depth_range_repeat_interval;
			offset = offset - interval * round(offset / interval);
		}
		mask = abs(offset) <= params.depth_range * 0.5 ? 1.0 : 0.0;
	}
	if (params.invert != 0)
		mask = 1.0 - mask;
	imageStore(imTarget, pixel, vec4(mask));
}
