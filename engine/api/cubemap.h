#pragma once
// Environment maps: equirectangular pictures resampled into the six faces of
// a cube map on worker threads (one task a face), mip levels built by the GPU
// and then cone-filtered level by level with the "skybox_blur" program.

#include "engine/api/texture.h"

#include <cstdint>

constexpr uint32_t kCubemapFaceSize = 1024;

struct CubemapConversion {
    uint32_t faceSize = kCubemapFaceSize;
    // Threads that take faces, the calling thread included; 0 takes every
    // hardware thread (one when the count is unknown).
    uint32_t workerCount = 0;
};

// Source pixel (x, y) that face pixel (column, row) samples. Row 0 of the
// source is latitude -90 degrees, column 0 longitude -180 degrees; faces are
// in GL order +X, -X, +Y, -Y, +Z, -Z.
struct CubemapSamplePosition {
    float x = 0.0f;
    float y = 0.0f;
};
CubemapSamplePosition cubemapFaceSamplePosition(int face, uint32_t column, uint32_t row, uint32_t faceSize,
                                                uint32_t sourceWidth, uint32_t sourceHeight);

// Face type for a source type: RGB32F gives RGB16F, RGBA32F gives RGBA16F,
// RGBA8 and RGB8 stay; false for sources that cannot be resampled.
bool cubemapFaceType(GFXAPI::ImageType sourceType, GFXAPI::ImageType* faceType);

// The CPU step: a cube-map texture record with its six face images filled,
// not yet on the GPU. Null after a logged error for a source it cannot read.
GFXAPI::Texture* txtResampleEquirectangularToCubemap(const GFXAPI::Image& source,
                                                     const CubemapConversion& options = {});

// Image 0 of the source is the equirectangular picture; the caller keeps the
// source. The result is uploaded with every mip level filled and filtered,
// and belongs to the caller. Null when the source cannot be read.
GFXAPI::Texture* txtConvertEquirectangularToCubemap(GFXAPI::Texture* source, const CubemapConversion& options = {});

// Replaces mip levels 1 and below of every face by a cone-filtered version of
// the level above; the cone widens with the level times `coneScale`.
void txtFilterCubemap(GFXAPI::Texture* cube, float coneScale);

// True when the blur program (built once from "shaders/basic.vsh" and
// "shaders/composite_blurcube.fsh", also when that build failed) and its
// framebuffer exist.
bool skyboxBlurProgramGet();
// Drops the program so that the next call builds it again, for example after
// the assets folder changed.
void skyboxBlurProgramReset();
