#version 460

// Voxel lighting of every G-buffer pixel: five diffuse cones around the
// normal and, for glossy surfaces, one specular cone along the reflection,
// traced through the voxel grids. RGB is the gathered light, alpha the
// occlusion; background pixels get nothing.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>
#include <shaders/deferred/voxel_tracing.glsl>

layout(local_size_x = 16, local_size_y = 16) in;

layout(std140) uniform VoxelLightingParams {
	float smoothing_position;
	float smoothing_normal;
	float smoothing_color;
	float light_falloff;
	float occlusion_falloff;
	float trace_distance_scale;
	float trace_max_range;
	float reprojection_tolerance;
	int blur_step;
	int diffuse;
	int specular;
	int reserved;
} vx;

uniform usampler2D imNormalMaterial;
uniform usampler2D imMetalnessRoughnessMaterialTags;
uniform sampler2D sTextureDepth;

layout(rgba16f) writeonly uniform image2D imTarget;

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = ivec2(deferred_params.size);
	if (any(greaterThanEqual(pixel, size)))
		return;
	float depth = texelFetch(sTextureDepth, pixel, 0).r;
	if (deferredIsBackground(depth)) {
		imageStore(imTarget, pixel, vec4(0.0));
		return;
	}
	float viewDepth = deferredViewDepth(depth, deferred_params.near_far);
	vec3 world = (deferred_params.inverse_view * vec4(deferredViewPosition(vec2(pixel) + 0.5, viewDepth), 1.0)).xyz;
	vec3 normal = gbufferUnpackNormal(texelFetch(imNormalMaterial, pixel, 0).r);
	float roughness = gbufferUnpackRoughness(texelFetch(imMetalnessRoughnessMaterialTags, pixel, 0));

	VoxelGrid grid = voxelGrid();
	float range = vx.trace_max_range * vx.trace_distance_scale;
	// Start clear of the surface's own voxels.
	vec3 origin = world + normal * grid.voxel * 2.0;
	vec3 helper = abs(normal.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
	vec3 tangent = normalize(cross(helper, normal));
	vec3 bitangent = cross(normal, tangent);

	vec4 result = vec4(0.0);
	if (vx.diffuse != 0) {
		vec4 sum = 0.25 * voxelDiffuseConeTrace(grid, origin, normal, range, vx.light_falloff, vx.occlusion_falloff);
		vec3 sides[4] = vec3[](tangent, -tangent, bitangent, -bitangent);
		for (int i = 0; i < 4; ++i) {
			vec3 direction = normalize(normal + sides[i]);
			sum += 0.1875 * voxelDiffuseConeTrace(grid, origin, direction, range, vx.light_falloff, vx.occlusion_falloff);
		}
		result = sum;
	}
	if (vx.specular != 0 && roughness < 0.9) {
		vec3 view = normalize(world - deferred_params.camera_position);
		vec3 direction = reflect(view, normal);
		float aperture = clamp(roughness, 0.05, 0.9);
		vec4 traced = voxelConeTrace(grid, origin, direction, aperture, range, vx.light_falloff, vx.occlusion_falloff, 16);
		result.rgb += traced.rgb * (1.0 - roughness);
	}
	imageStore(imTarget, pixel, result);
}
