#version 460

// Merges two sources into imDest: each is sampled at the pixel's coordinate
// times its image scale (repeating), multiplied by its factor and offset by
// its base; then, by the block's operation,
//   1 Add       source 1 + source 2
//   2 Multiply  source 1 * source 2
//   otherwise   source 1 alone (0 Replace)
// With use_output_as_source2 the second source is this output's own previous
// value at the pixel (feedback trails and decays).

layout(local_size_x = 8, local_size_y = 8) in;

struct TextureResourceParams {
	int from_file;
	int reserved;
	float base;
	float scale;
};

layout(std140, row_major) uniform TextureProcessParamsBuffer {
	int width;
	int height;
	float width_inv;
	float height_inv;
	int operation;
	int use_output_as_source2;
	float source1_factor;
	float source2_factor;
	float source1_base;
	float source2_base;
	vec2 zero;
	vec2 source1_scale;
	vec2 source2_scale;
	TextureResourceParams source1_params;
	TextureResourceParams source2_params;
} merge;

uniform sampler2D sSource1;
uniform sampler2D sSource2;
layout(OUTPUT_FORMAT) uniform image2D imDest;

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (pixel.x >= merge.width || pixel.y >= merge.height)
		return;
	vec2 uv = (vec2(pixel) + 0.5) * vec2(merge.width_inv, merge.height_inv);
	vec4 a = textureLod(sSource1, uv * merge.source1_scale, 0.0) * merge.source1_factor + merge.source1_base;
	vec4 result = a;
	if (merge.operation == 1 || merge.operation == 2) {
		vec4 b = merge.use_output_as_source2 != 0 ? imageLoad(imDest, pixel)
		                                          : textureLod(sSource2, uv * merge.source2_scale, 0.0);
		b = b * merge.source2_factor + merge.source2_base;
		result = merge.operation == 1 ? a + b : a * b;
	}
	imageStore(imDest, pixel, result);
}
