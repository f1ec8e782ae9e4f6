#version 460

// Volumetric fog: marches the view ray from the camera to the surface (or the
// trace range) through the voxel grids at the sampling mip, every "trace
// step" world units with a jitter per 2 x 2 quad: blue noise that changes
// every frame, moved by the noise offset. Occupied space scatters its light
// towards the eye and dims what lies behind. RGB: scattered light; alpha: how
// much of the background is scattered away. Last frame's fog, where this
// pixel's point was seen and has not been uncovered since, is blended in: on
// a still camera the frames' jitters average out.
//
// Neighbours share their marches: each pixel of a 2 x 2 quad takes every
// fourth step (its corner's), each sample standing for four steps of the
// same medium, and every pixel takes the mean of the marches of the 2 x 2
// window it opens (one pixel of each corner) where the surfaces agree. One
// jitter for the quad makes its four marches one evenly spaced march; the
// windows slide a pixel at a time, so no quad edges show. Every pixel sees
// every step for a quarter of the samples.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>
#include <shaders/deferred/voxel_tracing.glsl>
#include <shaders/include/frame_noise.glsl>

layout(local_size_x = 16, local_size_y = 16) in;

layout(std140) uniform VoxelFogParams {
	float smoothing_position;
	float smoothing_normal;
	float smoothing_color;
	float light_falloff;
	float occlusion_falloff;
	float trace_distance_scale;
	float trace_max_range;
	float reprojection_tolerance;
	float scattering;
	float sampling_mip;
	float trace_step;
	float reserved0;
	vec3 noise_offset;
	float reserved1;
} fog;

uniform sampler2D sTextureDepth;
uniform sampler2D sTextureDepthPrevious;
uniform sampler2D sTargetPrevious;

layout(rgba16f) writeonly uniform image2D imTarget;

float hash(vec3 p)
{
	p = fract(p * 0.3183099 + 0.1);
	p *= 17.0;
	return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}

// The share of last frame's fog in this frame's: its jitter averages over
// about 1 / (1 - weight) frames.
const float kHistoryWeight = 0.8;

// The quad's marches (scattered light, transmittance) and the view depths
// they ended on.
shared vec4 g_march[16][16];
shared float g_depth[16][16];

void main()
{
	ivec2 size = ivec2(deferred_params.size);
	ivec2 local = ivec2(gl_LocalInvocationID.xy);
	// Every thread reaches the barrier; a pixel past the image works on the
	// edge and stores nothing.
	ivec2 target = ivec2(gl_GlobalInvocationID.xy);
	ivec2 pixel = min(target, size - 1);
	float depth = texelFetch(sTextureDepth, pixel, 0).r;
	float range = fog.trace_max_range * fog.trace_distance_scale;
	float viewDepth = deferredIsBackground(depth) ? deferred_params.near_far.y : deferredViewDepth(depth, deferred_params.near_far);
	vec3 world = (deferred_params.inverse_view * vec4(deferredViewPosition(vec2(pixel) + 0.5, viewDepth), 1.0)).xyz;
	vec3 eye = deferred_params.camera_position;
	float length_ = min(distance(world, eye), range);
	vec3 direction = normalize(world - eye);

	VoxelGrid grid = voxelGrid();
	// "Trace Step" counts hundredths of a unit: its range, 10 to 500, marches
	// 0.1 to 5 units a step.
	float step_ = max(fog.trace_step * 0.01, grid.voxel);
	float jitter = fract(frameNoise(pixel >> 1).x + hash(fog.noise_offset));
	float lod = clamp(fog.sampling_mip, 0.0, VOXEL_MAX_LOD);
	float density = fog.scattering * 0.01 * step_ / grid.voxel;

	// Only the stretch of the ray inside the voxel box can scatter: the
	// march starts at the first step inside and ends where the ray leaves
	// the box (a software rasteriser runs a bundle of pixels until the last
	// of them ends, so steps outside would cost as much as steps inside).
	vec3 inverse = 1.0 / mix(direction, vec3(1e-12), equal(direction, vec3(0.0)));
	vec3 near = (grid.lo - eye) * inverse;
	vec3 far = (grid.lo + grid.extent - eye) * inverse;
	vec3 entries = min(near, far);
	vec3 exits = max(near, far);
	float enter = max(max(entries.x, entries.y), entries.z);
	float leave = min(min(exits.x, exits.y), exits.z);
	float end = min(length_, leave);
	// Clamped before the conversion: a ray that misses the box far away must
	// not overflow the integer.
	int first = int(clamp(ceil(enter / step_ - jitter), 0.0, 64.0));
	// This pixel's steps: those of its corner of the quad, modulo four.
	int corner = (local.x & 1) + 2 * (local.y & 1);
	first += (corner - first) & 3;

	vec3 scattered = vec3(0.0);
	float transmittance = 1.0;
	for (int i = first; i < 64; i += 4) {
		float t = (float(i) + jitter) * step_;
		if (t > end || transmittance < 0.01)
			break;
		vec3 uvw = (eye + direction * t - grid.lo) / grid.extent;
		vec4 s = textureLod(s_voxel_colors_filtered, uvw, lod);
		// Four steps through the same medium: each passes q of the light.
		float q = 1.0 - clamp(s.a * density, 0.0, 1.0);
		float q2 = q * q;
		scattered += transmittance * s.rgb * density * (1.0 + q) * (1.0 + q2);
		transmittance *= q2 * q2;
	}

	g_march[local.y][local.x] = vec4(scattered, transmittance);
	g_depth[local.y][local.x] = viewDepth;
	barrier();
	// The window leans back inside the group at its last row and column.
	ivec2 lean = ivec2(local.x == 15 ? -1 : 1, local.y == 15 ? -1 : 1);
	vec4 march = vec4(0.0);
	float count = 0.0;
	for (int k = 0; k < 4; ++k) {
		ivec2 other = local + lean * ivec2(k & 1, k >> 1);
		// Rays to the same surface (depths within 5%), or both to the background.
		float w = abs(g_depth[other.y][other.x] - viewDepth) <= 0.05 * viewDepth ? 1.0 : 0.0;
		march += g_march[other.y][other.x] * w;
		count += w;
	}
	march /= count;
	vec4 result = vec4(march.rgb, 1.0 - march.a);

	// Last frame's fog where this pixel's point was seen: on the screen, and
	// last frame's depth there within 5% of the point's (not uncovered since).
	// No clamp to this frame's marches: a few bright samples make them skewed,
	// and their mean over frames often lies outside their range.
	vec4 clip = deferred_params.projection * (deferred_params.previous_view * vec4(world, 1.0));
	vec2 previousUV = clip.w > 0.0 ? clip.xy / clip.w * 0.5 + 0.5 : vec2(-1.0);
	float previousDepth = textureLod(sTextureDepthPrevious, previousUV, 0.0).r;
	float previousViewDepth =
	    deferredIsBackground(previousDepth) ? deferred_params.near_far.y : deferredViewDepth(previousDepth, deferred_params.near_far);
	// (1, 1, 1, 1) is what the target holds while the fog is off: no history.
	vec4 history = textureLod(sTargetPrevious, previousUV, 0.0);
	bool valid = all(greaterThanEqual(previousUV, vec2(0.0))) && all(lessThanEqual(previousUV, vec2(1.0))) &&
	             abs(previousViewDepth - clip.w) <= 0.05 * clip.w && any(notEqual(history, vec4(1.0)));
	if (valid)
		result = mix(result, history, kHistoryWeight);
	if (all(lessThan(target, size)))
		imageStore(imTarget, target, result);
}
