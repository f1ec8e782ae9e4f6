#version 460

// The composite (a compute stage): lighting plus the ambient and fill terms
// weighted by ambient occlusion and voxel occlusion, voxel illumination,
// screen-space reflections, distance and height fog, volumetric fog, blended
// particles and the editor's wireframes, over the background the background
// pass left in the colour target. A debug view shows one input instead.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>
#include <shaders/deferred/composite_params.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

uniform sampler2D sAlbedo;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sShadow;
uniform sampler2D sScreenSpaceOcclusion;
uniform sampler2D sSSR;
uniform sampler2D sVoxelLighting;
uniform sampler2D sWireframeColor;
uniform sampler2D sWireframeDepth;
uniform sampler2D sRaytrace;
uniform sampler2D sVolumetricFog;
uniform sampler2D sParticles;

layout(rgba16f) writeonly uniform image2D imTarget;

#define VIEW_COMPOSITE 0
#define VIEW_ALBEDO 1
#define VIEW_NORMALS 2
#define VIEW_ROUGHNESS 3
#define VIEW_LIGHTING 4
#define VIEW_VXLIGHTING 5
#define VIEW_LIGHTING_VXLIGHTING 6
#define VIEW_VXOCCLUSION 7
#define VIEW_MATERIAL 8
#define VIEW_RTMASK 9
#define VIEW_RAYTRACE 10
#define VIEW_RAYTRACE_TRANSPARENCY 11
#define VIEW_VOLUMETRIC_FOG 12
#define VIEW_PARTICLES 13
#define VIEW_COMPONENT_TAGS 14

// A stable, well-spread colour per id.
vec3 idColor(uint id)
{
	id ^= id >> 16;
	id *= 0x7feb352du;
	id ^= id >> 15;
	id *= 0x846ca68bu;
	id ^= id >> 16;
	return vec3(uvec3(id, id >> 8, id >> 16) & 0xFFu) / 255.0;
}

// Exponential fog over the distance to the camera, thinning with height above
// zero; fog_height_density sets how much the height matters.
float distanceFog(vec3 position, float distance)
{
	float amount = 1.0 - exp(-distance / max(composite.fog_range, 1e-3));
	float height = exp(-max(position.y, 0.0) / max(composite.fog_height, 1e-3));
	return clamp(amount * mix(1.0, height, clamp(composite.fog_height_density, 0.0, 1.0)), 0.0, 1.0);
}

