// The frame's lights ("LightPropertiesBuffer", 16 records) with their shadow
// maps and projector images, and the physically based evaluation of the
// lights at a surface point: GGX specular with height-correlated Smith
// visibility and Schlick Fresnel, Lambert diffuse; inverse-square falloff
// windowed to the light's range, smooth cone edges, shadow maps filtered by
// comparison, and rectangular area lights integrated through linearly
// transformed cosines.
//
// Units: a light of intensity I at distance d gives irradiance I / d^2 times
// its colour, scaled by pi so that a white Lambert surface facing it reflects
// I / d^2. A directional light gives I. An area light of the same intensity
// spreads it over its rectangle (radiance pi I / area), so it matches a point
// light of that intensity when small.
//
// Needs s_LTC1, s_LTC2 (64 x 64, u = roughness, v = sqrt(1 - n.v)).
//
// Lights are read field by field through their index (never copied whole),
// and sampler arrays only with constant indices: shader compilers then keep
// the per-light reads uniform, and llvmpipe's compiler, which crashes on
// sampler arrays indexed by a value from a buffer in a program that also
// samples a cube map, is served too.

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

// A uniform block: the record is laid out alike in std140 and std430.
layout(std140, row_major) uniform LightPropertiesBuffer {
	LightProperties lights[16];
} light_properties;

#define LIGHT(i) light_properties.lights[i]

uniform sampler2DShadow LightShadowmapCmpSamplers[16];
uniform sampler2D LightProjectorSamplers[4];
uniform sampler2D s_LTC1;
uniform sampler2D s_LTC2;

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

bool lightIsPoint(uint flags)
{
	return (flags & LIGHT_FLAG_LOCAL) != 0u && (flags & LIGHT_FLAG_SPOT) == 0u;
}

bool lightIsArea(int i)
{
	return LIGHT(i).area != 0u && (LIGHT(i).flags & LIGHT_FLAG_DIRECTIONAL) == 0u;
}

float lightConeFalloff(int i, vec3 towardsSurface)
{
	if ((LIGHT(i).flags & LIGHT_FLAG_SPOT) == 0u)
		return 1.0;
	float outer = LIGHT(i).cos_half_angle;
	// The soft edge takes the outer fifth of the cone's half angle.
	float inner = cos(acos(clamp(outer, -1.0, 1.0)) * 0.8);
	return smoothstep(outer, inner, dot(towardsSurface, normalize(LIGHT(i).direction.xyz)));
}

// A directional, point or spot light, before shadows and images.
vec3 lightPunctual(int i, LightSurface s, float roughness)
{
	vec3 color = LIGHT(i).color.rgb * (LIGHT_PI * LIGHT(i).intensity);
	if ((LIGHT(i).flags & LIGHT_FLAG_DIRECTIONAL) != 0u)
		return color * lightBRDF(s, -normalize(LIGHT(i).direction.xyz), roughness);
	vec3 toLight = LIGHT(i).position.xyz - s.position;
	float distance = length(toLight);
	vec3 l = toLight / max(distance, 1e-4);
	float attenuation = lightDistanceFalloff(distance, LIGHT(i).far_plane) * lightConeFalloff(i, -l);
	return color * attenuation * lightBRDF(s, l, roughness);
}

// ---- Area lights (linearly transformed cosines) ----

vec3 lightLtcIntegrateEdge(vec3 a, vec3 b)
{
	float cosTheta = clamp(dot(a, b), -0.9999, 0.9999);
	float theta = acos(cosTheta);
	return cross(a, b) * (theta / sin(theta));
}

// One edge of the polygon clipped to the upper hemisphere (z >= 0): its
// integral, and where it leaves or enters the hemisphere.
vec3 lightLtcClippedEdge(vec3 a, vec3 b, inout vec3 leaves, inout vec3 enters)
{
	bool aUp = a.z >= 0.0;
	bool bUp = b.z >= 0.0;
	float denominator = a.z - b.z;
	vec3 crossing = mix(a, b, abs(denominator) > 1e-12 ? a.z / denominator : 0.0);
	if (aUp && !bUp)
		leaves = crossing;
	if (!aUp && bUp)
		enters = crossing;
	if (!aUp && !bUp)
		return vec3(0.0);
	return lightLtcIntegrateEdge(normalize(aUp ? a : crossing), normalize(bUp ? b : crossing));
}

