#version 460

// The G-buffer's packed normals as colours (n * 0.5 + 0.5), in world space
// with "Worldspace Normal", else in the camera's space. Nothing drawn reads 0.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform MaskFromDepthParamsBuffer {
	float width;
	float height;
	float width_inv;
	float height_inv;
	int worldspace_normal;
} params;

uniform usampler2D imNormalMaterial;

layout(rgba8) writeonly uniform image2D imTarget;

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (pixel.x >= int(params.width) || pixel.y >= int(params.height))
		return;
	ivec2 size = textureSize(imNormalMaterial, 0);
	ivec2 source = min(ivec2(vec2(pixel) * vec2(size) * vec2(params.width_inv, params.height_inv)), size - 1);
	uint word = texelFetch(imNormalMaterial, source, 0).r;
	vec4 color = vec4(0.0);
	if ((gbufferUnpackAttributes(word) & GBUFFER_ATTRIBUTE_NO_SURFACE) == 0u) {
		vec3 n = gbufferUnpackNormal(word);
		if (params.worldspace_normal == 0)
			n = normalize(transpose(mat3(deferred_params.inverse_view)) * n);
		color = vec4(n * 0.5 + 0.5, 1.0);
	}
	imageStore(imTarget, pixel, color);
}