// Every input is fetched once in main; a debug view only picks among them.
vec3 debugView(int view, bool surface, vec3 albedo, vec3 normal, uvec4 material, uint attributes, vec4 lighting,
               vec4 voxel, vec4 traced, vec4 fog, vec4 particles)
{
	switch (view) {
	case VIEW_ALBEDO: return albedo;
	case VIEW_NORMALS: return surface ? normal * 0.5 + 0.5 : vec3(0.0);
	case VIEW_ROUGHNESS: return vec3(gbufferUnpackRoughness(material));
	case VIEW_LIGHTING: return lighting.rgb;
	case VIEW_VXLIGHTING: return voxel.rgb;
	case VIEW_LIGHTING_VXLIGHTING: return lighting.rgb + voxel.rgb * albedo;
	case VIEW_VXOCCLUSION: return vec3(1.0 - voxel.a);
	case VIEW_MATERIAL: return surface ? idColor(gbufferUnpackMaterialIndex(material)) : vec3(0.0);
	case VIEW_RTMASK: {
		bool traced = (attributes & GBUFFER_ATTRIBUTE_REFLECTIVE) != 0u ||
		              (deferredMaterialFlags(gbufferUnpackMaterialIndex(material)) & MATERIAL_FLAG_RAYTRACE) != 0u;
		return vec3(surface && traced ? 1.0 : 0.0);
	}
	case VIEW_RAYTRACE: return traced.rgb;
	case VIEW_RAYTRACE_TRANSPARENCY: return vec3(traced.a);
	case VIEW_VOLUMETRIC_FOG: return fog.rgb;
	case VIEW_PARTICLES: return particles.rgb;
	case VIEW_COMPONENT_TAGS: {
		uint tags = gbufferUnpackTags(material);
		return tags != 0u ? idColor(tags) : vec3(0.0);
	}
	}
	return vec3(1.0, 0.0, 1.0);
}

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = ivec2(deferred_params.size);
	if (any(greaterThanEqual(pixel, size)))
		return;
	vec2 uv = (vec2(pixel) + 0.5) * deferred_params.inverse_size;

	float depth = texelFetch(sTextureDepth, pixel, 0).r;
	bool surface = !deferredIsBackground(depth);
	vec3 albedo = texelFetch(sAlbedo, pixel, 0).rgb;
	uint normalWord = texelFetch(sNormalMaterial, pixel, 0).r;
	vec3 normal = gbufferUnpackNormal(normalWord);
	uint attributes = gbufferUnpackAttributes(normalWord);
	uvec4 material = texelFetch(sMetalnessRoughnessMaterialTags, pixel, 0);
	vec4 lighting = texelFetch(sShadow, pixel, 0);
	vec4 voxel = texelFetch(sVoxelLighting, pixel, 0);
	vec4 traced = textureLod(sRaytrace, uv * composite.raytrace_scale, 0.0);
	vec4 fog = texelFetch(sVolumetricFog, pixel, 0);
	vec4 particles = texelFetch(sParticles, pixel, 0);

	if (composite.debug_view != VIEW_COMPOSITE) {
		vec3 shown = debugView(composite.debug_view, surface, albedo, normal, material, attributes, lighting, voxel, traced,
		                       fog, particles);
		imageStore(imTarget, pixel, vec4(shown, 1.0));
		return;
	}

	vec3 color;
	if (!surface) {
		// The background pass's environment (or the cleared colour).
		color = albedo;
	} else if ((attributes & GBUFFER_ATTRIBUTE_FLAT) != 0u) {
		color = albedo + lighting.rgb;
	} else {
		float viewDepth = deferredViewDepth(depth, deferred_params.near_far);
		vec3 viewPosition = deferredViewPosition(vec2(pixel) + 0.5, viewDepth);
		vec3 position = (deferred_params.inverse_view * vec4(viewPosition, 1.0)).xyz;
		// One square root for the direction to the eye and the fog's distance.
		vec3 eyeOffset = deferred_params.camera_position - position;
		float eyeDistance = length(eyeOffset);
		vec3 toEye = eyeOffset / eyeDistance;

		float ssao = pow(clamp(texelFetch(sScreenSpaceOcclusion, pixel, 0).r, 0.0, 1.0), max(composite.ssao_intensity, 0.0));
		float occlusion = ssao * (1.0 - clamp(voxel.a * composite.vx_occlusion_strength, 0.0, 1.0));
		vec3 diffuseAlbedo = albedo * (1.0 - gbufferUnpackMetalness(material));
		// A fill light from the eye: lights what the camera faces.
		float facing = clamp(abs(dot(normal, toEye)), 0.0, 1.0);
		color = lighting.rgb;
		color += diffuseAlbedo * (composite.ambient.rgb + composite.fill.rgb * facing) * occlusion;
		color += voxel.rgb * diffuseAlbedo * composite.vx_illumination_strength;
		color += texelFetch(sSSR, pixel, 0).rgb * composite.ssr_strength;
		color = mix(color, composite.fog_color.rgb, distanceFog(position, eyeDistance));
	}

	// Volumetric fog: alpha is how much of what lies behind it is scattered away.
	if (composite.fog_strength > 0.0) {
		float strength = clamp(composite.fog_strength, 0.0, 1.0);
		color = color * (1.0 - clamp(fog.a, 0.0, 1.0) * strength) + fog.rgb * composite.fog_intensity * strength;
	}

	// Particles: premultiplied colour, alpha the share of what lies behind them that stays.
	if (composite.blend_mode == 0)
		color += particles.rgb;
	else
		color = color * clamp(particles.a, 0.0, 1.0) + particles.rgb;

	// Wireframes: full strength in front of the scene, faint behind it.
	vec4 wire = texelFetch(sWireframeColor, pixel, 0);
	if (wire.a > 0.0) {
		float wireDepth = texelFetch(sWireframeDepth, pixel, 0).r;
		float visibility = wireDepth <= depth ? 1.0 : 0.3;
		color = mix(color, wire.rgb, clamp(wire.a * visibility, 0.0, 1.0));
	}

	imageStore(imTarget, pixel, vec4(max(color, vec3(0.0)), 1.0));
}
