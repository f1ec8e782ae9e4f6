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
// above 1 push the grade further. Alpha passes through.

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

vec3 encodeDisplay(vec3 linear)
{
	return pow(clamp(linear, 0.0, 1.0), vec3(1.0 / kDisplayGamma));
}

vec3 curveAces(vec3 x)
{
	return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

vec3 hableShape(vec3 x)
{
	const float a = 0.15; // shoulder strength
	const float b = 0.50; // linear strength
	const float c = 0.10; // linear angle
	const float d = 0.20; // toe strength
	const float e = 0.02; // toe numerator
	const float f = 0.30; // toe denominator
	return ((x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f)) - e / f;
}

vec3 curveUncharted(vec3 x)
{
	const float exposureBias = 2.0;
	const float whitePoint = 11.2;
	return hableShape(x * exposureBias) / hableShape(vec3(whitePoint));
}

vec3 curveHaarm(vec3 x)
{
	x = max(vec3(0.0), x - 0.004);
	return (x * (6.2 * x + 0.5)) / (x * (6.2 * x + 1.7) + 0.06);
}

vec3 toneCurve(vec3 hdr)
{
	switch (params.type) {
	case 1: return encodeDisplay(curveAces(hdr));
	case 2: return encodeDisplay(curveUncharted(hdr));
	case 3: return encodeDisplay(hdr / (1.0 + hdr));
	case 4: return clamp(curveHaarm(hdr), 0.0, 1.0);
	default: return encodeDisplay(hdr);
	}
}

vec3 grade(vec3 v)
{
	// A vanishing or negative exponent term stands for a very steep curve.
	vec3 power = 1.0 / max(params.gammaExponent.rgb, vec3(1.0e-3));
	v = params.lift.rgb + (params.gain.rgb - params.lift.rgb) * pow(clamp(v, 0.0, 1.0), power);
	v = (v - 0.5) * (params.contrast.rgb + params.contrast.a) + 0.5;
	float luma = dot(v, kLuma);
	return mix(vec3(luma), v, params.saturation);
}

void main() {
	vec4 source = texture(s_texture0, vTexcoord0);
	vec3 hdr = max(source.rgb, vec3(0.0)) * params.exposure;
	vec3 display = toneCurve(hdr);
	vec3 graded = mix(display, grade(display), params.blend);
	outColor = vec4(max(graded, vec3(0.0)), source.a);
}
