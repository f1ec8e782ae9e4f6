#version 460

// The ambient occlusion's depth pyramid: view-space depth at level 0 and four
// filtered levels, all from one dispatch. A group of 4 x 4 threads covers a
// 16 x 16 tile of level 0: each thread reads and writes a 4 x 4 block and
// filters it down to levels 1 and 2 on its own; levels 3 and 4 pass through
// shared memory. Few threads with much work each and two barriers: a software
// rasteriser pays for every barrier once per thread bundle. Each coarser
// texel is a mean of its four children that leaves out those much nearer
// than the farthest: a texel across a near object's outline keeps the
// background's depth, so the background around the object does not take it
// for a wall close by (no dark halo), nor does the object take a mean that
// lies on neither.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>

layout(local_size_x = 4, local_size_y = 4) in;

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

shared float g_level2[4][4];
shared float g_level3[2][2];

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

// View depth of the 2 x 2 texels from `corner`, in the order (0, 0), (1, 0),
// (0, 1), (1, 1). Gathering at their shared corner reads all four at once;
// past the image's last row or column the clamping sampler repeats the edge.
vec4 viewDepthQuad(ivec2 corner)
{
	vec4 raw = textureGather(sTextureDepth, vec2(corner + 1) * deferred_params.inverse_size);
	vec4 nf = deferred_params.near_far;
	vec4 view = nf.z / max(nf.y + nf.x - raw * nf.w, vec4(1e-6));
	return view.wzxy;
}

void main()
{
	ivec2 local = ivec2(gl_LocalInvocationID.xy);
	ivec2 base = ivec2(gl_WorkGroupID.xy) * 16 + local * 4;

	// Level 0 (stores outside the image are ignored) and level 1.
	vec4 level1;
	for (int q = 0; q < 4; ++q) {
		ivec2 corner = base + 2 * ivec2(q & 1, q >> 1);
		vec4 d = viewDepthQuad(corner);
		imageStore(imOutputDepthMip0, corner, vec4(d.x));
		imageStore(imOutputDepthMip0, corner + ivec2(1, 0), vec4(d.y));
		imageStore(imOutputDepthMip0, corner + ivec2(0, 1), vec4(d.z));
		imageStore(imOutputDepthMip0, corner + ivec2(1, 1), vec4(d.w));
		level1[q] = depthFilter(d.x, d.y, d.z, d.w);
		imageStore(imOutputDepthMip1, corner / 2, vec4(level1[q]));
	}
	float level2 = depthFilter(level1.x, level1.y, level1.z, level1.w);
	imageStore(imOutputDepthMip2, base / 4, vec4(level2));
	g_level2[local.y][local.x] = level2;
	barrier();

	// Levels 3 and 4: a shrinking corner of the group; barriers stay in
	// uniform control flow.
	if (all(lessThan(local, ivec2(2)))) {
		ivec2 s = local * 2;
		float level3 = depthFilter(g_level2[s.y][s.x], g_level2[s.y][s.x + 1], g_level2[s.y + 1][s.x],
		                           g_level2[s.y + 1][s.x + 1]);
		imageStore(imOutputDepthMip3, ivec2(gl_WorkGroupID.xy) * 2 + local, vec4(level3));
		g_level3[local.y][local.x] = level3;
	}
	barrier();

	if (local == ivec2(0)) {
		float level4 = depthFilter(g_level3[0][0], g_level3[0][1], g_level3[1][0], g_level3[1][1]);
		imageStore(imOutputDepthMip4, ivec2(gl_WorkGroupID.xy), vec4(level4));
	}
}
