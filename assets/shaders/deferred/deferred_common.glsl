// Shared by the deferred passes: the full-screen parameter block, depth
// conversions and the frame's material table. The G-buffer's own encodings
// are those of gbuffer_encoding.glsl.

#ifndef DEFERRED_COMMON_GLSL
#define DEFERRED_COMMON_GLSL

#include <shaders/gbuffer_encoding.glsl>
#include <shaders/include/material_properties.glsl>

// Matrices arrive row by row.
layout(std140, row_major) uniform BasicDeferredParamsBuffer {
	mat4 modelview;        // the deferred plane to z = -1
	mat4 camera_world;     // camera to world
	mat4 projection;       // the plane onto the screen
	vec4 near_far;         // near, far, 2 near far, far - near
	vec4 camera_position;  // world position, w 1
} deferred_basic;

// Depth as the perspective projection stores it under zero-to-one clip depth
// (near plane at -1, so stored values start at 2 near far / (far + near)), to
// distance along the view axis. near_far = (near, far, 2 near far, far - near).
float deferredViewDepth(float depth, vec4 near_far)
{
	return near_far.z / max(near_far.y + near_far.x - depth * near_far.w, 1e-6);
}

// A cleared depth texel: nothing was drawn there.
bool deferredIsBackground(float depth)
{
	return depth >= 1.0;
}

// ---- Material table ----

// Flags of a surface's record; those of the default record when the index is
// outside the table.
uint deferredMaterialFlags(uint index)
{
	uint count = uint(materials.material_properties.length());
	if (count == 0u)
		return 0u;
	return materials.material_properties[index < count ? index : 0u].flags;
}

float deferredMaterialShadowBias(uint index)
{
	uint count = uint(materials.material_properties.length());
	return index < count ? materials.material_properties[index].shadowmap_bias : 0.0;
}

#endif
