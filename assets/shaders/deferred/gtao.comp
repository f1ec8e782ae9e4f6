#version 460

// Ground-truth ambient occlusion: for each pixel, a few slices through the
// view vector at rotated screen directions; along each slice the highest
// horizon on either side is searched in the depth pyramid (coarser levels
// for farther samples), and the cosine-weighted visible arc between the two
// horizons, around the normal projected into the slice, is integrated in
// closed form. The target holds the visibility: 1 for open surfaces and the
// background, towards 0 in creases.
//
// The arithmetic avoids the costly angle functions: one fast arccosine per
// horizon, and the cosine of the arc's closed form from the horizon's cosine
// and sine (a software rasteriser runs every lane through all of it).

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


const float kPi = 3.14159265;
const float kHalfPi = 1.57079633;
const float kRadiusMultiplier = 1.457;
const float kFalloffRange = 0.615;
// Samples closer than this many pixels would only find the pixel itself.
const float kTooClosePixels = 1.3;
const int kLastLevel = 4;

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

// Well-spread values in 0..1.
float interleavedGradientNoise(vec2 p)
{
	return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715))));
}

// Visible arc on one side of the normal, the horizon at angle h with
// cos h = c and sin h = s, n the normal's angle in the slice:
// (cos n + 2 h sin n - cos(2 h - n)) / 4.
float arc(float h, float c, float s, float cosN, float sinN)
{
	float cos2hn = (2.0 * c * c - 1.0) * cosN + 2.0 * s * c * sinN;
	return (cosN + 2.0 * h * sinN - cos2hn) * 0.25;
}

// Visibility of a pixel along one slice, from the two steps on
// either side (a0, a1 along the direction, b0, b1 against it) and whether
// each sample landed on the screen (valid: a0, a1, b0, b1).
float sliceVisibility(vec3 position, vec3 viewVec, vec3 normal, vec2 direction2, vec3 a0, vec3 a1, vec3 b0,
                      vec3 b1, vec4 valid, float falloffMul, float falloffAdd)
{
	vec3 direction = vec3(direction2, 0.0);
	vec3 orthoDirection = direction - dot(direction, viewVec) * viewVec;
	vec3 axis = cross(orthoDirection, viewVec);
	axis *= inversesqrt(max(dot(axis, axis), 1e-12));
	vec3 projectedNormal = normal - axis * dot(normal, axis);
	float projectedLength = sqrt(dot(projectedNormal, projectedNormal));
	float signNormal = dot(orthoDirection, projectedNormal) >= 0.0 ? 1.0 : -1.0;
	float cosN = clamp(dot(projectedNormal, viewVec) / max(projectedLength, 1e-6), 0.0, 1.0);
	float sinN = signNormal * sqrt(1.0 - cosN * cosN);

	// The four samples at once: their distances, fading out far away, and
	// the cosines of their elevations, down to the lowest horizons the
	// hemisphere allows on each side, cos(n + pi / 2) and cos(n - pi / 2),
	// and up to 1 (rounding can pass it, and the arccosine must not see it).
	vec3 d0 = a0 - position;
	vec3 d1 = a1 - position;
	vec3 d2 = b0 - position;
	vec3 d3 = b1 - position;
	vec4 squared = max(vec4(dot(d0, d0), dot(d1, d1), dot(d2, d2), dot(d3, d3)), vec4(1e-12));
	vec4 inverse = inversesqrt(squared);
	vec4 weight = clamp(squared * inverse * falloffMul + falloffAdd, 0.0, 1.0) * valid;
	vec4 elevation = vec4(dot(d0, viewVec), dot(d1, viewVec), dot(d2, viewVec), dot(d3, viewVec)) * inverse;
	vec4 low = vec4(-sinN, -sinN, sinN, sinN);
	vec4 horizons = clamp(mix(low, elevation, weight), low, vec4(1.0));
	float horizonCos0 = max(horizons.x, horizons.y);
	float horizonCos1 = max(horizons.z, horizons.w);

	// Horizon angles h0 = -acos(horizonCos1) and h1 = acos(horizonCos0);
	// each stays within a quarter turn of n, as the lowest horizons bound
	// them.
	float s0 = -sqrt(max(1.0 - horizonCos1 * horizonCos1, 0.0));
	float s1 = sqrt(max(1.0 - horizonCos0 * horizonCos0, 0.0));
	float arc0 = arc(-fastAcos(horizonCos1), horizonCos1, s0, cosN, sinN);
	float arc1 = arc(fastAcos(horizonCos0), horizonCos0, s1, cosN, sinN);
	return projectedLength * (arc0 + arc1);
}

// A slice's samples: view-space points two steps out on either side of the
// pixel.
struct Slice {
	vec2 direction;
	vec3 a0, a1, b0, b1;
	vec4 valid;
};

Slice sliceSamples(ivec2 pixel, vec2 omega, float stepNoise, float minS, float screenRadius)
{
	Slice slice;
	slice.direction = omega;
	vec2 center = vec2(pixel) + 0.5;
	// Samples gather near the pixel: t = ((step + noise) / steps)^2 + minS.
	// Farther steps read coarser levels. The level is the same for every
	// pixel of a step: a per-pixel level costs a software rasteriser a
	// texture access per lane.
	float t0 = stepNoise * 0.5;
	float t1 = (1.0 + stepNoise) * 0.5;
	ivec2 o0 = ivec2(round(omega * ((t0 * t0 + minS) * screenRadius)));
	ivec2 o1 = ivec2(round(omega * ((t1 * t1 + minS) * screenRadius)));
	float za0 = pyramidDepth(pixel + o0, 0);
	float zb0 = pyramidDepth(pixel - o0, 0);
	float za1 = pyramidDepth(pixel + o1, min(2, kLastLevel));
	float zb1 = pyramidDepth(pixel - o1, min(2, kLastLevel));
	slice.a0 = deferredViewPosition(center + vec2(o0), za0);
	slice.b0 = deferredViewPosition(center - vec2(o0), zb0);
	slice.a1 = deferredViewPosition(center + vec2(o1), za1);
	slice.b1 = deferredViewPosition(center - vec2(o1), zb1);
	// Off-screen samples (depth 0) count for nothing.
	slice.valid = step(vec4(1e-6), vec4(za0, za1, zb0, zb1));
	return slice;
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
	vec3 viewVec = -position * inversesqrt(max(dot(position, position), 1e-12));
	// The camera has no scale: the transpose of its rotation is the inverse.
	vec3 normal = transpose(mat3(deferred_params.inverse_view)) * gbufferUnpackNormal(word);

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
	// Two slices a quarter turn apart, rotated per pixel.
	float phi = sliceNoise * kHalfPi;
	vec2 omega = vec2(cos(phi), sin(phi));
	Slice first = sliceSamples(pixel, omega, stepNoise, minS, screenRadius);
	Slice second = sliceSamples(pixel, vec2(-omega.y, omega.x), stepNoise, minS, screenRadius);
	float visibility = sliceVisibility(position, viewVec, normal, first.direction, first.a0, first.a1, first.b0,
	                                   first.b1, first.valid, falloffMul, falloffAdd) +
	                   sliceVisibility(position, viewVec, normal, second.direction, second.a0, second.a1, second.b0,
	                                   second.b1, second.valid, falloffMul, falloffAdd);
	imageStore(imTarget, pixel, vec4(clamp(visibility * 0.5, 0.0, 1.0)));
}