// The cosine-weighted solid angle over pi of the quad (in the cosine's space,
// z up) above the horizon. One-sided: only a quad wound clockwise as seen from
// the origin counts, so the rectangle emits along its light's direction only.
float lightLtcQuadIntegral(vec3 p0, vec3 p1, vec3 p2, vec3 p3)
{
	vec3 leaves = vec3(0.0);
	vec3 enters = vec3(0.0);
	vec3 sum = lightLtcClippedEdge(p0, p1, leaves, enters) + lightLtcClippedEdge(p1, p2, leaves, enters) +
	           lightLtcClippedEdge(p2, p3, leaves, enters) + lightLtcClippedEdge(p3, p0, leaves, enters);
	// Where the quad crosses the horizon, the clipped polygon closes along it.
	bool crosses = (p0.z >= 0.0) != (p1.z >= 0.0) || (p1.z >= 0.0) != (p2.z >= 0.0) ||
	               (p2.z >= 0.0) != (p3.z >= 0.0) || (p3.z >= 0.0) != (p0.z >= 0.0);
	if (crosses)
		sum += lightLtcIntegrateEdge(normalize(leaves), normalize(enters));
	return max(sum.z, 0.0) / (2.0 * LIGHT_PI);
}

// Corners counter-clockwise seen from the front of the rectangle.
float lightLtcEvaluate(LightSurface s, mat3 minv, vec3 c0, vec3 c1, vec3 c2, vec3 c3)
{
	vec3 t1 = s.view - s.normal * dot(s.view, s.normal);
	t1 = dot(t1, t1) > 1e-8 ? normalize(t1) : normalize(cross(s.normal, abs(s.normal.x) < 0.9 ? vec3(1, 0, 0) : vec3(0, 1, 0)));
	vec3 t2 = cross(s.normal, t1);
	mat3 toLocal = minv * transpose(mat3(t1, t2, s.normal));
	// Reversed: seen from a lit point the front is clockwise.
	return lightLtcQuadIntegral(toLocal * (c0 - s.position), toLocal * (c3 - s.position), toLocal * (c2 - s.position),
	                            toLocal * (c1 - s.position));
}

vec3 lightArea(int i, LightSurface s, float roughness)
{
	vec3 side = normalize(LIGHT(i).side.xyz) * (0.5 * LIGHT(i).dimensions.x);
	vec3 up = normalize(LIGHT(i).up.xyz) * (0.5 * LIGHT(i).dimensions.y);
	vec3 center = LIGHT(i).position.xyz;
	float area = max(LIGHT(i).dimensions.x * LIGHT(i).dimensions.y, 1e-6);
	vec3 radiance = LIGHT(i).color.rgb * (LIGHT_PI * LIGHT(i).intensity / area);

	float nv = lightSaturate(dot(s.normal, s.view));
	vec2 uv = vec2(roughness, sqrt(1.0 - nv)) * (63.0 / 64.0) + 0.5 / 64.0;
	vec4 t1 = texture(s_LTC1, uv);
	vec4 t2 = texture(s_LTC2, uv);
	// The table's (x, y, z, w) are the rows (x 0 y), (0 1 0), (z 0 w) of M^-1; mat3 takes columns.
	mat3 minv = mat3(vec3(t1.x, 0.0, t1.z), vec3(0.0, 1.0, 0.0), vec3(t1.y, 0.0, t1.w));
	vec3 c0 = center - side - up;
	vec3 c1 = center + side - up;
	vec3 c2 = center + side + up;
	vec3 c3 = center - side + up;
	float specular = lightLtcEvaluate(s, minv, c0, c1, c2, c3);
	float diffuse = lightLtcEvaluate(s, mat3(1.0), c0, c1, c2, c3);
	vec3 fresnel = s.f0 * t2.x + (1.0 - s.f0) * t2.y;
	float ratio = length(s.position - center) / max(LIGHT(i).far_plane, 1e-4);
	float window = lightSaturate(1.0 - ratio * ratio * ratio * ratio);
	// Behind the rectangle nothing is lit.
	float front = dot(s.position - center, LIGHT(i).direction.xyz) > 0.0 ? 1.0 : 0.0;
	return radiance * (s.diffuse * diffuse + fresnel * specular) * (window * window * front);
}

// ---- Shadows and projectors ----
// Every element of the two sampler arrays is looked up once per pixel, with a
// constant index, for the light whose slot it is; each light then takes its
// slot's result. Slot owners follow from the records alone, so every read of
// a record stays uniform, and the cost is one lookup per slot whatever the
// light count.

