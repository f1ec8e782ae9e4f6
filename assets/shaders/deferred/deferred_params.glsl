// "DeferredParams": what every deferred compute pass knows of the frame's
// camera and the image it runs over. Matrices arrive row by row.

#ifndef DEFERRED_PARAMS_GLSL
#define DEFERRED_PARAMS_GLSL

layout(std140, row_major) uniform DeferredParams {
	mat4 projection;
	mat4 camera_world;
	mat4 previous_camera_world;
	mat4 inverse_view;         // camera to world
	mat4 previous_view;        // world to the previous frame's camera
	vec3 camera_position;
	float reserved;
	vec4 view_ray;             // 2 t a, 2 t, t a, t with t = tan(fov / 2), a = width / height
	vec4 near_far;             // near, far, 2 near far, far - near
	vec2 size;
	vec2 inverse_size;
} deferred_params;

// Camera-space point of a pixel centre at a distance along the view axis.
vec3 deferredViewPosition(vec2 pixelCenter, float viewDepth)
{
	vec2 ndc = pixelCenter * deferred_params.inverse_size * 2.0 - 1.0;
	return vec3(ndc * deferred_params.view_ray.zw, 1.0) * viewDepth;
}

#endif
