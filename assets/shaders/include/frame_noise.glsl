// Noise that changes from frame to frame, for estimators whose samples a
// temporal resolve averages: four independent blue-noise values per pixel
// from the frame's layer, moved by a golden-ratio step every sixteen frames
// so that the sequence does not repeat.

#ifndef FRAME_NOISE_GLSL
#define FRAME_NOISE_GLSL

#include <shaders/include/global_resources.glsl>

vec4 frameNoise(ivec2 pixel)
{
	uint frame = globals.frame_counter;
	vec4 noise = texelFetch(s_BlueNoise, ivec3(pixel & 127, int(frame & 15u)), 0);
	return fract(noise + float(frame >> 4u) * vec4(0.61803399, 0.75487767, 0.56984029, 0.41421356));
}

#endif
