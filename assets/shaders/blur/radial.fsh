#version 460

// Chromatic aberration: a short radial blur towards the image's centre whose
// red part is pulled further in and whose blue part is pushed out. Each unit
// of "Strength" lengthens the blur by 1 % of the distance to the centre, each
// unit of "Spread" moves red and blue apart by 1 % of it. Each channel is the
// mean of two reads, at a quarter and at three quarters of its blur. The
// centre stays sharp; with both at 0 the image passes unchanged.

layout(std140) uniform PostAberrationParamsBuffer
{
	vec4 size;       // width, height, 1 / width, 1 / height
	float strength;
	float spread;
	uint tagMask;    // kept for the block's layout; no tag image reaches this pass
	uint padding;
} params;

uniform sampler2D s_texture0;

in vec2 vTexcoord0;
out vec4 outColor;

// Each read costs about as much as a whole copy pass on a software
// rasteriser: six in all.
const float kTaps[2] = float[2](0.25, 0.75);

void main() {
	vec2 fromCentre = vTexcoord0 - 0.5;
	vec3 channelShift = 0.01 * vec3(params.spread, 0.0, -params.spread);
	vec3 sum = vec3(0.0);
	float alpha = 0.0;
	for (int i = 0; i < 2; ++i) {
		vec3 scale = 1.0 - (0.01 * params.strength * kTaps[i] + channelShift);
		vec4 green = texture(s_texture0, 0.5 + fromCentre * scale.g);
		sum.r += texture(s_texture0, 0.5 + fromCentre * scale.r).r;
		sum.g += green.g;
		sum.b += texture(s_texture0, 0.5 + fromCentre * scale.b).b;
		alpha += green.a;
	}
	outColor = vec4(sum, alpha) * 0.5;
}
