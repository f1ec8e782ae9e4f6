#pragma once
// Pixel formats shared by every texture user, and the CPU-side image that
// holds pixels until they reach the GPU.

#include <glbinding/gl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace GFXAPI {

// A plain 32-bit number wherever it travels: values outside the named ones
// reach the converters, which log them and answer fallbacks.
enum ImageType : int32_t {
    RGBA8 = 1,
    DEPTH_COMPONENT24 = 2,
    DEPTH_COMPONENT32F = 3,
    DEPTH32F_STENCIL8 = 4,
    RGB8 = 5,
    RGB32F = 6,
    RGB16F = 7,
    RGBA32F = 8,
    RGBA16F = 9,
    R8 = 10,
    R16F = 11,
    R32F = 12,
    RG8 = 13,
    RG16F = 15,
    RGBA8UI = 17,
    RGBA16UI = 18,
    RG32UI = 19,
    R32UI = 20,
    R16UI = 21,
    R8UI = 22,
    STENCIL_INDEX8 = 23,
};

constexpr int kImageMaxLevels = 14;

struct Image {
    // One buffer per mip level, null where a level has no CPU pixels.
    uint8_t* levels[kImageMaxLevels] = {};
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    uint32_t levelCount = 1;
    ImageType type = RGBA8;
};

// Level 0 zero-filled (none for the depth types); null when memory runs out.
Image* imgCreate(uint32_t width, uint32_t height, ImageType type);
// The record alone, without pixel buffers (three-dimensional storage).
Image* imgCreateEmpty(uint32_t width, uint32_t height, uint32_t depth, ImageType type);
void imgFreePixels(Image* image);
void imgDestroy(Image* image);
// Bytes of level 0, 0 when the image has none.
size_t imgLevel0Bytes(const Image& image);

// ---- Image type table ----
gl::GLenum txtGetInternalFormat(ImageType type);
gl::GLenum get_gl_type_for_image_type(ImageType type);
gl::GLenum txtGetDataType(ImageType type);
uint32_t imgBytesForImageType(ImageType type);
bool imgIsImageTypeInteger(ImageType type);
std::string imgGetInternalImageTypeName(ImageType type);
bool imgIsDepthType(ImageType type);

// Transfer type whose size matches the CPU pixels of the type; the table's
// data type for the integer formats is 4 bytes per channel.
gl::GLenum imgUploadDataType(ImageType type);

uint32_t popcount32(uint32_t value);
// Levels of a full mip chain down to 1 x 1.
uint32_t imgFullLevelCount(uint32_t largestSide);

// Converts count pixels; unsupported pairs are logged and write nothing.
void imgConvert(const void* source, ImageType sourceType, void* destination, ImageType destinationType,
                size_t count);

}  // namespace GFXAPI
