// The frame's lights ("LightPropertiesBuffer", 16 records) with their shadow
// maps and projector images, and the physically based evaluation of one light
// at a surface point: GGX specular with height-correlated Smith visibility and
// Schlick Fresnel, Lambert diffuse; inverse-square falloff windowed to the
// light's range, smooth cone edges, shadow maps filtered by comparison, and
// rectangular area lights integrated through linearly transformed cosines.
//
// Units: a light of intensity I at distance d gives irradiance I / d^2 times
// its colour, scaled by pi so that a white Lambert surface facing it reflects
// I / d^2. A directional light gives I. An area light of the same intensity
// spreads it over its rectangle (radiance pi I / area), so it matches a point
// light of that intensity when small.
//
// Needs s_LTC1, s_LTC2 (64 x 64, u = roughness, v = sqrt(1 - n.v)).

#ifndef LIGHT_PROPERTIES_GLSL
#define LIGHT_PROPERTIES_GLSL

#define LIGHT_FLAG_DIRECTIONAL 0x01u
#define LIGHT_FLAG_SPOT 0x02u
#define LIGHT_FLAG_SHADOW 0x08u
#define LIGHT_FLAG_PROJECTOR 0x10u
#define LIGHT_FLAG_AREA 0x20u
#define LIGHT_FLAG_VOLUMETRIC 0x40u
#define LIGHT_FLAG_LOCAL 0x80u

// Slots beyond these sizes are not bound: such lights go unshadowed, or
// without their image.
#define LIGHT_SHADOWMAP_SAMPLER_COUNT 16
#define LIGHT_PROJECTOR_SAMPLER_COUNT 4

#define LIGHT_PI 3.14159265359

struct LightProperties {
	vec4 color;
	vec4 direction;  // where the light points (world z axis)
	vec4 position;
	vec4 up;         // world y axis: the rectangle's height
	vec4 side;       // world x axis: the rectangle's width
	vec2 dimensions;
	vec2 unused0;
	float intensity;
	float far_plane;
	float cos_half_angle;
	float roughness_modifier;
	uint area;
	uint flags;
	int projector_slot;
	float projector_intensity;
	ivec4 shadow_slots;
	vec4 cascade_splits;
	mat4 view;
	mat4 cascades[4];
	mat4 view_cascades[4];  // world to each cascade's clip space
};

layout(std430, row_major) readonly buffer LightPropertiesBuffer {
	LightProperties lights[];
} light_properties;

uniform sampler2DShadow LightShadowmapCmpSamplers[16];
uniform sampler2D LightProjectorSamplers[4];
uniform sampler2D s_LTC1;
uniform sampler2D s_LTC2;

bool lightIsPoint(uint flags)
{
	return (flags & LIGHT_FLAG_LOCAL) != 0u && (flags & LIGHT_FLAG_SPOT) == 0u;
}

// ---- Surface ----

struct LightSurface {
	vec3 position;
	vec3 normal;
	vec3 view;          // towards the eye
	vec3 diffuse;       // Lambert albedo
	vec3 f0;            // specular reflectance at normal incidence
	float roughness;    // perceptual
	float view_depth;   // distance along the camera axis, picks cascades
	float shadow_bias;  // the material's
	bool receives_shadows;
};

float lightSaturate(float x)
{
	return clamp(x, 0.0, 1.0);
}

vec3 lightFresnelSchlick(vec3 f0, float cosTheta)
{
	float f = pow(1.0 - lightSaturate(cosTheta), 5.0);
	return f0 + (1.0 - f0) * f;
}

float lightDistributionGGX(float nh, float alpha)
{
	float a2 = alpha * alpha;
	float d = nh * nh * (a2 - 1.0) + 1.0;
	return a2 / max(LIGHT_PI * d * d, 1e-7);
}

// Height-correlated Smith visibility, G / (4 n.l n.v).
float lightVisibilitySmithGGX(float nv, float nl, float alpha)
{
	float a2 = alpha * alpha;
	float gv = nl * sqrt(nv * nv * (1.0 - a2) + a2);
	float gl = nv * sqrt(nl * nl * (1.0 - a2) + a2);
	return 0.5 / max(gv + gl, 1e-7);
}

// Reflected radiance per unit irradiance from direction l, times n.l.
vec3 lightBRDF(LightSurface s, vec3 l, float roughness)
{
	float nl = lightSaturate(dot(s.normal, l));
	if (nl <= 0.0)
		return vec3(0.0);
	vec3 h = normalize(l + s.view);
	float nv = max(dot(s.normal, s.view), 1e-4);
	float nh = lightSaturate(dot(s.normal, h));
	float alpha = max(roughness * roughness, 2e-3);
	vec3 f = lightFresnelSchlick(s.f0, dot(l, h));
	vec3 specular = f * (lightDistributionGGX(nh, alpha) * lightVisibilitySmithGGX(nv, nl, alpha));
	vec3 diffuse = (1.0 - f) * s.diffuse / LIGHT_PI;
	return (diffuse + specular) * nl;
}

