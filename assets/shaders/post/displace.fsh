#version 460

// Displacement of the post chain's image. The image is read at
//   p = 0.5 + (uv - 0.5) * radial + displacement.rg * offset
// ("Radial Strength" scales about the centre, 1 leaves it; the displacement
// image's red and green shift by "Offset Strength", in texture units; without
// an image it reads white, so the offset shifts evenly), and only as far as
// the mask's red channel allows (white: fully). "Color Separation" moves the
// red and blue reads apart along the shift, by up to that many pixels.
// Images loaded from files store their top row first: their reads flip.

layout(std140) uniform PostDisplaceParamsBuffer
{
	vec4 size;             // width, height, 1 / width, 1 / height
	vec2 offsetStrength;
	vec2 radialStrength;
	float colorSeparation;
	uint tagMask;          // kept for the block's layout; no tag image reaches this pass
	uint maskFromFile;
	uint displacementFromFile;
} params;

uniform sampler2D s_texture0;
uniform sampler2D sImageMask;
uniform sampler2D sImageDisplacement;

in vec2 vTexcoord0;
out vec4 outColor;

vec2 fileCoordinates(vec2 uv, uint fromFile)
{
	return fromFile != 0u ? vec2(uv.x, 1.0 - uv.y) : uv;
}

void main() {
	vec2 uv = vTexcoord0;
	float mask = texture(sImageMask, fileCoordinates(uv, params.maskFromFile)).r;
	vec2 displacement = texture(sImageDisplacement, fileCoordinates(uv, params.displacementFromFile)).rg;
	vec2 displaced = 0.5 + (uv - 0.5) * params.radialStrength + displacement * params.offsetStrength;
	vec2 shift = (displaced - uv) * mask;
	vec2 p = uv + shift;

	// Separation along the shift, growing with it up to the full amount at a
	// shift of a tenth of the image.
	float shiftLength = length(shift * params.size.xy);
	vec2 direction = shiftLength > 0.0 ? shift * params.size.xy / shiftLength : vec2(0.0);
	float amount = params.colorSeparation * min(1.0, length(shift) * 10.0);
	vec2 separation = direction * amount * params.size.zw;

	vec4 centre = texture(s_texture0, p);
	outColor = vec4(texture(s_texture0, p + separation).r, centre.g, texture(s_texture0, p - separation).b,
	                centre.a);
}
