/*
 * Answers format questions about ImageType values from one table indexed by the type, and creates,
 * frees and converts CPU-side pixel images. Every query goes through findType; unknown values and
 * holes fall back to the kUnknown row, mostly with a logged error. Images hold their pixels in
 * levels, with level 0 zero-filled by imgCreate. imgFreePixels drops the pixels but keeps the
 * Image's size and type, which attachSlots still reads after an upload.
 */
#include "engine/api/image.h"

#include "engine/log.h"

#include <glbinding/gl/gl.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

using namespace gl;

namespace GFXAPI {

namespace {

// known is false for holes. dataType and uploadType differ only in some integer rows: RGBA16UI
// reports GL_UNSIGNED_INT as its data type but GL_UNSIGNED_SHORT for uploads.
struct ImageTypeInfo {
    bool known;
    GLenum internalFormat;
    GLenum pixelFormat;
    GLenum dataType;
    uint32_t bytesPerPixel;
    const char* glslName;
    bool integer;
    GLenum uploadType;
};

// Fields returned for unknown types: internal format 0, red, one byte per pixel.
constexpr ImageTypeInfo kUnknown = {false, GLenum(0), GL_RED, GL_UNSIGNED_BYTE, 1,
                                    "<unsupported>", false, GL_UNSIGNED_BYTE};

// Indexed by ImageType; rows 0, 14 and 16 are holes in the numbering.
constexpr ImageTypeInfo kImageTypes[] = {
    kUnknown,
    {true, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, "rgba8", false, GL_UNSIGNED_BYTE},
    {true, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 3, "r32f", false, GL_UNSIGNED_INT},
    {true, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, "r32f", false, GL_FLOAT},
    {true, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 5, "<unsupported>", false,
     GL_FLOAT_32_UNSIGNED_INT_24_8_REV},
    {true, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3, "rgb8", false, GL_UNSIGNED_BYTE},
    {true, GL_RGB32F, GL_RGB, GL_FLOAT, 12, "rgb32f", false, GL_FLOAT},
    {true, GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 6, "rgb16f", false, GL_HALF_FLOAT},
    {true, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, "rgba32f", false, GL_FLOAT},
    {true, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, "rgba16f", false, GL_HALF_FLOAT},
    {true, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, "r8", false, GL_UNSIGNED_BYTE},
    {true, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, "r16f", false, GL_HALF_FLOAT},
    {true, GL_R32F, GL_RED, GL_FLOAT, 4, "r32f", false, GL_FLOAT},
    {true, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, "rg8", false, GL_UNSIGNED_BYTE},
    kUnknown,
    {true, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, "rg16f", false, GL_HALF_FLOAT},
    kUnknown,
    {true, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4, "rgba8ui", true, GL_UNSIGNED_BYTE},
    {true, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 8, "rgba16ui", true, GL_UNSIGNED_SHORT},
    {true, GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 8, "rg32ui", true, GL_UNSIGNED_INT},
    {true, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, "r32ui", true, GL_UNSIGNED_INT},
    {true, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 2, "r16ui", true, GL_UNSIGNED_SHORT},
    {true, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 1, "r8ui", true, GL_UNSIGNED_BYTE},
    {true, GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, 1, "r8ui", true, GL_UNSIGNED_BYTE},
};
// findType rejects types at or past this count.
constexpr int32_t kImageTypeCount = int32_t(sizeof kImageTypes / sizeof kImageTypes[0]);

// Type 16 is a half-byte-per-pixel format without GL support; some of its
// answers are quiet.
constexpr ImageType kHalfByteType = ImageType(16);

// Null for negative, out-of-range and hole types; each caller decides whether to log.
const ImageTypeInfo* findType(ImageType type)
{
    if (type < 0 || type >= kImageTypeCount || !kImageTypes[type].known)
        return nullptr;
    return &kImageTypes[type];
}

}  // namespace

// ---- Image type table ----

GLenum txtGetInternalFormat(ImageType type)
{
    if (const ImageTypeInfo* info = findType(type))
        return info->internalFormat;
    LOG_ERROR("Invalid image type:0x%x (%d)", unsigned(type), int(type));
    return kUnknown.internalFormat;
}

GLenum get_gl_type_for_image_type(ImageType type)
{
    if (const ImageTypeInfo* info = findType(type))
        return info->pixelFormat;
    LOG_ERROR("Invalid image type:0x%x", unsigned(type));
    return kUnknown.pixelFormat;
}

GLenum txtGetDataType(ImageType type)
{
    if (const ImageTypeInfo* info = findType(type))
        return info->dataType;
    // Type 16 answers quietly here and in imgIsImageTypeInteger; the other queries log it.
    if (type != kHalfByteType)
        LOG_ERROR("Invalid image type:0x%x (%d)", unsigned(type), int(type));
    return kUnknown.dataType;
}

uint32_t imgBytesForImageType(ImageType type)
{
    if (const ImageTypeInfo* info = findType(type))
        return info->bytesPerPixel;
    LOG_ERROR("Unknown image type used:0x%x", unsigned(type));
    return kUnknown.bytesPerPixel;
}

bool imgIsImageTypeInteger(ImageType type)
{
    if (const ImageTypeInfo* info = findType(type))
        return info->integer;
    if (type != kHalfByteType)
        LOG_ERROR("Invalid image type:0x%x (%d)", unsigned(type), int(type));
    return false;
}

std::string imgGetInternalImageTypeName(ImageType type)
{
    if (const ImageTypeInfo* info = findType(type))
        return info->glslName;
    LOG_ERROR("Invalid image type:0x%x (%d)", unsigned(type), int(type));
    return kUnknown.glslName;
}

bool imgIsDepthType(ImageType type)
{
    return type == DEPTH_COMPONENT24 || type == DEPTH_COMPONENT32F || type == DEPTH32F_STENCIL8;
}

GLenum imgUploadDataType(ImageType type)
{
    // Never logs: unknown types fall back to GL_UNSIGNED_BYTE.
    const ImageTypeInfo* info = findType(type);
    return info ? info->uploadType : kUnknown.uploadType;
}

uint32_t popcount32(uint32_t value)
{
    return uint32_t(__builtin_popcount(value));
}

uint32_t imgFullLevelCount(uint32_t largestSide)
{
    // clz of 0 is undefined, so 0 is handled apart.
    if (largestSide == 0)
        return 1;
    // Bit length gives the count of levels down to one pixel. Example: 1920 has its top bit at 10,
    // so clz is 21 and the result is 11.
    return 32 - uint32_t(__builtin_clz(largestSide));
}

// ---- Images ----

Image* imgCreateEmpty(uint32_t width, uint32_t height, uint32_t depth, ImageType type)
{
    Image* image = new (std::nothrow) Image;
    if (!image)
        return nullptr;
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->type = type;
    return image;
}

size_t imgLevel0Bytes(const Image& image)
{
    // Computed from the description, or 0 when there are no pixels. Example: 1920x1080x1 RGBA8
    // gives 8294400 bytes; type 16 takes half a byte per pixel.
    if (!image.levels[0])
        return 0;
    uint64_t pixels = uint64_t(image.width) * image.height * image.depth;
    if (image.type == kHalfByteType)
        return size_t(pixels / 2);
    return size_t(pixels * imgBytesForImageType(image.type));
}

Image* imgCreate(uint32_t width, uint32_t height, ImageType type)
{
    Image* image = imgCreateEmpty(width, height, 1, type);
    // Depth types get a description only, with no CPU pixels.
    if (!image || imgIsDepthType(type))
        return image;

    uint64_t pixels = uint64_t(width) * height;
    uint64_t bytesPerPixel = type == kHalfByteType ? 1 : imgBytesForImageType(type);
    // Caps the buffer at half the size_t range; a larger request frees the image and returns null.
    // Type 16 is checked at one byte per pixel.
    if (pixels > (std::numeric_limits<size_t>::max() / 2) / bytesPerPixel) {
        delete image;
        return nullptr;
    }
    uint64_t bytes = type == kHalfByteType ? pixels / 2 : pixels * bytesPerPixel;
    // A zero width or height gives an image without pixels rather than a zero-size allocation.
    if (bytes == 0)
        return image;
    // calloc leaves the new pixels zeroed.
    image->levels[0] = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
    if (!image->levels[0]) {
        delete image;
        return nullptr;
    }
    return image;
}

void imgFreePixels(Image* image)
{
    if (!image)
        return;
    // Pointers are set to null, so a second call and imgLevel0Bytes see no pixels.
    for (uint8_t*& level : image->levels) {
        std::free(level);
        level = nullptr;
    }
}

void imgDestroy(Image* image)
{
    // Null passes through both steps.
    imgFreePixels(image);
    delete image;
}

// ---- Pixel conversion ----

void imgConvert(const void* source, ImageType sourceType, void* destination, ImageType destinationType,
                size_t count)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);

    // Same type: a plain copy of count pixels.
    if (sourceType == destinationType) {
        std::memcpy(out, in, count * imgBytesForImageType(sourceType));
        return;
    }
    // Grey is the integer mean of the first three channels: 10, 20 and 31 give 61 / 3 = 20.
    auto grey = [](const uint8_t* p) { return uint8_t((unsigned(p[0]) + p[1] + p[2]) / 3); };

    // count is in pixels. Each pointer steps by its own pixel size, so the destination must hold
    // count pixels of its type.
    if (sourceType == RGBA8 && destinationType == RGB8) {
        for (size_t i = 0; i < count; ++i, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    } else if (sourceType == RGBA8 && destinationType == R8) {
        for (size_t i = 0; i < count; ++i, in += 4)
            *out++ = grey(in);
    } else if (sourceType == RGBA8 && destinationType == RG8) {
        for (size_t i = 0; i < count; ++i, in += 4, out += 2) {
            // RGBA8 to RG8 keeps alpha in the second channel; from RGB8 that channel is an opaque
            // 255.
            out[0] = grey(in);
            out[1] = in[3];
        }
    } else if (sourceType == RGB8 && destinationType == RGBA8) {
        for (size_t i = 0; i < count; ++i, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            // Missing alpha becomes 255.
            out[3] = 255;
        }
    } else if (sourceType == RGB8 && destinationType == R8) {
        for (size_t i = 0; i < count; ++i, in += 3)
            *out++ = grey(in);
    } else if (sourceType == RGB8 && destinationType == RG8) {
        for (size_t i = 0; i < count; ++i, in += 3, out += 2) {
            out[0] = grey(in);
            out[1] = 255;
        }
    } else if (sourceType == R8 && destinationType == RGBA8) {
        for (size_t i = 0; i < count; ++i, out += 4) {
            uint8_t v = *in++;
            // The single channel is copied into every colour channel.
            out[0] = v;
            out[1] = v;
            out[2] = v;
            out[3] = 255;
        }
    } else if (sourceType == R8 && destinationType == RGB8) {
        for (size_t i = 0; i < count; ++i, out += 3) {
            uint8_t v = *in++;
            out[0] = v;
            out[1] = v;
            out[2] = v;
        }
    } else {
        // Log readers match this text, including its literal backslash-n.
        LOG_ERROR("Unsupported image format:format:0x%x , dstFormat:%0x\\n", unsigned(sourceType),
                  unsigned(destinationType));
    }
}

}  // namespace GFXAPI
