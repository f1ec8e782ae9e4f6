#version 460

// Cone filter of one cube-map level. Every texel of face `cubeFace` of the
// level being written averages level `miplevel` (the level above it) over a
// cone around the texel's direction. The cone's half-angle is `cone_angle`
// plus params.y texels of the written level, so it widens level by level.
// params: x the face, y the cone scale times the level, z the output gain,
// w unused.

uniform samplerCube s_texture0;
uniform int cubeFace;
uniform float cone_angle;
uniform float miplevel;
uniform vec4 params;
uniform vec2 vResolution;
uniform vec2 vResolutionInv;

in vec2 vTexcoord0;
out vec4 outColor;

const int kTaps = 24;
const float kGoldenAngle = 2.39996323;
const float kHalfPi = 1.57079633;

// GL's face layout: (s, t) of a face texel to its direction.
vec3 faceDirection(int face, vec2 st)
{
	vec2 p = st * 2.0 - 1.0;
	if (face == 0) return vec3(1.0, -p.y, -p.x);
	if (face == 1) return vec3(-1.0, -p.y, p.x);
	if (face == 2) return vec3(p.x, 1.0, p.y);
	if (face == 3) return vec3(p.x, -1.0, -p.y);
	if (face == 4) return vec3(p.x, -p.y, 1.0);
	return vec3(-p.x, -p.y, -1.0);
}

void main() {
	vec3 n = normalize(faceDirection(cubeFace, gl_FragCoord.xy / vResolution));
	// A texel of the written level spans about (pi / 2) / size radians.
	float angle = min(cone_angle + params.y * kHalfPi * vResolutionInv.x, kHalfPi);
	vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
	vec3 t = normalize(cross(up, n));
	vec3 b = cross(n, t);

	vec4 sum = vec4(0.0);
	float weights = 0.0;
	for (int i = 0; i < kTaps; ++i) {
		// Taps on a Fibonacci spiral over the cone; those near the axis weigh more.
		float r = sqrt((float(i) + 0.5) / float(kTaps));
		float phi = float(i) * kGoldenAngle;
		float theta = r * angle;
		vec3 direction = cos(theta) * n + sin(theta) * (cos(phi) * t + sin(phi) * b);
		float weight = 1.0 - 0.5 * r * r;
		sum += weight * textureLod(s_texture0, direction, miplevel);
		weights += weight;
	}
	outColor = params.z * sum / weights;
}