// Smoothly reaches zero at the range, inverse-square before it.
float lightDistanceFalloff(float distance, float range)
{
	float ratio = distance / max(range, 1e-4);
	float window = lightSaturate(1.0 - ratio * ratio * ratio * ratio);
	return window * window / max(distance * distance, 1e-4);
}

float lightConeFalloff(LightProperties light, vec3 towardsSurface)
{
	if ((light.flags & LIGHT_FLAG_SPOT) == 0u)
		return 1.0;
	float outer = light.cos_half_angle;
	// The soft edge takes the outer fifth of the cone's half angle.
	float inner = cos(acos(clamp(outer, -1.0, 1.0)) * 0.8);
	return smoothstep(outer, inner, dot(towardsSurface, normalize(light.direction.xyz)));
}

// ---- Shadows and projectors ----

float lightShadow(LightProperties light, LightSurface s)
{
	if ((light.flags & LIGHT_FLAG_SHADOW) == 0u || lightIsPoint(light.flags) || !s.receives_shadows)
		return 1.0;
	int cascade = 0;
	if ((light.flags & LIGHT_FLAG_DIRECTIONAL) != 0u) {
		for (int c = 1; c < 4; ++c) {
			float split = light.cascade_splits[c - 1];
			if (split > 0.0 && s.view_depth > split && light.view_cascades[c][3][3] != 0.0)
				cascade = c;
		}
	}
	int slot = light.shadow_slots[cascade];
	if (slot < 0 || slot >= LIGHT_SHADOWMAP_SAMPLER_COUNT)
		return 1.0;

	vec4 clip = light.view_cascades[cascade] * vec4(s.position, 1.0);
	if (clip.w <= 0.0)
		return 1.0;
	vec2 size = vec2(textureSize(LightShadowmapCmpSamplers[slot], 0));
	// Move the point off the surface by about one shadow-map texel.
	float texelWorld = 2.0 * clip.w / max(abs(light.cascades[cascade][0][0]) * size.x, 1e-6);
	vec3 l = (light.flags & LIGHT_FLAG_DIRECTIONAL) != 0u ? -normalize(light.direction.xyz)
	                                                      : normalize(light.position.xyz - s.position);
	float slope = 1.0 - lightSaturate(dot(s.normal, l));
	vec3 offsetPosition = s.position + s.normal * texelWorld * (0.5 + 1.5 * slope);
	clip = light.view_cascades[cascade] * vec4(offsetPosition, 1.0);
	vec3 ndc = clip.xyz / clip.w;
	vec2 uv = ndc.xy * 0.5 + 0.5;
	if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || ndc.z > 1.0)
		return 1.0;
	float reference = ndc.z - 1e-4 - s.shadow_bias;
	// The comparison answers 1 where the point lies at or behind the nearest
	// occluder; four taps over a 3 x 3 texel area.
	vec2 texel = 1.0 / size;
	float shadowed = 0.0;
	shadowed += texture(LightShadowmapCmpSamplers[slot], vec3(uv + vec2(-0.75, -0.75) * texel, reference));
	shadowed += texture(LightShadowmapCmpSamplers[slot], vec3(uv + vec2(0.75, -0.75) * texel, reference));
	shadowed += texture(LightShadowmapCmpSamplers[slot], vec3(uv + vec2(-0.75, 0.75) * texel, reference));
	shadowed += texture(LightShadowmapCmpSamplers[slot], vec3(uv + vec2(0.75, 0.75) * texel, reference));
	return 1.0 - shadowed * 0.25;
}

// The projected image through the light's first cascade; black outside it.
vec3 lightProjector(LightProperties light, vec3 position)
{
	if ((light.flags & LIGHT_FLAG_PROJECTOR) == 0u)
		return vec3(1.0);
	int slot = light.projector_slot;
	if (slot < 0 || slot >= LIGHT_PROJECTOR_SAMPLER_COUNT)
		return vec3(1.0);
	vec4 clip = light.view_cascades[0] * vec4(position, 1.0);
	if (clip.w <= 0.0)
		return vec3(0.0);
	vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
	if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))))
		return vec3(0.0);
	return texture(LightProjectorSamplers[slot], uv).rgb * light.projector_intensity;
}

// ---- Area lights (linearly transformed cosines) ----

vec3 lightLtcIntegrateEdge(vec3 a, vec3 b)
{
	float cosTheta = clamp(dot(a, b), -0.9999, 0.9999);
	float theta = acos(cosTheta);
	return cross(a, b) * (theta / sin(theta));
}

