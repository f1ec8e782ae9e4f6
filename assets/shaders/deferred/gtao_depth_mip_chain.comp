#version 460

// The ambient occlusion's depth pyramid: view-space depth at level 0 and four
// filtered levels, all from one dispatch. A group of 8 x 8 threads covers a
// 16 x 16 tile of level 0 (2 x 2 texels a thread) and the matching 8 x 8,
// 4 x 4, 2 x 2 and 1 x 1 tiles of levels 1 to 4, passed on through shared
// memory. Each coarser texel is a weighted mean of its four children that
// leans towards the nearest one, so thin near occluders survive the
// downsampling while far background does not bleed into them.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform GTAOGenerateDepthMipsParamsBuffer {
	float effect_radius;
	float effect_falloff_range;
	float radius_multiplier;
} mips;

uniform sampler2D sTextureDepth;

layout(r32f) writeonly uniform image2D imOutputDepthMip0;
layout(r32f) writeonly uniform image2D imOutputDepthMip1;
layout(r32f) writeonly uniform image2D imOutputDepthMip2;
layout(r32f) writeonly uniform image2D imOutputDepthMip3;
layout(r32f) writeonly uniform image2D imOutputDepthMip4;

shared float g_depth[8][8];

float viewDepthAt(ivec2 pixel)
{
	// The last tile of an image that is no multiple of 16 repeats the edge.
	pixel = min(pixel, ivec2(deferred_params.size) - 1);
	return deferredViewDepth(texelFetch(sTextureDepth, pixel, 0).r, deferred_params.near_far);
}

float depthFilter(float d0, float d1, float d2, float d3)
{
	float farthest = max(max(d0, d1), max(d2, d3));
	// Depth differences within the effect's falloff span keep full weight.
	const float depthRangeScale = 0.75;
	float radius = depthRangeScale * mips.effect_radius * mips.radius_multiplier;
	float falloffRange = mips.effect_falloff_range * radius;
	float falloffFrom = radius * (1.0 - mips.effect_falloff_range);
	float falloffMul = -1.0 / max(falloffRange, 1e-6);
	float falloffAdd = falloffFrom / max(falloffRange, 1e-6) + 1.0;
	vec4 d = vec4(d0, d1, d2, d3);
	vec4 w = clamp((farthest - d) * falloffMul + falloffAdd, 0.0, 1.0);
	return dot(w, d) / max(w.x + w.y + w.z + w.w, 1e-6);
}

void main()
{
	ivec2 local = ivec2(gl_LocalInvocationID.xy);
	ivec2 base = ivec2(gl_WorkGroupID.xy) * 16 + local * 2;

	float d0 = viewDepthAt(base);
	float d1 = viewDepthAt(base + ivec2(1, 0));
	float d2 = viewDepthAt(base + ivec2(0, 1));
	float d3 = viewDepthAt(base + ivec2(1, 1));
	// Stores outside the image are ignored.
	imageStore(imOutputDepthMip0, base, vec4(d0));
	imageStore(imOutputDepthMip0, base + ivec2(1, 0), vec4(d1));
	imageStore(imOutputDepthMip0, base + ivec2(0, 1), vec4(d2));
	imageStore(imOutputDepthMip0, base + ivec2(1, 1), vec4(d3));

	float level1 = depthFilter(d0, d1, d2, d3);
	imageStore(imOutputDepthMip1, base / 2, vec4(level1));
	g_depth[local.y][local.x] = level1;
	barrier();

	// Levels 2 to 4: a shrinking corner of the group reads four texels of the
	// level above from shared memory; barriers stay in uniform control flow.
	bool active2 = all(lessThan(local, ivec2(4)));
	float level2 = 0.0;
	if (active2) {
		ivec2 s = local * 2;
		level2 = depthFilter(g_depth[s.y][s.x], g_depth[s.y][s.x + 1], g_depth[s.y + 1][s.x], g_depth[s.y + 1][s.x + 1]);
		imageStore(imOutputDepthMip2, ivec2(gl_WorkGroupID.xy) * 4 + local, vec4(level2));
	}
	barrier();
	if (active2)
		g_depth[local.y][local.x] = level2;
	barrier();

	bool active3 = all(lessThan(local, ivec2(2)));
	float level3 = 0.0;
	if (active3) {
		ivec2 s = local * 2;
		level3 = depthFilter(g_depth[s.y][s.x], g_depth[s.y][s.x + 1], g_depth[s.y + 1][s.x], g_depth[s.y + 1][s.x + 1]);
		imageStore(imOutputDepthMip3, ivec2(gl_WorkGroupID.xy) * 2 + local, vec4(level3));
	}
	barrier();
	if (active3)
		g_depth[local.y][local.x] = level3;
	barrier();

	if (local == ivec2(0)) {
		float level4 = depthFilter(g_depth[0][0], g_depth[0][1], g_depth[1][0], g_depth[1][1]);
		imageStore(imOutputDepthMip4, ivec2(gl_WorkGroupID.xy), vec4(level4));
	}
}
