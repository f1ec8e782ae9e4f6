#version 460

// Ground-truth ambient occlusion: for each pixel, slices through the view
// vector at rotated screen directions; along each slice the highest horizon
// on either side is searched in the depth pyramid (coarser levels for
// farther samples), and the cosine-weighted visible arc between the two
// horizons, around the normal projected into the slice, is integrated in
// closed form. The target holds the visibility: 1 for open surfaces and the
// background, towards 0 in creases.
//
// Each pixel traces one slice. The sixteen pixels of every 4 x 4 window
// trace slices a sixteenth of the half turn apart, each jittered within its
// sixteenth, and every pixel takes the mean of its window's slices where
// their surfaces agree, so it sees sixteen directions for one slice's
// sampling. The jitter of the directions and of the steps is blue noise that
// changes every frame, and so does the placement of the groups' 8 x 8 tiles
// on the image (a window cannot reach past its tile): the composite's
// temporal resolve averages the estimates of many frames, where a fixed
// pattern would stay on the screen.
// The arithmetic avoids the costly angle functions: one fast arccosine per
// horizon, short series for the slice direction, and the cosine of the arc's
// closed form from the horizon's cosine and sine (a software rasteriser runs
// every lane through every branch).

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>
#include <shaders/include/frame_noise.glsl>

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

// Each pixel's visibility along its slice and its view depth (0 where there
// is no surface), as two halves of a word, for the windows it belongs to: a
// software rasteriser reads shared memory lane by lane, one word at a time.
shared uint g_share[64];

const float kPi = 3.14159265;
const float kHalfPi = 1.57079633;
const float kSixteenthTurn = 0.19634954;
const float kRadiusMultiplier = 1.457;
const float kFalloffRange = 0.615;
// Samples closer than this many pixels would only find the pixel itself.
const float kTooClosePixels = 1.3;
// The far step's pyramid level.
const int kFarLevel = 2;
// A window shares only over one surface: depths within this fraction and
// normals within about 25 degrees.
const float kShareDepthTolerance = 0.05;
const float kShareNormalCos = 0.9;

// Within about 1e-3 of acos over -1..1, without its cost.
float fastAcos(float x)
{
	float a = abs(x);
	float r = (-0.156583 * a + kHalfPi) * sqrt(1.0 - a);
	return x >= 0.0 ? r : kPi - r;
}

// (cos a, sin a) for a in 0..pi/2 from short series (within 2e-4), cheaper
// than the general functions' range reduction.
vec2 quarterTurnDirection(float a)
{
	float a2 = a * a;
	float c = 1.0 + a2 * (-0.5 + a2 * (1.0 / 24.0 - a2 * (1.0 / 720.0)));
	float s = a * (1.0 + a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0 - a2 * (1.0 / 5040.0))));
	return vec2(c, s);
}

// This frame's offset of the tiles: each coordinate runs through 0..7 every
// eight frames, the pairs through all 64 every 64.
ivec2 tileShift()
{
	uint frame = globals.frame_counter;
	return ivec2(int((frame * 3u) & 7u), int((frame * 5u + (frame >> 3u)) & 7u));
}

// View depth of a pyramid texel at `level`, whose last texel is `last`; off
// the screen the nearest edge texel stands in.
float pyramidDepth(ivec2 pixel, int level, ivec2 last)
{
	return texelFetch(sTextureDepthPyramid, clamp(pixel >> level, ivec2(0), last), level).r;
}

// Visible arc on one side of the normal, the horizon at angle h with
// cos h = c and sin h = s, n the normal's angle in the slice:
// (cos n + 2 h sin n - cos(2 h - n)) / 4.
float arc(float h, float c, float s, float cosN, float sinN)
{
	float cos2hn = (2.0 * c * c - 1.0) * cosN + 2.0 * s * c * sinN;
	return (cosN + 2.0 * h * sinN - cos2hn) * 0.25;
}

// A slice's samples: view-space points two steps out on either side of the
// pixel, a along the direction and b against it.
struct Slice {
	vec3 a0, a1, b0, b1;
};

