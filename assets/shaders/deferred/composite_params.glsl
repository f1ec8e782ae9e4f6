// "CompositeParamsBuffer": the composite's settings, read by the composite and
// the temporal resolve.

#ifndef COMPOSITE_PARAMS_GLSL
#define COMPOSITE_PARAMS_GLSL

layout(std140) uniform CompositeParamsBuffer {
	vec4 ambient;
	vec4 fill;
	vec4 fog_color;
	float fog_range;
	float fog_height;
	float fog_height_density;
	float one;
	float ssr_strength;
	float ssao_intensity;
	float vx_occlusion_strength;
	float vx_illumination_strength;
	float fog_strength;
	float fog_intensity;
	float new_frame_blend_factor;
	float neighborhood_clamp_gamma;
	int debug_view;
	float raytrace_scale;
	int blend_mode;  // 0 additive, 1 and 2 alpha blend
} composite;

#endif
