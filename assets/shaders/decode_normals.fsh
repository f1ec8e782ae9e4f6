#version 460

// The G-buffer's packed normals as colours for the editor: each coordinate
// from -1..1 to 0..1 (x red, y green, z blue); texels without a surface (the
// frame's clear, or a target never written) black.
// The preview is smaller than the G-buffer: each pixel shows the nearest texel
// (packed words do not blend).

#include "gbuffer_encoding.glsl"

uniform usampler2D s_texture0;

in vec2 vTexcoord0;
out vec4 outColor;

void main()
{
	ivec2 size = textureSize(s_texture0, 0);
	ivec2 texel = clamp(ivec2(vTexcoord0 * vec2(size)), ivec2(0), size - 1);
	uint word = texelFetch(s_texture0, texel, 0).r;
	bool surface = word != 0u && (gbufferUnpackAttributes(word) & GBUFFER_ATTRIBUTE_NO_SURFACE) == 0u;
	outColor = surface ? vec4(gbufferUnpackNormal(word) * 0.5 + 0.5, 1.0) : vec4(0.0, 0.0, 0.0, 1.0);
}