Slice sliceSamples(ivec2 pixel, vec2 omega, float stepNoise, float minS, float screenRadius)
{
	Slice slice;
	// The view ray through the pixel's centre, and its change a pixel.
	vec2 centerRay = ((vec2(pixel) + 0.5) * deferred_params.inverse_size * 2.0 - 1.0) * deferred_params.view_ray.zw;
	vec2 pixelRay = 2.0 * deferred_params.inverse_size * deferred_params.view_ray.zw;
	ivec2 last0 = ivec2(deferred_params.size) - 1;
	ivec2 lastFar = max(ivec2(deferred_params.size) >> kFarLevel, ivec2(1)) - 1;
	// Samples gather near the pixel: t = ((step + noise) / steps)^2 + minS.
	// The far step reads a coarser level. The level is the same for every
	// pixel of a step: a per-pixel level costs a software rasteriser a
	// texture access per lane.
	float t0 = stepNoise * 0.5;
	float t1 = (1.0 + stepNoise) * 0.5;
	ivec2 o0 = ivec2(round(omega * ((t0 * t0 + minS) * screenRadius)));
	ivec2 o1 = ivec2(round(omega * ((t1 * t1 + minS) * screenRadius)));
	vec2 r0 = vec2(o0) * pixelRay;
	vec2 r1 = vec2(o1) * pixelRay;
	slice.a0 = vec3(centerRay + r0, 1.0) * pyramidDepth(pixel + o0, 0, last0);
	slice.b0 = vec3(centerRay - r0, 1.0) * pyramidDepth(pixel - o0, 0, last0);
	slice.a1 = vec3(centerRay + r1, 1.0) * pyramidDepth(pixel + o1, kFarLevel, lastFar);
	slice.b1 = vec3(centerRay - r1, 1.0) * pyramidDepth(pixel - o1, kFarLevel, lastFar);
	return slice;
}

