#version 460

// Merges two sources into imDest: each is sampled at the pixel's coordinate
// times its image scale (repeating), multiplied by its factor and offset by
// its base; then
//   0 Replace   source 1 alone
//   1 Add       source 1 + source 2
//   2 Multiply  source 1 * source 2
// With use_output_as_source2 the second source is this output's own previous
// value at the pixel (feedback trails and decays). The caller also defines
// MERGE_OPERATION and MERGE_OUTPUT_AS_SOURCE2 to the block's values, so that
// each pixel runs one path (branches on uniforms cost on software GL).
// MERGE_SOURCE1_TEXEL and MERGE_SOURCE2_TEXEL say that a source has the
// output's size and scale 1: its texel is fetched instead of filtered.

layout(local_size_x = 8, local_size_y = 8) in;

#ifndef MERGE_SOURCE1_TEXEL
#define MERGE_SOURCE1_TEXEL 0
#endif
#ifndef MERGE_SOURCE2_TEXEL
#define MERGE_SOURCE2_TEXEL 0
#endif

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
#if MERGE_SOURCE1_TEXEL
	vec4 a = texelFetch(sSource1, pixel, 0);
#else
	vec4 a = textureLod(sSource1, uv * merge.source1_scale, 0.0);
#endif
	a = a * merge.source1_factor + merge.source1_base;
#if MERGE_OPERATION == 0
	vec4 result = a;
#else
#if MERGE_OUTPUT_AS_SOURCE2
	vec4 b = imageLoad(imDest, pixel);
#elif MERGE_SOURCE2_TEXEL
	vec4 b = texelFetch(sSource2, pixel, 0);
#else
	vec4 b = textureLod(sSource2, uv * merge.source2_scale, 0.0);
#endif
	b = b * merge.source2_factor + merge.source2_base;
#if MERGE_OPERATION == 1
	vec4 result = a + b;
#else
	vec4 result = a * b;
#endif
#endif
	imageStore(imDest, pixel, result);
}