// The cascade of the light's shadow map that covers the surface point.
int lightShadowCascade(int i, LightSurface s)
{
	int cascade = 0;
	if ((LIGHT(i).flags & LIGHT_FLAG_DIRECTIONAL) != 0u) {
		for (int c = 1; c < 4; ++c) {
			float split = LIGHT(i).cascade_splits[c - 1];
			if (split > 0.0 && s.view_depth > split && LIGHT(i).view_cascades[c][3][3] != 0.0)
				cascade = c;
		}
	}
	return cascade;
}

bool lightCastsShadows(int i)
{
	// A point light's shadow flag is its type's: it has no shadow map.
	return (LIGHT(i).flags & LIGHT_FLAG_SHADOW) != 0u && !lightIsPoint(LIGHT(i).flags);
}

// Unshadowed share of a light at the surface point through one cascade: a
// 2 x 2 bilinear comparison filter (one gather) around the point moved off the
// surface by about a texel. The comparison answers 1 where the point lies at
// or behind the nearest occluder.
float lightShadowAt(sampler2DShadow map, int i, int cascade, LightSurface s)
{
	vec4 clip = LIGHT(i).view_cascades[cascade] * vec4(s.position, 1.0);
	vec2 size = vec2(textureSize(map, 0));
	float texelWorld = 2.0 * max(clip.w, 0.0) / max(abs(LIGHT(i).cascades[cascade][0][0]) * size.x, 1e-6);
	vec3 l = (LIGHT(i).flags & LIGHT_FLAG_DIRECTIONAL) != 0u ? -normalize(LIGHT(i).direction.xyz)
	                                                         : normalize(LIGHT(i).position.xyz - s.position);
	float slope = 1.0 - lightSaturate(dot(s.normal, l));
	clip = LIGHT(i).view_cascades[cascade] * vec4(s.position + s.normal * texelWorld * (0.5 + 1.5 * slope), 1.0);
	vec3 ndc = clip.xyz / clip.w;
	vec2 uv = ndc.xy * 0.5 + 0.5;
	float reference = ndc.z - 1e-4 - s.shadow_bias;
	vec2 texel = uv * size - 0.5;
	vec2 f = fract(texel);
	vec4 shadowed = textureGather(map, (floor(texel) + 1.0) / size, reference);
	float lit = 1.0 - mix(mix(shadowed.w, shadowed.z, f.x), mix(shadowed.x, shadowed.y, f.x), f.y);
	bool inside = clip.w > 0.0 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0))) &&
	              ndc.z <= 1.0;
	return inside ? lit : 1.0;
}

// The projected image through the light's first cascade; black outside it.
vec3 lightProjectorAt(sampler2D image, int i, vec3 position)
{
	vec4 clip = LIGHT(i).view_cascades[0] * vec4(position, 1.0);
	vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
	vec3 color = textureLod(image, uv, 0.0).rgb * LIGHT(i).projector_intensity;
	bool inside = clip.w > 0.0 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
	return inside ? color : vec3(0.0);
}

// Notes light i as the owner of `slot` in the four vectors of slot owners
// (components picked by selects: no indexed temporaries).
void lightSlotSetOwner(inout ivec4 a, inout ivec4 b, inout ivec4 c, inout ivec4 d, int slot, int i)
{
	int component = slot & 3;
	if (slot >= 0 && slot < 4)
		a[component] = i;
	else if (slot >= 4 && slot < 8)
		b[component] = i;
	else if (slot >= 8 && slot < 12)
		c[component] = i;
	else if (slot >= 12 && slot < 16)
		d[component] = i;
}

// The light reads slot k's shadow map when its cascade for this point is the
// one the slot holds. Owners are read clamped to a valid record, and unowned
// slots keep 1.
#define LIGHT_SHADOW_SLOT(k, owners, result) \
	{ \
		int owner = max(owners[k & 3], 0); \
		int cascade = k - LIGHT(owner).shadow_slots.x; \
		float lit = lightShadowAt(LightShadowmapCmpSamplers[k], owner, clamp(cascade, 0, 3), s); \
		if (owners[k & 3] >= 0 && s.receives_shadows && lightShadowCascade(owner, s) == cascade) \
			result[k & 3] = lit; \
	}
#define LIGHT_PROJECTOR_SLOT(k, result) \
	{ \
		int owner = max(projectorOwners[k], 0); \
		vec3 color = lightProjectorAt(LightProjectorSamplers[k], owner, s.position); \
		if (projectorOwners[k] >= 0) \
			result = color; \
	}

