#version 460

// Ground-truth ambient occlusion: for each pixel, a few slices through the
// view vector at per-pixel rotated screen directions; along each slice the
// highest horizon on either side is searched in the depth pyramid (coarser
// levels for farther samples), and the cosine-weighted visible arc between
// the two horizons, around the normal projected into the slice, is
// integrated in closed form. The target holds the visibility: 1 for open
// surfaces and the background, towards 0 in creases.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform GTAOParamsBuffer {
	float radius;
	float reserved0;
	float reserved1;
	float reserved2;
} gtao;

uniform sampler2D sTextureDepthPyramid;
uniform usampler2D sNormalMaterial;

layout(r16f) writeonly uniform image2D imTarget;

#define GTAO_SLICES 2
#define GTAO_STEPS 2

const float kPi = 3.14159265;
const float kHalfPi = 1.57079633;
const float kRadiusMultiplier = 1.457;
const float kFalloffRange = 0.615;
// Samples closer than this many pixels would only find the pixel itself.
const float kTooClosePixels = 1.3;
const float kLastLevel = 4.0;

// Within about 1e-3 of acos over -1..1, without its cost.
float fastAcos(float x)
{
	float a = abs(x);
	float r = (-0.156583 * a + kHalfPi) * sqrt(1.0 - a);
	return x >= 0.0 ? r : kPi - r;
}

// View depth of a pyramid texel; 0 off the screen, which counts as no sample.
float pyramidDepth(ivec2 pixel, int level)
{
	ivec2 size = max(ivec2(deferred_params.size) >> level, ivec2(1));
	ivec2 texel = pixel >> level;
	float inside = float(all(greaterThanEqual(pixel, ivec2(0))) && all(lessThan(texel, size)));
	return texelFetch(sTextureDepthPyramid, clamp(texel, ivec2(0), size - 1), level).r * inside;
}

// Well-spread per-pixel values in 0..1.
float interleavedGradientNoise(vec2 p)
{
	return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715))));
}

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(pixel, ivec2(deferred_params.size))))
		return;
	uint word = texelFetch(sNormalMaterial, pixel, 0).r;
	if ((gbufferUnpackAttributes(word) & GBUFFER_ATTRIBUTE_NO_SURFACE) != 0u) {
		imageStore(imTarget, pixel, vec4(1.0));
		return;
	}

	vec2 center = vec2(pixel) + 0.5;
	float viewDepth = texelFetch(sTextureDepthPyramid, pixel, 0).r;
	vec3 position = deferredViewPosition(center, viewDepth);
	vec3 viewVec = normalize(-position);
	// The camera has no scale: the transpose of its rotation is the inverse.
	vec3 normal = normalize(transpose(mat3(deferred_params.inverse_view)) * gbufferUnpackNormal(word));

	float effectRadius = gtao.radius * kRadiusMultiplier;
	float falloffRange = kFalloffRange * effectRadius;
	float falloffFrom = effectRadius * (1.0 - kFalloffRange);
	float falloffMul = -1.0 / max(falloffRange, 1e-6);
	float falloffAdd = falloffFrom / max(falloffRange, 1e-6) + 1.0;
	// One view-space unit at this depth, in pixels.
	float pixelsPerUnit = deferred_params.size.y / (2.0 * deferred_params.view_ray.w * max(viewDepth, 1e-6));
	float screenRadius = effectRadius * pixelsPerUnit;
	if (screenRadius < kTooClosePixels) {
		imageStore(imTarget, pixel, vec4(1.0));
		return;
	}
	float minS = kTooClosePixels / screenRadius;

	float sliceNoise = interleavedGradientNoise(center);
	float stepNoise = interleavedGradientNoise(center + vec2(37.0, 17.0));
	// Slices evenly spread over half a turn, rotated per pixel: each next
	// direction is the previous one turned by pi / GTAO_SLICES.
	float phi = sliceNoise * kPi / float(GTAO_SLICES);
	vec2 omega = vec2(cos(phi), sin(phi));
	const vec2 turn = vec2(cos(kPi / float(GTAO_SLICES)), sin(kPi / float(GTAO_SLICES)));

	float visibility = 0.0;
	for (int slice = 0; slice < GTAO_SLICES; ++slice) {
		vec3 direction = vec3(omega, 0.0);
		vec3 orthoDirection = direction - dot(direction, viewVec) * viewVec;
		vec3 axis = normalize(cross(orthoDirection, viewVec));
		vec3 projectedNormal = normal - axis * dot(normal, axis);
		float projectedLength = length(projectedNormal);
		float signNormal = dot(orthoDirection, projectedNormal) >= 0.0 ? 1.0 : -1.0;
		float cosNormal = clamp(dot(projectedNormal, viewVec) / max(projectedLength, 1e-6), 0.0, 1.0);
		float n = signNormal * fastAcos(cosNormal);
		float sinN = sin(n);

		// The lowest horizons the hemisphere allows on the two sides:
		// cos(n + pi / 2) and cos(n - pi / 2).
		float lowCos0 = -sinN;
		float lowCos1 = sinN;
		float horizonCos0 = lowCos0;
		float horizonCos1 = lowCos1;
		for (int s = 0; s < GTAO_STEPS; ++s) {
			float t = (float(s) + stepNoise) / float(GTAO_STEPS);
			t = t * t + minS;  // samples gather near the pixel
			ivec2 offset = ivec2(round(omega * t * screenRadius));
			// Farther steps read coarser levels. The level is the same for
			// every pixel of a step: a per-pixel level costs a software
			// rasteriser a texture access per lane.
			const int level = min(s * 2, int(kLastLevel));
			float z0 = pyramidDepth(pixel + offset, level);
			float z1 = pyramidDepth(pixel - offset, level);
			vec3 delta0 = deferredViewPosition(center + vec2(offset), z0) - position;
			vec3 delta1 = deferredViewPosition(center - vec2(offset), z1) - position;
			float length0 = max(length(delta0), 1e-6);
			float length1 = max(length(delta1), 1e-6);
			// Far samples fade out; off-screen ones (depth 0) count for nothing.
			float weight0 = clamp(length0 * falloffMul + falloffAdd, 0.0, 1.0) * step(1e-6, z0);
			float weight1 = clamp(length1 * falloffMul + falloffAdd, 0.0, 1.0) * step(1e-6, z1);
			horizonCos0 = max(horizonCos0, mix(lowCos0, dot(delta0, viewVec) / length0, weight0));
			horizonCos1 = max(horizonCos1, mix(lowCos1, dot(delta1, viewVec) / length1, weight1));
		}

		float h0 = -fastAcos(horizonCos1);
		float h1 = fastAcos(horizonCos0);
		h0 = n + clamp(h0 - n, -kHalfPi, kHalfPi);
		h1 = n + clamp(h1 - n, -kHalfPi, kHalfPi);
		float arc0 = (cosNormal + 2.0 * h0 * sinN - cos(2.0 * h0 - n)) * 0.25;
		float arc1 = (cosNormal + 2.0 * h1 * sinN - cos(2.0 * h1 - n)) * 0.25;
		visibility += projectedLength * (arc0 + arc1);
		omega = vec2(omega.x * turn.x - omega.y * turn.y, omega.x * turn.y + omega.y * turn.x);
	}
	visibility /= float(GTAO_SLICES);
	imageStore(imTarget, pixel, vec4(clamp(visibility, 0.0, 1.0)));
}
