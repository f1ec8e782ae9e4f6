#version 460

// Depth of field, first pass: per pixel the circle of confusion, signed
// (negative in front of the focus plane) and limited to -1 .. 1, and the
// view depth as a fraction of the far distance, for the main pass.
//   coc = (1 / focus - 1 / depth) * scale
// with focus = far x "Focus Point" and scale = far x "Focus Scale".

layout(std140) uniform PostDepthOfFieldParamsBuffer
{
	vec4 size;      // width, height, 1 / width, 1 / height
	vec4 view;      // 2 tan(fov / 2) x aspect, 2 tan(fov / 2), 0, 0
	vec4 nearFar;   // near, far, 2 near far, far - near
	vec4 focus;     // focus distance, focus scale, far, debug view
} params;

uniform sampler2D sDepth;

in vec2 vTexcoord0;
layout(location = 0) out vec2 outCoC;

void main() {
	float depth = texture(sDepth, vTexcoord0).r;
	// The deferred renderer's depth as distance along the view axis; a
	// cleared texel lies at the far distance.
	float z = min(params.nearFar.z / max(params.nearFar.y + params.nearFar.x - depth * params.nearFar.w, 1e-6),
	              params.nearFar.y);
	float coc = (1.0 / max(params.focus.x, 1e-6) - 1.0 / max(z, 1e-6)) * params.focus.y;
	outCoC = vec2(clamp(coc, -1.0, 1.0), z / max(params.focus.z, 1e-6));
}
