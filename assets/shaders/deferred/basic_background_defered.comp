#version 460

// The background: where the G-buffer pass drew nothing, the colour target
// takes the environment seen along the pixel's view ray, plus the fog colour
// (which is all there is without an environment map: the fallback is black).
// Surfaces are left as they are.

#include <shaders/deferred/deferred_common.glsl>
#include <shaders/deferred/deferred_params.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform RenderBackgroundParamsBuffer {
	vec4 fog_color;
	vec4 reserved;
} background;

uniform samplerCube sEnviromentMap;
uniform sampler2D sTextureDepth;

layout(rgba16f) uniform image2D imTarget;

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(pixel, ivec2(deferred_params.size))))
		return;
	if (!deferredIsBackground(texelFetch(sTextureDepth, pixel, 0).r))
		return;

	vec3 viewRay = deferredViewPosition(vec2(pixel) + 0.5, 1.0);
	vec3 direction = normalize(mat3(deferred_params.inverse_view) * viewRay);
	vec3 environment = textureLod(sEnviromentMap, direction, 0.0).rgb;
	imageStore(imTarget, pixel, vec4(environment + background.fog_color.rgb, 1.0));
}
