// The resources every program may declare; the engine binds whichever of
// them a program uses before each draw or dispatch.
//
//   s_NoiseR      256 x 256 R8 white noise, linear filtering, repeat
//   s_NoiseRGBA   256 x 256 RGBA8 white noise (green is red shifted by
//                 (37, 17) texels), linear filtering, repeat
//   s_LTC1        64 x 64 area-light fit of GGX, M^-1 = | x 0 y |
//                                                      | 0 1 0 | (up to a scale)
//                                                      | z 0 w |
//   s_LTC2        64 x 64: (norm, fresnel, 0, 0) of the same lobes
//                 Both LTC tables: u = roughness, v = sqrt(1 - n.v);
//                 clamp to edge. See tools/ltc_fit.cpp.
//   s_BRDF        256 x 256 split-sum GGX table (scale, bias), u = n.v,
//                 v = roughness; clamp to edge. See tools/brdf_lut.cpp.
//   s_BlueNoise   16 layers of 128 x 128 RGBA8 blue noise, nearest, repeat
//   s_Gradients   colour gradients, one per row (v = (row + 0.5) / 256)
//   s_Curves      curves, one per row, R16F
//   GlobalVariablesBuffer  per-frame time values

#ifndef GLOBAL_RESOURCES_GLSL
#define GLOBAL_RESOURCES_GLSL

uniform sampler2D s_NoiseR;
uniform sampler2D s_NoiseRGBA;
uniform sampler2D s_LTC1;
uniform sampler2D s_LTC2;
uniform sampler2D s_BRDF;
uniform sampler2DArray s_BlueNoise;
uniform sampler2D s_Gradients;
uniform sampler2D s_Curves;

layout(std140) uniform GlobalVariablesBuffer
{
    float time;          // of the frame's timestep, seconds
    float timer_seconds; // since the program started
    float delta_time;    // since the previous frame
    uint frame_counter;
} globals;

// Row `row` of a 256-row look-up texture at x in 0..1.
vec4 globalSampleRow(sampler2D rows, int row, float x)
{
    return textureLod(rows, vec2(clamp(x, 0.0, 1.0) * (127.0 / 128.0) + 0.5 / 128.0, (float(row) + 0.5) / 256.0), 0.0);
}

#endif
