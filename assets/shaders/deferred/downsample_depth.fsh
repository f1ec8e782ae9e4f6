#version 460

// Half-resolution depth: each texel takes the nearest of the four full
// resolution texels it covers, so thin foreground stays visible. Where all
// four are empty the fragment is dropped and the target keeps its clear value.

#include <shaders/deferred/deferred_common.glsl>

uniform sampler2D sDepth;

in vec2 vTexcoord0;

void main()
{
	ivec2 source = ivec2(gl_FragCoord.xy) * 2;
	ivec2 last = textureSize(sDepth, 0) - 1;
	float d0 = texelFetch(sDepth, min(source, last), 0).r;
	float d1 = texelFetch(sDepth, min(source + ivec2(1, 0), last), 0).r;
	float d2 = texelFetch(sDepth, min(source + ivec2(0, 1), last), 0).r;
	float d3 = texelFetch(sDepth, min(source + ivec2(1, 1), last), 0).r;
	float nearest = min(min(d0, d1), min(d2, d3));
	if (deferredIsBackground(nearest))
		discard;
	gl_FragDepth = nearest;
}
