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
// the per-light reads uniform, and llvmpipe's compiler, which crashes on a
// sampler array indexed by anything else (a value from a buffer, a loop's
// index) in a program that also samples a cube map, is served too.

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

// A directional, point or spot light, before shadows and images. The kinds
// differ only in the direction and the falloff: one BRDF evaluation serves
// them all (a software rasteriser would run both sides of a branch).
vec3 lightPunctual(int i, LightSurface s, float roughness)
{
	vec3 color = LIGHT(i).color.rgb * (LIGHT_PI * LIGHT(i).intensity);
	bool directional = (LIGHT(i).flags & LIGHT_FLAG_DIRECTIONAL) != 0u;
	vec3 toLight = LIGHT(i).position.xyz - s.position;
	float distance = length(toLight);
	vec3 l = directional ? -normalize(LIGHT(i).direction.xyz) : toLight / max(distance, 1e-4);
	float attenuation = directional ? 1.0 : lightDistanceFalloff(distance, LIGHT(i).far_plane) * lightConeFalloff(i, -l);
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
	// The tables are read linearly without mip levels: level 0, as an
	// implicit level of detail would give, without its derivatives.
	vec4 t1 = textureLod(s_LTC1, uv, 0.0);
	vec4 t2 = textureLod(s_LTC2, uv, 0.0);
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
// Sampler arrays are indexed with constants only. Each light works out, in the
// loop over lights, which slot it reads at this point and where; the lookup
// is then routed by selects to that slot's constant-index code, which does
// nothing but the one texture read. A software rasteriser runs every slot's
// code whatever the branches say, so that code must stay small, and every
// per-light read uses the loop's own index (a uniform one).

// The cascade of the light's shadow map that covers the surface point. Slots
// of cascades beyond the light's count are 0: those cascades are never taken.
int lightShadowCascade(int i, LightSurface s)
{
	int cascade = 0;
	if ((LIGHT(i).flags & LIGHT_FLAG_DIRECTIONAL) != 0u) {
		for (int c = 1; c < 4; ++c) {
			float split = LIGHT(i).cascade_splits[c - 1];
			bool made = LIGHT(i).shadow_slots[c] > LIGHT(i).shadow_slots.x && LIGHT(i).view_cascades[c][3][3] != 0.0;
			if (split > 0.0 && s.view_depth > split && made)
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

// Where light i's shadow comparison happens through one cascade of size
// `size`: (x, y) the gather's texel position, z the reference depth, w 1 when
// the point lies inside the cascade (0: unshadowed). The point is moved off
// the surface by about a texel, more on slopes.
vec4 lightShadowLookup(int i, int cascade, LightSurface s, vec2 size)
{
	mat4 toClip = LIGHT(i).view_cascades[cascade];
	vec4 clip = toClip * vec4(s.position, 1.0);
	float texelWorld = 2.0 * max(clip.w, 0.0) / max(abs(LIGHT(i).cascades[cascade][0][0]) * size.x, 1e-6);
	vec3 l = (LIGHT(i).flags & LIGHT_FLAG_DIRECTIONAL) != 0u ? -normalize(LIGHT(i).direction.xyz)
	                                                         : normalize(LIGHT(i).position.xyz - s.position);
	float slope = 1.0 - lightSaturate(dot(s.normal, l));
	clip += toClip * vec4(s.normal * (texelWorld * (0.5 + 1.5 * slope)), 0.0);
	vec3 ndc = clip.xyz / clip.w;
	vec2 uv = ndc.xy * 0.5 + 0.5;
	bool inside = clip.w > 0.0 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0))) &&
	              ndc.z <= 1.0;
	return vec4(uv * size - 0.5, ndc.z - 1e-4 - s.shadow_bias, inside ? 1.0 : 0.0);
}

// Unshadowed share at a prepared lookup: a 2 x 2 bilinear comparison filter
// (one gather). The comparison answers 1 where the point lies at or behind
// the nearest occluder.
float lightShadowFiltered(sampler2DShadow map, vec4 lookup)
{
	vec2 size = vec2(textureSize(map, 0));
	vec2 f = fract(lookup.xy);
	vec4 shadowed = textureGather(map, (floor(lookup.xy) + 1.0) / size, lookup.z);
	float lit = 1.0 - mix(mix(shadowed.w, shadowed.z, f.x), mix(shadowed.x, shadowed.y, f.x), f.y);
	return lookup.w > 0.0 ? lit : 1.0;
}

// The projector's uv through light i's first cascade; z 1 inside the image
// (outside it the light is black).
vec3 lightProjectorLookup(int i, vec3 position)
{
	vec4 clip = LIGHT(i).view_cascades[0] * vec4(position, 1.0);
	vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
	bool inside = clip.w > 0.0 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
	return vec3(uv, inside ? 1.0 : 0.0);
}

vec3 lightProjectorImage(sampler2D image, vec3 lookup)
{
	return lookup.z > 0.0 ? textureLod(image, lookup.xy, 0.0).rgb : vec3(0.0);
}

#define LIGHT_SHADOW_SIZE(k) vec2(textureSize(LightShadowmapCmpSamplers[k], 0))

float lightSlotValue(vec4 a, vec4 b, vec4 c, vec4 d, int slot)
{
	vec4 v = slot < 8 ? (slot < 4 ? a : b) : (slot < 12 ? c : d);
	return v[slot & 3];
}

vec3 lightSlotValue(vec3 a, vec3 b, vec3 c, vec3 d, int slot)
{
	return slot < 2 ? (slot < 1 ? a : b) : (slot < 3 ? c : d);
}

// The map size of slot `slot` (0..15) among the sixteen.
vec2 lightShadowSize(int slot)
{
	vec2 size = vec2(1.0);
	// Constant indices: an array of samplers is indexed by constants only.
#define LIGHT_SIZE_OF(k) if (slot == k) size = LIGHT_SHADOW_SIZE(k);
	LIGHT_SIZE_OF(0) LIGHT_SIZE_OF(1) LIGHT_SIZE_OF(2) LIGHT_SIZE_OF(3) LIGHT_SIZE_OF(4) LIGHT_SIZE_OF(5)
	LIGHT_SIZE_OF(6) LIGHT_SIZE_OF(7) LIGHT_SIZE_OF(8) LIGHT_SIZE_OF(9) LIGHT_SIZE_OF(10) LIGHT_SIZE_OF(11)
	LIGHT_SIZE_OF(12) LIGHT_SIZE_OF(13) LIGHT_SIZE_OF(14) LIGHT_SIZE_OF(15)
#undef LIGHT_SIZE_OF
	return size;
}

// The shadow slot light i reads at this point through `cascade`, -1 for none.
int lightShadowSlot(int i, LightSurface s, int cascade)
{
	if (!lightCastsShadows(i) || !s.receives_shadows)
		return -1;
	int slot = LIGHT(i).shadow_slots[cascade];
	return slot >= 0 && slot < LIGHT_SHADOWMAP_SAMPLER_COUNT ? slot : -1;
}

// The projector slot light i reads, -1 for none.
int lightProjectorSlot(int i)
{
	int projector = LIGHT(i).projector_slot;
	bool has = (LIGHT(i).flags & LIGHT_FLAG_PROJECTOR) != 0u && projector >= 0 &&
	           projector < LIGHT_PROJECTOR_SAMPLER_COUNT;
	return has ? projector : -1;
}

#define LIGHT_ROUTE(k, lookup, slot, target) target = (slot) == (k) ? (lookup) : target;
#define LIGHT_SHADOW_READ(k, lookup, result) \
	result[k & 3] = lookup.w > 0.0 ? lightShadowFiltered(LightShadowmapCmpSamplers[k], lookup) : 1.0;
#define LIGHT_PROJECTOR_IMAGE(k, lookup) lightProjectorImage(LightProjectorSamplers[k], lookup)

// ---- All lights ----
// A software rasteriser runs every statement of a program, masked or not, so
// each kind of work sits in a loop over the lights that need it, and a frame
// pays for the lights it has. Each loop tests its end after its body (a loop
// that tests first runs its body once more, masked); when no light needs the
// work, its guarding `if` masks the one body that still runs.

bool lightHasSlots(int i)
{
	return lightCastsShadows(i) || lightProjectorSlot(i) >= 0;
}

// The first light from `i` on (at most `count`) that reads a shadow or a
// projector slot, is an area light, or is not.
int lightNextWithSlots(int i, int count)
{
	while (i < count && !lightHasSlots(i))
		++i;
	return i;
}

int lightNextArea(int i, int count)
{
	while (i < count && !lightIsArea(i))
		++i;
	return i;
}

int lightNextPunctual(int i, int count)
{
	while (i < count && lightIsArea(i))
		++i;
	return i;
}

// Light i's share after its shadow and its projector image.
vec3 lightOccluded(int i, vec3 reflected, int slot, vec4 shadow0, vec4 shadow1, vec4 shadow2, vec4 shadow3, vec3 image0,
                   vec3 image1, vec3 image2, vec3 image3)
{
	if (slot >= 0)
		reflected *= lightSlotValue(shadow0, shadow1, shadow2, shadow3, slot);
	int projector = lightProjectorSlot(i);
	if (projector >= 0)
		reflected *= lightSlotValue(image0, image1, image2, image3, projector) * LIGHT(i).projector_intensity;
	return reflected;
}

// Everything the first `count` lights reflect towards the eye.
vec3 lightAccumulate(LightSurface s, uint lightCount)
{
	int count = int(min(lightCount, 16u));

	// Each slot's lookup; w stays 0 (unshadowed) for slots nobody reads here.
	vec4 l0 = vec4(0.0), l1 = vec4(0.0), l2 = vec4(0.0), l3 = vec4(0.0), l4 = vec4(0.0), l5 = vec4(0.0),
	     l6 = vec4(0.0), l7 = vec4(0.0), l8 = vec4(0.0), l9 = vec4(0.0), l10 = vec4(0.0), l11 = vec4(0.0),
	     l12 = vec4(0.0), l13 = vec4(0.0), l14 = vec4(0.0), l15 = vec4(0.0);
	vec3 p0 = vec3(0.0), p1 = vec3(0.0), p2 = vec3(0.0), p3 = vec3(0.0);
	// Each light's shadow slot at this point, worked out once.
	int slots[16] = int[16](-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
	int i = lightNextWithSlots(0, count);
	if (i < count) {
		do {
			// i < count here; the index is clamped for the masked body alone.
			int k = min(i, 15);
			int cascade = lightShadowCascade(k, s);
			int slot = lightShadowSlot(k, s, cascade);
			slots[k] = slot;
			vec4 lookup = lightShadowLookup(k, cascade, s, lightShadowSize(max(slot, 0)));
			LIGHT_ROUTE(0, lookup, slot, l0) LIGHT_ROUTE(1, lookup, slot, l1) LIGHT_ROUTE(2, lookup, slot, l2)
			LIGHT_ROUTE(3, lookup, slot, l3) LIGHT_ROUTE(4, lookup, slot, l4) LIGHT_ROUTE(5, lookup, slot, l5)
			LIGHT_ROUTE(6, lookup, slot, l6) LIGHT_ROUTE(7, lookup, slot, l7) LIGHT_ROUTE(8, lookup, slot, l8)
			LIGHT_ROUTE(9, lookup, slot, l9) LIGHT_ROUTE(10, lookup, slot, l10) LIGHT_ROUTE(11, lookup, slot, l11)
			LIGHT_ROUTE(12, lookup, slot, l12) LIGHT_ROUTE(13, lookup, slot, l13) LIGHT_ROUTE(14, lookup, slot, l14)
			LIGHT_ROUTE(15, lookup, slot, l15)
			int projector = lightProjectorSlot(k);
			vec3 image = lightProjectorLookup(k, s.position);
			LIGHT_ROUTE(0, image, projector, p0) LIGHT_ROUTE(1, image, projector, p1)
			LIGHT_ROUTE(2, image, projector, p2) LIGHT_ROUTE(3, image, projector, p3)
			i = lightNextWithSlots(i + 1, count);
		} while (i < count);
	}

	vec4 shadow0 = vec4(1.0), shadow1 = vec4(1.0), shadow2 = vec4(1.0), shadow3 = vec4(1.0);
	LIGHT_SHADOW_READ(0, l0, shadow0) LIGHT_SHADOW_READ(1, l1, shadow0)
	LIGHT_SHADOW_READ(2, l2, shadow0) LIGHT_SHADOW_READ(3, l3, shadow0)
	LIGHT_SHADOW_READ(4, l4, shadow1) LIGHT_SHADOW_READ(5, l5, shadow1)
	LIGHT_SHADOW_READ(6, l6, shadow1) LIGHT_SHADOW_READ(7, l7, shadow1)
	LIGHT_SHADOW_READ(8, l8, shadow2) LIGHT_SHADOW_READ(9, l9, shadow2)
	LIGHT_SHADOW_READ(10, l10, shadow2) LIGHT_SHADOW_READ(11, l11, shadow2)
	LIGHT_SHADOW_READ(12, l12, shadow3) LIGHT_SHADOW_READ(13, l13, shadow3)
	LIGHT_SHADOW_READ(14, l14, shadow3) LIGHT_SHADOW_READ(15, l15, shadow3)
	vec3 image0 = LIGHT_PROJECTOR_IMAGE(0, p0);
	vec3 image1 = LIGHT_PROJECTOR_IMAGE(1, p1);
	vec3 image2 = LIGHT_PROJECTOR_IMAGE(2, p2);
	vec3 image3 = LIGHT_PROJECTOR_IMAGE(3, p3);

	vec3 result = vec3(0.0);
	i = lightNextPunctual(0, count);
	if (i < count) {
		do {
			int k = min(i, 15);
			float roughness = clamp(s.roughness * LIGHT(k).roughness_modifier, 0.02, 1.0);
			result += lightOccluded(k, lightPunctual(k, s, roughness), slots[k], shadow0, shadow1, shadow2, shadow3,
			                        image0, image1, image2, image3);
			i = lightNextPunctual(i + 1, count);
		} while (i < count);
	}
	i = lightNextArea(0, count);
	if (i < count) {
		do {
			int k = min(i, 15);
			float roughness = clamp(s.roughness * LIGHT(k).roughness_modifier, 0.02, 1.0);
			result += lightOccluded(k, lightArea(k, s, roughness), slots[k], shadow0, shadow1, shadow2, shadow3, image0,
			                        image1, image2, image3);
			i = lightNextArea(i + 1, count);
		} while (i < count);
	}
	return result;
}

#endif