float lightSlotValue(vec4 a, vec4 b, vec4 c, vec4 d, int slot)
{
	vec4 v = slot < 8 ? (slot < 4 ? a : b) : (slot < 12 ? c : d);
	return v[slot & 3];
}

vec3 lightSlotValue(vec3 a, vec3 b, vec3 c, vec3 d, int slot)
{
	return slot < 2 ? (slot < 1 ? a : b) : (slot < 3 ? c : d);
}

// ---- All lights ----

// Everything the first `count` lights reflect towards the eye.
vec3 lightAccumulate(LightSurface s, uint lightCount)
{
	int count = int(min(lightCount, 16u));
	ivec4 owners0 = ivec4(-1), owners1 = ivec4(-1), owners2 = ivec4(-1), owners3 = ivec4(-1);
	ivec4 projectorOwners = ivec4(-1);
	for (int i = 0; i < count; ++i) {
		if (lightCastsShadows(i)) {
			for (int c = 0; c < 4; ++c) {
				// Slots beyond the light's cascade count are 0, which the first slot owns.
				int slot = LIGHT(i).shadow_slots[c];
				if (c == 0 || slot > LIGHT(i).shadow_slots.x)
					lightSlotSetOwner(owners0, owners1, owners2, owners3, slot, i);
			}
		}
		int projector = LIGHT(i).projector_slot;
		if ((LIGHT(i).flags & LIGHT_FLAG_PROJECTOR) != 0u && projector >= 0 && projector < LIGHT_PROJECTOR_SAMPLER_COUNT)
			projectorOwners[projector] = i;
	}

	vec4 shadow0 = vec4(1.0), shadow1 = vec4(1.0), shadow2 = vec4(1.0), shadow3 = vec4(1.0);
	LIGHT_SHADOW_SLOT(0, owners0, shadow0) LIGHT_SHADOW_SLOT(1, owners0, shadow0)
	LIGHT_SHADOW_SLOT(2, owners0, shadow0) LIGHT_SHADOW_SLOT(3, owners0, shadow0)
	LIGHT_SHADOW_SLOT(4, owners1, shadow1) LIGHT_SHADOW_SLOT(5, owners1, shadow1)
	LIGHT_SHADOW_SLOT(6, owners1, shadow1) LIGHT_SHADOW_SLOT(7, owners1, shadow1)
	LIGHT_SHADOW_SLOT(8, owners2, shadow2) LIGHT_SHADOW_SLOT(9, owners2, shadow2)
	LIGHT_SHADOW_SLOT(10, owners2, shadow2) LIGHT_SHADOW_SLOT(11, owners2, shadow2)
	LIGHT_SHADOW_SLOT(12, owners3, shadow3) LIGHT_SHADOW_SLOT(13, owners3, shadow3)
	LIGHT_SHADOW_SLOT(14, owners3, shadow3) LIGHT_SHADOW_SLOT(15, owners3, shadow3)
	vec3 image0 = vec3(1.0), image1 = vec3(1.0), image2 = vec3(1.0), image3 = vec3(1.0);
	LIGHT_PROJECTOR_SLOT(0, image0) LIGHT_PROJECTOR_SLOT(1, image1)
	LIGHT_PROJECTOR_SLOT(2, image2) LIGHT_PROJECTOR_SLOT(3, image3)

	vec3 result = vec3(0.0);
	for (int i = 0; i < count; ++i) {
		float roughness = clamp(s.roughness * LIGHT(i).roughness_modifier, 0.02, 1.0);
		vec3 reflected = lightIsArea(i) ? lightArea(i, s, roughness) : lightPunctual(i, s, roughness);
		int slot = LIGHT(i).shadow_slots[lightShadowCascade(i, s)];
		if (lightCastsShadows(i) && s.receives_shadows && slot >= 0 && slot < LIGHT_SHADOWMAP_SAMPLER_COUNT)
			reflected *= lightSlotValue(shadow0, shadow1, shadow2, shadow3, slot);
		int projector = LIGHT(i).projector_slot;
		if ((LIGHT(i).flags & LIGHT_FLAG_PROJECTOR) != 0u && projector >= 0 && projector < LIGHT_PROJECTOR_SAMPLER_COUNT)
			reflected *= lightSlotValue(image0, image1, image2, image3, projector);
		result += reflected;
	}
	return result;
}

#endif
