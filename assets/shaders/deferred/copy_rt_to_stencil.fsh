#version 460

// Keeps the fragments whose surface material is ray traced; the render state
// writes stencil 1 there. Pass 1 covers the full-resolution depth, pass 2 the
// half-resolution one (each texel looks at the first of the four it covers).

#include <shaders/deferred/deferred_common.glsl>

layout(std140) uniform CopyRTMaterialPropertyToStencilParamsBuffer {
	int pass;
	ivec3 reserved;
} stencil_params;

layout(rgba16ui) readonly uniform uimage2D imMetalnessRoughnessMaterialTags;

in vec2 vTexcoord0;

void main()
{
	ivec2 pixel = ivec2(gl_FragCoord.xy) * (stencil_params.pass == 2 ? 2 : 1);
	ivec2 last = imageSize(imMetalnessRoughnessMaterialTags) - 1;
	uvec4 material = imageLoad(imMetalnessRoughnessMaterialTags, min(pixel, last));
	uint index = gbufferUnpackMaterialIndex(material);
	// Index 0 is the default record, and where nothing was drawn.
	if (index == 0u || (deferredMaterialFlags(index) & MATERIAL_FLAG_RAYTRACE) == 0u)
		discard;
}
