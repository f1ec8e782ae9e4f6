#pragma once
// Voxel lighting: per pixel, diffuse and specular light and occlusion traced
// through the voxelizer's grids in cones, resolved against last frame and
// smoothed by a depth- and normal-aware blur into the set's current
// "VXLighting" texture (RGB light, alpha occlusion), which the composite reads.
// Volumetric fog: per pixel, light scattered along the view ray through the
// same grids into the set's current "VolumetricFog" texture.

#include "renderer/sceneplayer.h"

#include <cstdint>

struct RaytraceSharedState;
struct ShaderProgram;

namespace GFXAPI {
struct Texture;
}

// "VoxelLightingParams".
struct VoxelLightingParams {
    float lightSmoothingPosition;
    float lightSmoothingNormal;
    float lightSmoothingColor;
    float lightFalloff;
    float occlusionFalloff;
    float lightTraceDistanceScale;
    float traceMaxRange;
    float reprojectionTolerance;
    int32_t blurStep;
    int32_t diffuse;
    int32_t specular;
    int32_t reserved;
};
static_assert(sizeof(VoxelLightingParams) == 48);

// "VoxelFogParams".
struct VoxelFogParams {
    float lightSmoothingPosition;
    float lightSmoothingNormal;
    float lightSmoothingColor;
    float lightFalloff;
    float occlusionFalloff;
    float lightTraceDistanceScale;
    float traceMaxRange;
    float reprojectionTolerance;
    float scattering;
    float samplingMip;
    float traceStep;
    uint32_t reserved0;
    float noiseOffset[3];
    uint32_t reserved1;
};
static_assert(sizeof(VoxelFogParams) == 64);

VoxelLightingParams voxelLightingParamsMake(const VoxelLightingSettings& settings, int32_t blurStep);
VoxelFogParams voxelFogParamsMake(const VoxelLightingSettings& settings);

// The sampler kind the voxel lighting and the fog read the voxel grids with:
// 7 (trilinear, border, anisotropy 4), but 0 (the grids' own trilinear,
// border filtering) on a software rasteriser, which takes anisotropy from a
// compute shader's undefined derivatives even at an explicit level.
int32_t voxelGridSamplerKind(bool softwareRasteriser);

struct VoxelLightingPrograms {
    ShaderProgram* blur = nullptr;
    ShaderProgram* lighting = nullptr;
    ShaderProgram* fog = nullptr;
};
const VoxelLightingPrograms& voxelLightingPrograms();

// Start-up, from deferredLoadPrograms; also makes the scratch target
// "VXLightingTemp" (render size, RGBA16F) that every set's pass shares.
void voxelLightingLoadPrograms();
GFXAPI::Texture* voxelLightingScratchTexture();
void volumetricFogLoadPrograms();

// For the current GBufferSet; the two first arguments are not read.
void RenderVoxelizationLighting(const void* reserved0, const void* reserved1, RaytraceSharedState& shared,
                                const VoxelLightingSettings& settings);
void RenderVolumetricFog(const void* reserved0, const void* reserved1, RaytraceSharedState& shared,
                         const VoxelLightingSettings& settings);
