#version 460

// A picture laid over the post chain's image.
//
// Placement: the picture spans the screen's height and its own width by its
// aspect, centred. Its transform moves it by the translation (in screen
// heights), turns it by the rotation and scales it, in that order as seen on
// the screen; the shader reads it through the inverse. Outside [0, 1] it
// repeats or reads transparent black, as its sampler says. Images loaded
// from files store their top row first: their reads flip.
//
// Colour: rgb x "Color Scale" + "Color Base", then moved towards (below 1) or
// away from (above 1) its Rec. 709 luma by "Saturation". Alpha: the colour's
// luma with "Color As Alpha", else the alpha texture's red channel when there
// is one, else the colour's alpha; then x "Alpha Scale" + "Alpha Base",
// limited to 0 .. 1. Without a colour texture the image passes unchanged.
//
// Operations, image s, picture c, alpha a:
//   0 Replace   the picture itself, (c.rgb, a)
//   1 Add       s.rgb + c.rgb a
//   2 Multiply  s.rgb x mix(1, c.rgb, a)
//   3 Blend     mix(s.rgb, c.rgb, a)
//   4 Negative  s.rgb - c.rgb a
// The image's alpha is kept by all but "Replace"; another operation number
// draws as "Replace".

layout(std140, row_major) uniform PostprocessParamsBuffer
{
	int operation;
	int colorAsAlpha;
	float colorScale;
	float colorBase;
	float alphaScale;
	float alphaBase;
	int colorRepeat;
	int alphaRepeat;
	float colorRotation;     // degrees; the matrices below carry them
	float alphaRotation;
	int colorBound;
	int alphaBound;
	float colorAspect;
	float alphaAspect;
	int colorFlip;
	int alphaFlip;
	vec2 colorTranslation;
	vec2 colorTransformScale;
	vec2 alphaTranslation;
	vec2 alphaTransformScale;
	mat4 colorMatrix;
	mat4 alphaMatrix;
	vec4 size;               // width, height, 1 / width, 1 / height of the image
	float saturation;
} params;

uniform sampler2D sImageSource;
uniform sampler2D sImageColor;
uniform sampler2D sImageAlpha;

in vec2 vTexcoord0;
out vec4 outColor;

const vec3 kLuma = vec3(0.2126, 0.7152, 0.0722);

// The placement above: the pixel's offset from the screen's centre (in
// screen heights), less the translation, turned back and scaled back. Its
// terms come from uniforms alone; written this way each axis costs a few
// multiply-adds per pixel, which a software rasteriser pays at every pixel.
// (p * rotation) with p a row vector is the rotation's transpose: it turns back.
vec2 placement(vec2 uv, mat4 rotation, vec2 translation, vec2 scale, float aspect, int flip)
{
	float imageAspect = params.size.x * params.size.w;
	vec2 safeScale = mix(vec2(1.0e-4), scale, greaterThanEqual(abs(scale), vec2(1.0e-4)));
	vec2 inverse = 1.0 / (safeScale * vec2(max(aspect, 1.0e-4), flip != 0 ? -1.0 : 1.0));
	vec2 centred = vec2(imageAspect * (uv.x - 0.5), uv.y - 0.5) - translation;
	return (vec4(centred, 0.0, 0.0) * rotation).xy * inverse + 0.5;
}

void main() {
	vec2 uv = vTexcoord0;
	// The target has the image's size: the pixel's own texel.
	vec4 s = texelFetch(sImageSource, ivec2(gl_FragCoord.xy), 0);
	// The pictures' samplers filter linearly without mip levels: level 0 is
	// what an implicit level of detail would read, without its derivatives.
	vec4 c = textureLod(sImageColor, placement(uv, params.colorMatrix, params.colorTranslation,
	                                           params.colorTransformScale, params.colorAspect, params.colorFlip),
	                    0.0);
	float alphaRead = textureLod(sImageAlpha, placement(uv, params.alphaMatrix, params.alphaTranslation,
	                                                    params.alphaTransformScale, params.alphaAspect,
	                                                    params.alphaFlip),
	                             0.0).r;

	c.rgb = c.rgb * params.colorScale + params.colorBase;
	float luma = dot(c.rgb, kLuma);
	c.rgb = mix(vec3(luma), c.rgb, params.saturation);
	float a = params.colorAsAlpha != 0 ? luma : (params.alphaBound != 0 ? alphaRead : c.a);
	a = clamp(a * params.alphaScale + params.alphaBase, 0.0, 1.0);

	vec4 results[5] = vec4[5](
		vec4(c.rgb, a),
		vec4(s.rgb + c.rgb * a, s.a),
		vec4(s.rgb * mix(vec3(1.0), c.rgb, a), s.a),
		vec4(mix(s.rgb, c.rgb, a), s.a),
		vec4(s.rgb - c.rgb * a, s.a));
	// Selected rather than indexed: no gather per pixel on software rasterisers.
	vec4 result = results[0];
	for (int i = 1; i < 5; ++i)
		result = params.operation == i ? results[i] : result;
	outColor = params.colorBound != 0 ? result : s;
}
