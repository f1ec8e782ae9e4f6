#version 460

// 1 where the surface drawn at the pixel carries the tag of the mask, else 0.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform MaskFromTagsParamsBuffer {
	float width;
	float height;
	float width_inv;
	float height_inv;
	int tag_mask;
} params;

layout(rgba16ui) readonly uniform uimage2D imMetalnessRoughnessMaterialTags;

layout(r8) writeonly uniform image2D imTarget;

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (pixel.x >= int(params.width) || pixel.y >= int(params.height))
		return;
	ivec2 size = imageSize(imMetalnessRoughnessMaterialTags);
	ivec2 source = min(ivec2(vec2(pixel) * vec2(size) * vec2(params.width_inv, params.height_inv)), size - 1);
	uint tags = gbufferUnpackTags(imageLoad(imMetalnessRoughnessMaterialTags, source));
	float mask = (tags & uint(params.tag_mask)) != 0u ? 1.0 : 0.0;
	imageStore(imTarget, pixel, vec4(mask));
}
