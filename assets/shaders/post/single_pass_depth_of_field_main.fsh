#version 460

// Depth of field, main pass: each pixel averages the image over its circle of
// confusion (at most kMaxRadius pixels at the render size): itself and six
// reads, three at the circle's edge and three at half its radius between
// them, whose linear filtering smooths the disc. A pixel in focus reads only
// itself. Reads are what a software rasteriser pays for (each costs about a
// copy pass), so the taps take no circle of their own into account: a
// blurred surface next to a sharp one gathers a little of it.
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
const int kTaps = 6;
const vec2 kDisk[kTaps] = vec2[kTaps](
	vec2(1.0, 0.0), vec2(-0.5, 0.8660), vec2(-0.5, -0.8660),
	vec2(0.25, 0.4330), vec2(-0.5, 0.0), vec2(0.25, -0.4330));

void main() {
	// The circle and the image have the target's size: the pixel's own texels.
	ivec2 pixel = ivec2(gl_FragCoord.xy);
	vec2 uv = vTexcoord0;
	float coc = texelFetch(sCoCDepth, pixel, 0).r;
	vec2 radius = abs(coc) * kMaxRadius * params.size.zw;
	vec4 sum = texelFetch(sColor, pixel, 0);
	for (int i = 0; i < kTaps; ++i)
		sum += texture(sColor, uv + kDisk[i] * radius);
	vec4 blurred = sum / float(kTaps + 1);
	vec4 debugView = vec4(max(coc, 0.0), max(-coc, 0.0), 0.0, 1.0);
	outColor = mix(blurred, debugView, step(0.5, params.focus.w));
}
