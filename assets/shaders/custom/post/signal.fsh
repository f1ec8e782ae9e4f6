#version 460

// The "signal" section's screen: scanlines, a soft vignette, the logo in a
// corner and, along the bottom, bars of the sound the machine plays (the
// newest row of the audio spectrum in "Texture 1"; silent without capture).

uniform sampler2D s_texture0;
uniform sampler2D sImage1;
uniform sampler2D sImage2;
uniform sampler2D sImage3;
uniform sampler2D sAlbedo;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sShadow;

layout(std140) uniform CustomPostprocessParamsBuffer
{
	float param1;   // scanline depth
	float param2;   // vignette
	float param3;   // bar height
	float param4;   // logo opacity
	vec4 color1;    // bars
	vec4 color2;    // tint
	int image1FlipY;
	int image2FlipY;
	int image3FlipY;
	int padding;
} params;

in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

void main() {
	vec2 uv = vTexcoord0;
	vec3 color = texture(s_texture0, uv).rgb * params.color2.rgb;

	float line = 0.5 + 0.5 * sin(uv.y * 1080.0 * 3.14159265 / 3.0);
	color *= 1.0 - params.param1 * line;

	vec2 centred = uv - 0.5;
	color *= 1.0 - params.param2 * dot(centred, centred) * 2.0;

	// Bars: 64 bands of the spectrum's newest row, low frequencies left.
	float band = floor(uv.x * 64.0) / 64.0;
	float level = texture(sImage1, vec2(band * 0.25 + 0.002, 0.0)).r;
	float bar = step(uv.y, clamp(level * 0.02, 0.0, 1.0) * params.param3) * step(0.15, fract(uv.x * 64.0));
	color = mix(color, params.color1.rgb, bar * 0.8);

	// The logo, top right.
	vec2 box = (uv - vec2(0.74, 0.04)) / vec2(0.22, 0.11);
	if (all(greaterThanEqual(box, vec2(0.0))) && all(lessThanEqual(box, vec2(1.0)))) {
		vec2 at = vec2(box.x, params.image2FlipY != 0 ? 1.0 - box.y : box.y);
		vec4 logo = texture(sImage2, at);
		color = mix(color, logo.rgb, logo.a * params.param4);
	}
	outColor = vec4(color, 1.0);
}
