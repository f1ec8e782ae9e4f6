#version 460

// Tone mapping and grading of the post chain's image.
//
// The linear high-dynamic-range colour is scaled by the exposure and mapped to
// display values (gamma 2.2 encoded, 0 to 1) by one of five published curves:
//   0 Simple     clamp, then gamma 2.2
//   1 ACES       Narkowicz's fit of the ACES reference rendering transform
//   2 Uncharted  Hable's filmic curve (shoulder and toe), white point 11.2
//   3 Reinhardt  Reinhard's global operator x / (1 + x)
//   4 Haarm      Hejl and Burgess-Dawson's fit of Duiker's film curve
//                (gamma already built in)
// The display values are then graded:
//   lift/gamma/gain  lift' + (gain' - lift') * v^(1/e): black lands on lift',
//                    white on gain', and the input gamma' (from which the
//                    exponent e was derived) on mid-grey 0.5
//   contrast         around mid-grey, by contrast.rgb + contrast.a
//   saturation       towards or away from the Rec. 709 luma
// and "blend" mixes the ungraded curve (0) with the graded colour (1); values
// above 1 push the grade further. Alpha passes through. A type outside 0 to 4
// draws as "Simple". A channel whose lift/gamma/gain terms are not numbers
// skips lift/gamma/gain (contrast and saturation still apply).

layout(std140) uniform TonemapParamsBuffer
{
	vec4 size;          // width, height, 1 / width, 1 / height of the target
	vec4 lift;          // lift' per channel; w 0
	vec4 gammaExponent; // e per channel; w 1
	vec4 gain;          // gain' per channel; w 0
	vec4 contrast;      // per channel (rgb) and overall (a)
	float saturation;
	float exposure;
	float blend;
	int type;
} params;

uniform sampler2D s_texture0;

in vec2 vTexcoord0;
out vec4 outColor;

const float kDisplayGamma = 2.2;
const vec3 kLuma = vec3(0.2126, 0.7152, 0.0722);

// Every curve is one rational function of the scaled and shifted input,
//   x' = max(0, x * inScale - inShift)
//   y  = outScale * ((x' (a x' + b) + c) / (x' (d x' + e) + f) - g),
// so a pixel evaluates the chosen curve alone, without branches:
//   Simple     x
//   ACES       x (2.51 x + 0.03) / (x (2.43 x + 0.59) + 0.14)
//   Uncharted  Hable's shape (shoulder 0.15, linear 0.50, angle 0.10, toe
//              0.20, 0.02 / 0.30) of 2 x, divided by its value at white 11.2
//   Reinhardt  x / (1 + x)
//   Haarm      x' = max(0, x - 0.004); x' (6.2 x' + 0.5) / (x' (6.2 x' + 1.7) + 0.06)
const float kHableWhite = (11.2 * (0.15 * 11.2 + 0.10 * 0.50) + 0.20 * 0.02) /
                          (11.2 * (0.15 * 11.2 + 0.50) + 0.20 * 0.30) - 0.02 / 0.30;
const vec4 kNumerator[5] = vec4[5](      // a, b, c, g
	vec4(0.0, 1.0, 0.0, 0.0),
	vec4(2.51, 0.03, 0.0, 0.0),
	vec4(0.15, 0.10 * 0.50, 0.20 * 0.02, 0.02 / 0.30),
	vec4(0.0, 1.0, 0.0, 0.0),
	vec4(6.2, 0.5, 0.0, 0.0));
const vec4 kDenominator[5] = vec4[5](    // d, e, f, outScale
	vec4(0.0, 0.0, 1.0, 1.0),
	vec4(2.43, 0.59, 0.14, 1.0),
	vec4(0.15, 0.50, 0.20 * 0.30, 1.0 / kHableWhite),
	vec4(0.0, 1.0, 1.0, 1.0),
	vec4(6.2, 1.7, 0.06, 1.0));
const vec4 kInput[5] = vec4[5](          // inScale, inShift, display encoding exponent
	vec4(1.0, 0.0, 1.0 / kDisplayGamma, 0.0),
	vec4(1.0, 0.0, 1.0 / kDisplayGamma, 0.0),
	vec4(2.0, 0.0, 1.0 / kDisplayGamma, 0.0),
	vec4(1.0, 0.0, 1.0 / kDisplayGamma, 0.0),
	vec4(1.0, 0.004, 1.0, 0.0));  // Haarm's fit has the display gamma built in

void main() {
	// The target has the image's size: the pixel's own texel.
	vec4 source = texelFetch(s_texture0, ivec2(gl_FragCoord.xy), 0);
	int type = params.type >= 0 && params.type <= 4 ? params.type : 0;
	// Selected rather than indexed: an index the compiler cannot prove uniform
	// becomes a gather per pixel on software rasterisers.
	vec4 n = kNumerator[0];
	vec4 d = kDenominator[0];
	vec4 shape = kInput[0];
	for (int i = 1; i < 5; ++i) {
		bool chosen = type == i;
		n = chosen ? kNumerator[i] : n;
		d = chosen ? kDenominator[i] : d;
		shape = chosen ? kInput[i] : shape;
	}
	vec3 x = max(max(source.rgb, vec3(0.0)) * params.exposure * shape.x - shape.y, vec3(0.0));
	vec3 curve = clamp(d.w * ((x * (n.x * x + n.y) + n.z) / (x * (d.x * x + d.y) + d.z) - n.w), 0.0, 1.0);

	// Display encoding and the gamma term are both powers of the curve: one
	// logarithm serves both. A vanishing or negative exponent term stands for
	// a very steep curve.
	vec3 logCurve = log2(max(curve, vec3(1.0e-20))) * shape.z;
	vec3 display = exp2(logCurve);
	vec3 power = 1.0 / max(params.gammaExponent.rgb, vec3(1.0e-3));
	vec3 shaped = display;
	if (any(notEqual(power, vec3(1.0))))
		shaped = exp2(logCurve * power);

	vec3 v = params.lift.rgb + (params.gain.rgb - params.lift.rgb) * shaped;
	// The block holds the grading terms as the parameters give them: a channel
	// whose terms are not numbers (no mid-grey exponent exists for its lift,
	// gamma and gain) is left ungraded rather than drawn as NaN, which would
	// spread through every later pass that reads this image.
	bvec3 noGrade = bvec3(ivec3(isnan(params.lift.rgb)) + ivec3(isinf(params.lift.rgb)) +
	                      ivec3(isnan(params.gain.rgb)) + ivec3(isinf(params.gain.rgb)) +
	                      ivec3(isnan(params.gammaExponent.rgb)));
	v = mix(v, display, noGrade);
	v = (v - 0.5) * (params.contrast.rgb + params.contrast.a) + 0.5;
	float luma = dot(v, kLuma);
	vec3 graded = mix(vec3(luma), v, params.saturation);
	outColor = vec4(max(mix(display, graded, params.blend), vec3(0.0)), source.a);
}