// Clips the polygon (in the cosine's space, z up) to z >= 0 and integrates the
// clipped polygon's cosine-weighted solid angle over pi.
float lightLtcPolygonIntegral(vec3 p[4])
{
	vec3 clipped[5];
	int count = 0;
	for (int i = 0; i < 4; ++i) {
		vec3 a = p[i];
		vec3 b = p[(i + 1) % 4];
		if (a.z >= 0.0)
			clipped[count++] = a;
		if ((a.z >= 0.0) != (b.z >= 0.0) && count < 5)
			clipped[count++] = mix(a, b, a.z / (a.z - b.z));
	}
	if (count < 3)
		return 0.0;
	vec3 sum = vec3(0.0);
	for (int i = 0; i < count; ++i)
		sum += lightLtcIntegrateEdge(normalize(clipped[i]), normalize(clipped[(i + 1) % count]));
	// One-sided: the rectangle emits along the light's direction only.
	return max(sum.z, 0.0) / (2.0 * LIGHT_PI);
}

float lightLtcEvaluate(LightSurface s, mat3 minv, vec3 corners[4])
{
	vec3 t1 = s.view - s.normal * dot(s.view, s.normal);
	t1 = dot(t1, t1) > 1e-8 ? normalize(t1) : normalize(cross(s.normal, abs(s.normal.x) < 0.9 ? vec3(1, 0, 0) : vec3(0, 1, 0)));
	vec3 t2 = cross(s.normal, t1);
	mat3 toLocal = minv * transpose(mat3(t1, t2, s.normal));
	vec3 p[4];
	for (int i = 0; i < 4; ++i)
		p[i] = toLocal * (corners[i] - s.position);
	// Corners wound so that the light's front faces +z in the integral.
	vec3 swapped = p[1];
	p[1] = p[3];
	p[3] = swapped;
	return lightLtcPolygonIntegral(p);
}

vec3 lightArea(LightProperties light, LightSurface s, float roughness)
{
	vec3 side = normalize(light.side.xyz) * (0.5 * light.dimensions.x);
	vec3 up = normalize(light.up.xyz) * (0.5 * light.dimensions.y);
	vec3 center = light.position.xyz;
	vec3 corners[4] = vec3[4](center - side - up, center + side - up, center + side + up, center - side + up);
	float area = max(light.dimensions.x * light.dimensions.y, 1e-6);
	vec3 radiance = light.color.rgb * (LIGHT_PI * light.intensity / area);
	// The rectangle's front faces the light's direction.
	if (dot(s.position - center, light.direction.xyz) <= 0.0)
		return vec3(0.0);

	float nv = lightSaturate(dot(s.normal, s.view));
	vec2 uv = vec2(roughness, sqrt(1.0 - nv)) * (63.0 / 64.0) + 0.5 / 64.0;
	vec4 t1 = texture(s_LTC1, uv);
	vec4 t2 = texture(s_LTC2, uv);
	mat3 minv = mat3(vec3(t1.x, 0.0, t1.y), vec3(0.0, 1.0, 0.0), vec3(t1.z, 0.0, t1.w));
	float specular = lightLtcEvaluate(s, minv, corners);
	float diffuse = lightLtcEvaluate(s, mat3(1.0), corners);
	vec3 fresnel = s.f0 * t2.x + (1.0 - s.f0) * t2.y;
	float distance = length(s.position - center);
	float window = lightSaturate(1.0 - pow(distance / max(light.far_plane, 1e-4), 4.0));
	return radiance * (s.diffuse * diffuse + fresnel * specular) * (window * window);
}

// ---- One light ----

vec3 lightEvaluate(LightProperties light, LightSurface s)
{
	float roughness = clamp(s.roughness * light.roughness_modifier, 0.02, 1.0);
	vec3 color = light.color.rgb * light.intensity;
	vec3 result;
	if ((light.flags & LIGHT_FLAG_DIRECTIONAL) != 0u) {
		vec3 l = -normalize(light.direction.xyz);
		result = LIGHT_PI * color * lightBRDF(s, l, roughness);
	} else if (light.area != 0u) {
		result = lightArea(light, s, roughness);
	} else {
		vec3 toLight = light.position.xyz - s.position;
		float distance = length(toLight);
		vec3 l = toLight / max(distance, 1e-4);
		float attenuation = lightDistanceFalloff(distance, light.far_plane) * lightConeFalloff(light, -l);
		result = LIGHT_PI * color * attenuation * lightBRDF(s, l, roughness);
	}
	if (all(equal(result, vec3(0.0))))
		return result;
	return result * lightShadow(light, s) * lightProjector(light, s.position);
}

#endif
