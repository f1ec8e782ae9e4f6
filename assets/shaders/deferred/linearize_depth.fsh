#version 460

// The current depth as distance along the view axis, for screen-space
// reflections. vNearFarPlane = (near, far, 2 near far, far - near).

#include <shaders/deferred/deferred_common.glsl>

uniform sampler2D s_texture0;
uniform vec4 vCameraProjectionParams;
uniform float vNearPlane;
uniform float vFarPlane;
uniform vec4 vNearFarPlane;

in vec2 vTexcoord0;

layout(location = 0) out float outDepth;

void main()
{
	float depth = texelFetch(s_texture0, ivec2(gl_FragCoord.xy), 0).r;
	// Nothing drawn: as far as the camera sees.
	outDepth = deferredIsBackground(depth) ? vFarPlane : deferredViewDepth(depth, vNearFarPlane);
}
