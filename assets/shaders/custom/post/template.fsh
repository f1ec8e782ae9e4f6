#version 460

// A starting point for an external post effect: copy this file, point a
// "Post: CustomExternal" node's "path" at the copy and edit it; every save
// rebuilds the program. This one tints the image by the scene's albedo,
// "Color 1" and "Param 1".

// The chain's image, and the textures named by "Texture 1" to "Texture 3"
// (white when a name gives none).
uniform sampler2D s_texture0;
uniform sampler2D sImage1;
uniform sampler2D sImage2;
uniform sampler2D sImage3;

// The G-buffer of the project's last rendered frame (white without one).
uniform sampler2D sAlbedo;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;                  // encoded normal and material
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sShadow;                           // the lit image before post effects

layout(std140) uniform CustomPostprocessParamsBuffer
{
	float param1;
	float param2;
	float param3;
	float param4;
	vec4 color1;
	vec4 color2;
	int image1FlipY;   // 1 for an image loaded from a file: its top row comes first
	int image2FlipY;
	int image3FlipY;
	int padding;
} params;

in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

void main() {
	vec4 image = texture(s_texture0, vTexcoord0);
	vec3 albedo = texture(sAlbedo, vTexcoord0).rgb;
	outColor = vec4(image.rgb * albedo * params.color1.rgb * params.param1, image.a);
}
