#version 460

// Glow (bloom) of the post chain's image, built twice:
//
// PASS_BLUR   one step of a Kawase-style blur into a half-size work texture:
//             four bilinear taps on the diagonals. The first pass reads the
//             full-size image one texel out (its taps cover a 4 x 4 texel
//             block), keeps only what exceeds the threshold and tints it with
//             the glow colour (intensity x colour). Pass i >= 1 reads the other
//             work texture 0.5 i + 0.25 texels out: the taps overlap without
//             gaps, so the passes add up to a smooth bell whose width grows
//             with the pass count (about 3 texels of spread after 5 passes, 17
//             after 16), where faster-growing offsets leave a ringed box.
// PASS_MERGE  the image (s_texture0, the target's size: its texel fetched)
//             plus the blurred glow (s_texture1), upsampled by the bilinear
//             lookup.

layout(std140) uniform GlowParamsBuffer
{
	vec4 size;      // width, height, 1 / width, 1 / height of the target
	vec4 threshold; // rgb; w unused
	vec4 glowColor; // rgb; w unused
	float passIndex;
} params;

uniform sampler2D s_texture0;
#ifdef PASS_MERGE
uniform sampler2D s_texture1;
#endif

in vec2 vTexcoord0;
out vec4 outColor;

#ifdef PASS_BLUR
vec3 brightPart(vec2 uv)
{
	return max(texture(s_texture0, uv).rgb - params.threshold.rgb, vec3(0.0));
}

void main() {
	vec2 texel = 1.0 / vec2(textureSize(s_texture0, 0));
	float distance = params.passIndex < 0.5 ? 1.0 : 0.5 * params.passIndex + 0.25;
	vec2 offset = texel * distance;
	vec3 sum = brightPart(vTexcoord0 + vec2(-offset.x, -offset.y))
	         + brightPart(vTexcoord0 + vec2( offset.x, -offset.y))
	         + brightPart(vTexcoord0 + vec2(-offset.x,  offset.y))
	         + brightPart(vTexcoord0 + vec2( offset.x,  offset.y));
	vec3 glow = sum * 0.25;
	if (params.passIndex < 0.5)
		glow *= params.glowColor.rgb;
	outColor = vec4(glow, 1.0);
}
#endif

#ifdef PASS_MERGE
void main() {
	vec4 image = texelFetch(s_texture0, ivec2(gl_FragCoord.xy), 0);
	vec3 glow = texture(s_texture1, vTexcoord0).rgb;
	outColor = vec4(image.rgb + glow, image.a);
}
#endif
