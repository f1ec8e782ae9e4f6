#version 460

// Voxel lighting of every G-buffer pixel: four diffuse cones around the
// normal and, for glossy surfaces, one specular cone along the reflection,
// traced through the voxel grids. RGB is the gathered light, alpha the
// occlusion; background pixels get nothing.
//
// Each pixel of a 2 x 2 quad traces one of the four diffuse cones (a quarter
// turn apart about its own normal) and takes the mean of the quad's cones
// where their surfaces agree: every pixel sees four directions for the price
// of one cone. The blur that follows hides what is left of the pattern.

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

// The quad's cones and the surfaces they left from (normal, view depth; a
// depth of 0 marks the background).
shared vec4 g_cone[16][16];
shared vec4 g_surface[16][16];

// The cones lean 34 degrees off the normal: four 60-degree cones there cover
// the hemisphere with the weight a cosine gives it.
const float kConeLean = 0.6745;

void main()
{
	ivec2 size = ivec2(deferred_params.size);
	ivec2 local = ivec2(gl_LocalInvocationID.xy);
	// Every thread reaches the barrier; a pixel past the image works on the
	// edge and stores nothing.
	ivec2 target = ivec2(gl_GlobalInvocationID.xy);
	ivec2 pixel = min(target, size - 1);
	float depth = texelFetch(sTextureDepth, pixel, 0).r;
	bool surface = !deferredIsBackground(depth);
	float viewDepth = deferredViewDepth(depth, deferred_params.near_far);
	vec3 world = (deferred_params.inverse_view * vec4(deferredViewPosition(vec2(pixel) + 0.5, viewDepth), 1.0)).xyz;
	vec3 normal = gbufferUnpackNormal(texelFetch(imNormalMaterial, pixel, 0).r);

	VoxelGrid grid = voxelGrid();
	float range = surface ? vx.trace_max_range * vx.trace_distance_scale : 0.0;
	// Start clear of the surface's own voxels.
	vec3 origin = world + normal * grid.voxel * 2.0;

	vec4 result = vec4(0.0);
	if (vx.diffuse != 0) {
		vec3 helper = abs(normal.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
		vec3 tangent = normalize(cross(helper, normal));
		vec3 bitangent = cross(normal, tangent);
		// Quad corners 0..3 in turning order: (0,0), (1,0), (1,1), (0,1).
		int corner = (local.x & 1) ^ (3 * (local.y & 1));
		vec3 side = (corner & 1) == 0 ? tangent : bitangent;
		side = corner >= 2 ? -side : side;
		vec3 direction = normalize(normal + side * kConeLean);
		vec4 cone = voxelDiffuseConeTrace(grid, origin, direction, range, vx.light_falloff, vx.occlusion_falloff);

		g_cone[local.y][local.x] = cone;
		g_surface[local.y][local.x] = vec4(normal, surface ? viewDepth : 0.0);
		barrier();
		vec4 sum = cone;
		float count = 1.0;
		ivec2 quad = local & ~1;
		for (int k = 0; k < 4; ++k) {
			ivec2 other = quad + ivec2(k & 1, k >> 1);
			if (other == local)
				continue;
			vec4 o = g_surface[other.y][other.x];
			// Same surface: depths within 5%, normals within about 25 degrees.
			float w = abs(o.w - viewDepth) < 0.05 * viewDepth && dot(o.xyz, normal) > 0.9 ? 1.0 : 0.0;
			sum += g_cone[other.y][other.x] * w;
			count += w;
		}
		result = sum / count;
	}
	if (vx.specular != 0) {
		float roughness = gbufferUnpackRoughness(texelFetch(imMetalnessRoughnessMaterialTags, pixel, 0));
		vec3 view = normalize(world - deferred_params.camera_position);
		vec3 direction = reflect(view, normal);
		float aperture = clamp(roughness, 0.05, 0.9);
		// A rough surface, or the background, traces nothing.
		float specularRange = roughness < 0.9 ? range : 0.0;
		vec4 traced = voxelConeTrace(grid, origin, direction, aperture, specularRange, vx.light_falloff,
		                             vx.occlusion_falloff, 16);
		result.rgb += traced.rgb * max(1.0 - roughness, 0.0);
	}
	if (all(lessThan(target, size)))
		imageStore(imTarget, target, surface ? result : vec4(0.0));
}
