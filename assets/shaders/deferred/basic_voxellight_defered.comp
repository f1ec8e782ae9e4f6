#version 460

// Voxel lighting of every G-buffer pixel: four diffuse cones around the
// normal and, for glossy surfaces, one specular cone along the reflection,
// traced through the voxel grids. RGB is the gathered light, alpha the
// occlusion; background pixels get nothing.
//
// A 2 x 2 quad shares its cones: each pixel traces one, three of them a
// diffuse cone leaning off their normal a third of a turn apart, the fourth
// the specular cone when its surface is glossy and the cone along the normal
// otherwise. Every pixel takes the mean of the quad's diffuse cones and the
// quad's specular cone where their surfaces agree, so it sees all five for
// the price of one. The leaning cones turn about the normal, and every cone's
// first step moves, by blue noise that changes every frame (the same turn for
// the whole quad): the temporal resolve that follows averages the estimates
// of many frames, and the blur hides what is left of the pattern.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>
#include <shaders/deferred/voxel_tracing.glsl>
#include <shaders/include/frame_noise.glsl>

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

// The quad's cones (as halves) and the surfaces they left from: view depth
// (negative for the specular cone, 0 for the background) and normal (as
// bytes), four words a pixel: a software rasteriser reads shared memory lane
// by lane, one word at a time.
shared uvec4 g_share[256];

// The leaning cones sit 34 degrees off the normal: with the cone along it,
// 60-degree cones there weigh the hemisphere as a cosine does.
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
	float roughness = gbufferUnpackRoughness(texelFetch(imMetalnessRoughnessMaterialTags, pixel, 0));
	bool glossy = vx.specular != 0 && roughness < 0.9;

	// Quad corners 0..3 in turning order: (0,0), (1,0), (1,1), (0,1).
	int corner = (local.x & 1) ^ (3 * (local.y & 1));
	vec2 quadNoise = frameNoise(pixel >> 1).xy;
	bool specularCone = glossy && (vx.diffuse == 0 || corner == 3);
	vec3 direction = normal;
	float aperture = VOXEL_DIFFUSE_APERTURE;
	if (specularCone) {
		direction = reflect(normalize(world - deferred_params.camera_position), normal);
		aperture = clamp(roughness, 0.05, 0.9);
	} else if (corner < 3) {
		vec3 helper = abs(normal.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
		vec3 tangent = normalize(cross(helper, normal));
		vec3 bitangent = cross(normal, tangent);
		// A third of a turn apart, all turned by the quad's noise.
		float angle = (float(corner) + quadNoise.x) * 2.0943951;
		vec2 turn = vec2(cos(angle), sin(angle));
		direction = normalize(normal + (tangent * turn.x + bitangent * turn.y) * kConeLean);
	}
	VoxelGrid grid = voxelGrid();
	bool traced = surface && (specularCone || vx.diffuse != 0);
	float range = traced ? vx.trace_max_range * vx.trace_distance_scale : 0.0;
	// Start clear of the surface's own voxels.
	vec3 origin = world + normal * grid.voxel * 2.0;
	vec4 cone = voxelConeTrace(grid, origin, direction, aperture, range, vx.light_falloff, vx.occlusion_falloff, 16,
	                           quadNoise.y);

	float signedDepth = surface ? (specularCone ? -viewDepth : viewDepth) : 0.0;
	g_share[local.y * 16 + local.x] =
	    uvec4(packHalf2x16(cone.rg), packHalf2x16(cone.ba), floatBitsToUint(signedDepth), packSnorm4x8(vec4(normal, 0.0)));
	barrier();
	// This pixel's own cone, then its three partners'.
	float own = signedDepth > 0.0 ? 1.0 : 0.0;
	vec4 diffuse = cone * own;
	float diffuseCount = own;
	vec3 specular = cone.rgb * (1.0 - own);
	float specularCount = 1.0 - own;
	for (int k = 1; k < 4; ++k) {
		ivec2 other = local ^ ivec2(k & 1, k >> 1);
		uvec4 o = g_share[other.y * 16 + other.x];
		float otherDepth = uintBitsToFloat(o.z);
		// Same surface: depths within 5%, normals within about 25 degrees.
		bool agrees = abs(abs(otherDepth) - viewDepth) < 0.05 * viewDepth && dot(unpackSnorm4x8(o.w).xyz, normal) > 0.9;
		float d = agrees && otherDepth > 0.0 ? 1.0 : 0.0;
		float r = agrees && otherDepth < 0.0 ? 1.0 : 0.0;
		vec4 c = vec4(unpackHalf2x16(o.x), unpackHalf2x16(o.y));
		diffuse += c * d;
		diffuseCount += d;
		specular += c.rgb * r;
		specularCount += r;
	}
	vec4 result = diffuse / max(diffuseCount, 1.0);
	// The reflection shows where the surface is glossy, whoever traced it.
	result.rgb += glossy ? specular / max(specularCount, 1.0) * (1.0 - roughness) : vec3(0.0);
	if (all(lessThan(target, size)))
		imageStore(imTarget, target, surface ? result : vec4(0.0));
}
