#version 460

// The light pass: one full-screen draw that lights every G-buffer texel with
// all the frame's lights, image-based lighting from the environment map
// (split-sum: a prefiltered mip chain and the "BRDF LUT" table) and the
// ray-traced reflections, plus the surface's emission. The result is added to
// the lighting target; texels without a surface stay untouched.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/light_properties.glsl>

layout(std140) uniform DeferredRenderLightsParamsBuffer {
	uint width;
	uint height;
	uint light_count;
	float envmap_intensity;
	float raytrace_scale;     // ray-trace target width / G-buffer width
	float raytrace_strength;
	uvec2 reserved;
} lights_params;

uniform sampler2D sDepth;
uniform usampler2D sNormalMaterial;
uniform sampler2D sAlbedo;
uniform sampler2D sEmissive;
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform samplerCube sEnviromentMap;
uniform sampler2D sRaytrace;
uniform sampler2D s_BRDF;

in vec2 vTexcoord0;
in vec3 vViewRay;

layout(location = 0) out vec4 outColor;

// Reflection of the environment map, split-sum approximation: the map's mip
// chain is prefiltered by roughness, and the table gives the scale and bias
// of the Fresnel term (u = n.v, v = roughness).
vec3 environmentLighting(LightSurface s, vec3 specularRadiance, vec3 irradiance)
{
	float nv = lightSaturate(dot(s.normal, s.view));
	// Linear without mip levels, as the traced image below: level 0 is what
	// an implicit level of detail would read.
	vec2 brdf = textureLod(s_BRDF, vec2(nv, s.roughness), 0.0).rg;
	vec3 specular = specularRadiance * (s.f0 * brdf.x + brdf.y);
	// Roughness-aware Fresnel keeps rough dielectrics from a bright rim.
	vec3 fresnel = s.f0 + (max(vec3(1.0 - s.roughness), s.f0) - s.f0) * pow(1.0 - nv, 5.0);
	vec3 diffuse = irradiance * s.diffuse * (1.0 - fresnel);
	return diffuse + specular;
}

void main()
{
	ivec2 pixel = ivec2(gl_FragCoord.xy);
	float depth = texelFetch(sDepth, pixel, 0).r;
	if (deferredIsBackground(depth)) {
		outColor = vec4(0.0);
		return;
	}

	uvec4 material = texelFetch(sMetalnessRoughnessMaterialTags, pixel, 0);
	uint materialIndex = gbufferUnpackMaterialIndex(material);
	uint normalWord = texelFetch(sNormalMaterial, pixel, 0).r;
	uint attributes = gbufferUnpackAttributes(normalWord);
	vec3 emissive = texelFetch(sEmissive, pixel, 0).rgb;
	if ((attributes & GBUFFER_ATTRIBUTE_FLAT) != 0u) {
		// Unlit: the composite shows the albedo as it is.
		outColor = vec4(emissive, 1.0);
		return;
	}

	float viewDepth = deferredViewDepth(depth, deferred_basic.near_far);
	vec3 position = (deferred_basic.camera_world * vec4(vViewRay * viewDepth, 1.0)).xyz;
	vec3 albedo = texelFetch(sAlbedo, pixel, 0).rgb;
	float metalness = gbufferUnpackMetalness(material);

	LightSurface s;
	s.position = position;
	s.normal = gbufferUnpackNormal(normalWord);
	s.view = normalize(deferred_basic.camera_position.xyz - position);
	// Seen from behind (a double-sided surface's back), light the facing side.
	if (dot(s.normal, s.view) < 0.0)
		s.normal = -s.normal;
	s.diffuse = albedo * (1.0 - metalness);
	s.f0 = mix(vec3(0.04), albedo, metalness);
	s.roughness = gbufferUnpackRoughness(material);
	s.view_depth = viewDepth;
	s.shadow_bias = deferredMaterialShadowBias(materialIndex);
	s.receives_shadows = (attributes & GBUFFER_ATTRIBUTE_SHADOW_RECEIVE) != 0u;

	vec3 color = emissive + lightAccumulate(s, lights_params.light_count);

	float maxLod = float(max(textureQueryLevels(sEnviromentMap) - 1, 0));
	vec3 reflected = reflect(-s.view, s.normal);
	float intensity = lights_params.envmap_intensity;
	vec3 specularRadiance = textureLod(sEnviromentMap, reflected, s.roughness * maxLod).rgb * intensity;
	vec3 irradiance = textureLod(sEnviromentMap, s.normal, maxLod).rgb * intensity;
	if ((attributes & GBUFFER_ATTRIBUTE_REFLECTIVE) != 0u ||
	    (deferredMaterialFlags(materialIndex) & MATERIAL_FLAG_RAYTRACE) != 0u) {
		// Traced reflections where rays hit (alpha 0), the map where they missed.
		vec2 uv = gl_FragCoord.xy / vec2(max(lights_params.width, 1u), max(lights_params.height, 1u));
		vec4 traced = textureLod(sRaytrace, uv * lights_params.raytrace_scale, 0.0);
		specularRadiance = mix(traced.rgb * lights_params.raytrace_strength, specularRadiance, lightSaturate(traced.a));
	}
	color += environmentLighting(s, specularRadiance, irradiance);

	outColor = vec4(color, 1.0);
}
