#version 460

// Depth of field, main pass: each pixel gathers the image over its circle of
// confusion (at most kMaxRadius pixels) with twelve taps on two rings. A tap
// counts as far as its own circle reaches the pixel, so a sharp surface does
// not smear into its blurred surroundings; a tap behind the pixel spreads no
// further than the pixel's own circle, so the background does not bleed
// over a sharper foreground. A pixel in focus reads only itself.
// "Debug Blur Size" shows the circle instead: red behind the focus plane,
// green in front of it.

layout(std140) uniform PostDepthOfFieldParamsBuffer
{
	vec4 size;      // width, height, 1 / width, 1 / height
	vec4 view;      // 2 tan(fov / 2) x aspect, 2 tan(fov / 2), 0, 0
	vec4 nearFar;   // near, far, 2 near far, far - near
	vec4 focus;     // focus distance, focus scale, far, debug view
} params;

uniform sampler2D sColor;
uniform sampler2D sCoCDepth;

in vec2 vTexcoord0;
out vec4 outColor;

const float kMaxRadius = 8.0;
const int kTaps = 12;
// Four taps at half the radius, eight at the full radius; turned off the
// axes so that regular patterns are not read in step.
const vec2 kDisk[kTaps] = vec2[kTaps](
	vec2(0.4619, 0.1913), vec2(-0.1913, 0.4619), vec2(-0.4619, -0.1913), vec2(0.1913, -0.4619),
	vec2(0.9808, 0.1951), vec2(0.5556, 0.8315), vec2(-0.1951, 0.9808), vec2(-0.8315, 0.5556),
	vec2(-0.9808, -0.1951), vec2(-0.5556, -0.8315), vec2(0.1951, -0.9808), vec2(0.8315, -0.5556));

void main() {
	vec2 uv = vTexcoord0;
	vec2 centre = texture(sCoCDepth, uv).rg;
	float radius = abs(centre.x) * kMaxRadius;
	vec4 sum = texture(sColor, uv);
	float weight = 1.0;
	for (int i = 0; i < kTaps; ++i) {
		vec2 offset = kDisk[i] * radius;
		vec2 p = uv + offset * params.size.zw;
		vec2 tap = texture(sCoCDepth, p).rg;
		float reach = abs(tap.x) * kMaxRadius;
		reach = tap.y > centre.y ? min(reach, radius) : reach;
		float w = clamp(reach - length(offset) + 1.0, 0.0, 1.0);
		sum += texture(sColor, p) * w;
		weight += w;
	}
	vec4 blurred = sum / weight;
	vec4 debugView = vec4(max(centre.x, 0.0), max(-centre.x, 0.0), 0.0, 1.0);
	outColor = mix(blurred, debugView, step(0.5, params.focus.w));
}