// Visibility of a pixel along one slice in screen direction `direction2`.
// Not clamped: one slice's estimate may pass 1, the mean of many does not.
float sliceVisibility(vec3 position, vec3 viewVec, vec3 normal, vec2 direction2, Slice slice, float falloffMul,
                      float falloffAdd)
{
	vec3 direction = vec3(direction2, 0.0);
	vec3 orthoDirection = direction - dot(direction, viewVec) * viewVec;
	vec3 axis = cross(direction, viewVec);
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
	vec3 d0 = slice.a0 - position;
	vec3 d1 = slice.a1 - position;
	vec3 d2 = slice.b0 - position;
	vec3 d3 = slice.b1 - position;
	vec4 squared = max(vec4(dot(d0, d0), dot(d1, d1), dot(d2, d2), dot(d3, d3)), vec4(1e-12));
	vec4 inverse = inversesqrt(squared);
	vec4 weight = clamp(squared * inverse * falloffMul + falloffAdd, 0.0, 1.0);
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

void main()
{
	// Every thread reaches the barrier; stores outside the image are ignored.
	// The tiles move by a different offset every frame, those cut off at the
	// image's start wrapping round to its end, so that every pixel takes
	// every place in a tile in turn and the windows' edges, where a window
	// leans back inside its tile, average out over the frames.
	ivec2 thread = ivec2(gl_GlobalInvocationID.xy);
	ivec2 local = ivec2(gl_LocalInvocationID.xy);
	ivec2 shift = tileShift();
	bvec2 wrapped = lessThan(thread, shift);
	ivec2 pixel = thread - shift + ivec2(wrapped) * ivec2(gl_NumWorkGroups.xy) * 8;
	// Threads past the image's edge read its last texel and count as no
	// surface, so no partner shares with them.
	ivec2 size = ivec2(deferred_params.size);
	ivec2 texel = min(pixel, size - 1);
	uint word = texelFetch(sNormalMaterial, texel, 0).r;
	bool surface = (gbufferUnpackAttributes(word) & GBUFFER_ATTRIBUTE_NO_SURFACE) == 0u && pixel == texel;

	vec2 center = vec2(pixel) + 0.5;
	float viewDepth = texelFetch(sTextureDepthPyramid, texel, 0).r;
	vec3 position = deferredViewPosition(center, viewDepth);
	vec3 viewVec = -position * inversesqrt(max(dot(position, position), 1e-12));
	// The camera has no scale: the transpose of its rotation is the inverse.
	vec3 normal = transpose(mat3(deferred_params.inverse_view)) * gbufferUnpackNormal(word);

	// Full weight up to (1 - range) x radius, none past the radius.
	float effectRadius = gtao.radius * kRadiusMultiplier;
	float falloffMul = -1.0 / max(kFalloffRange * effectRadius, 1e-6);
	const float falloffAdd = (1.0 - kFalloffRange) / kFalloffRange + 1.0;
	// One view-space unit at this depth, in pixels.
	float pixelsPerUnit = deferred_params.size.y / (2.0 * deferred_params.view_ray.w * max(viewDepth, 1e-6));
	float screenRadius = effectRadius * pixelsPerUnit;
	float minS = kTooClosePixels / max(screenRadius, 1e-6);

	// The slice of this pixel's place in the 4 x 4 pattern: sixteen sectors of
	// the half turn, the direction jittered within its sector. Every 4 x 4
	// window holds all sixteen, so the window's mean covers the half turn
	// evenly: its mean over an open plane is 1, where single slices pass 1
	// and clamping them would darken it.
	// The pattern follows the tiles, so that a window cut short by an edge
	// of its surface does not miss the same sectors every frame.
	vec2 noise = frameNoise(pixel).xy;
	int sector = (((thread.x ^ thread.y) & 1) << 3 | (thread.y & 1) << 2 | ((thread.x ^ thread.y) & 2) | (thread.y >> 1) & 1);
	vec2 omega = quarterTurnDirection((float(sector & 7) + noise.x) * kSixteenthTurn);
	omega = sector >= 8 ? vec2(-omega.y, omega.x) : omega;
	Slice slice = sliceSamples(pixel, omega, noise.y, minS, screenRadius);
	float visibility = sliceVisibility(position, viewVec, normal, omega, slice, falloffMul, falloffAdd);
	// The background, and samples that would only find the pixel itself,
	// are open.
	visibility = surface && screenRadius >= kTooClosePixels ? visibility : 1.0;

	g_share[local.y * 8 + local.x] = packHalf2x16(vec2(visibility, surface ? viewDepth : 0.0));
	barrier();
	// The window: from one pixel before to two after, leaning back inside
	// the group at its edges. A pixel shares only with those on its own
	// plane: their depth within a few percent of the plane's at their place
	// (the depth's change a pixel along the plane, from the normal); and not
	// across the seam where a tile wraps round the image.
	vec2 pixelRay = 2.0 * deferred_params.inverse_size * deferred_params.view_ray.zw;
	float facing = dot(normal, position);
	vec2 gradient = -viewDepth * normal.xy * pixelRay * viewDepth / (abs(facing) > 1e-6 ? facing : 1e-6);
	ivec2 first = clamp(local - 1, ivec2(0), ivec2(4));
	float tolerance = kShareDepthTolerance * viewDepth;
	float sum = 0.0;
	float count = 0.0;
	for (int k = 0; k < 16; ++k) {
		ivec2 other = first + ivec2(k & 3, k >> 2);
		vec2 o = unpackHalf2x16(g_share[other.y * 8 + other.x]);
		bool sameSide = lessThan(thread + other - local, shift) == wrapped;
		float w = sameSide && abs(o.y - viewDepth - dot(gradient, vec2(other - local))) <= tolerance ? 1.0 : 0.0;
		sum += o.x * w;
		count += w;
	}
	sum = surface && count > 0.0 ? sum / count : visibility;
	imageStore(imTarget, pixel, vec4(clamp(sum, 0.0, 1.0)));
}
