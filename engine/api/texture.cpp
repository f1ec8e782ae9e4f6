/*
 * Turns CPU images into OpenGL textures through direct state access and keeps their bookkeeping.
 * The creation functions wrap one or more Image objects in a Texture and pass it to upload. upload
 * makes immutable storage sized from the first image and sends the pixels by dimension (2D, 3D or
 * six cube faces). It then sets swizzle, filters and wrap, and reports the storage bytes to the
 * GPU-memory tracker. A non-zero glName is the gate: upload returns at once once it is set, and
 * txtDestroy undoes the accounting, the sRGB view and the images. The layered array and the
 * scratch-texture pool are process-wide globals built from the same helpers.
 */
#include "engine/api/texture.h"

#include "engine/api/framebuffer.h"

#include "engine/api/gl_debug.h"
#include "engine/api/gpu_memory.h"
#include "engine/api/image_file.h"
#include "engine/log.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

using namespace gl;

namespace GFXAPI {

// Never destroyed: their textures live until the process ends, and no GL
// context is left to delete them in static destructors.
TextureArray& textureArray = *new TextureArray;
// Entries are appended by txtGetCached and only have their inUse flag flipped afterwards.
std::vector<CachedTexture>& textureCache = *new std::vector<CachedTexture>;

namespace {

// Rows of RGB8 and one- or two-byte pixels are not 4-byte aligned.
class TightUnpack {
public:
    // Saves the current unpack alignment before setting 1, so the destructor can restore whatever
    // the caller had.
    TightUnpack()
    {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_previous);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    ~TightUnpack() { glPixelStorei(GL_UNPACK_ALIGNMENT, m_previous); }
    TightUnpack(const TightUnpack&) = delete;
    TightUnpack& operator=(const TightUnpack&) = delete;

private:
    // Overwritten by glGetIntegerv in the constructor. The 4 is only GL's own default.
    GLint m_previous = 4;
};

// These types get a red-to-all swizzle in upload, so shaders read them as grey.
bool isOneChannel(ImageType type)
{
    return type == R8 || type == R16F || type == R32F || type == R32UI || type == R16UI || type == R8UI;
}

bool isPowerOfTwoSide(uint32_t side)
{
    // A side with at most one bit set counts as a power of two. For example, 256 has one bit and
    // keeps GL_REPEAT, while 300 has four bits and is clamped. A side of 0 also passes.
    return popcount32(side) < 2;
}

void setFilters(GLuint name, ImageType type, uint32_t levelCount)
{
    // Integer textures cannot be linearly filtered, so they always use nearest sampling whatever
    // their level count.
    if (imgIsImageTypeInteger(type)) {
        glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GLint(GL_NEAREST_MIPMAP_NEAREST));
        glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GLint(GL_NEAREST));
        return;
    }
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GLint(GL_LINEAR));
    // A one-level texture must not use a mipmap min filter, or it would sample levels that were
    // never given data.
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GLint(levelCount > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR));
}

void setWrap(GLuint name, uint32_t width, uint32_t height, bool cube, ImageType type)
{
    // Clamping is chosen for non-power-of-two sides, for cube maps and for the two depth-only
    // types. Everything else repeats.
    bool clamp = !isPowerOfTwoSide(width) || !isPowerOfTwoSide(height) || cube || type == DEPTH_COMPONENT24 ||
                 type == DEPTH_COMPONENT32F;
    GLint wrap = GLint(clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, wrap);
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, wrap);
    // R is set for 2D textures as well. A 2D lookup never reads it.
    glTextureParameteri(name, GL_TEXTURE_WRAP_R, wrap);
}

// internalFormat sizes the storage. pixelFormat and dataType describe the CPU bytes handed to
// glTextureSubImage.
struct UploadFormat {
    GLenum internalFormat;
    GLenum pixelFormat;
    GLenum dataType;
};

// With `send` false only the storage is made: the caller fills every level.
void upload2D(GLuint name, const Image& image, const UploadFormat& format, uint32_t levelCount, bool send)
{
    // The chain length comes from the longer side, so a 640x480 image gets the level count of 640.
    uint32_t fullLevels = imgFullLevelCount(std::max(image.width, image.height));
    // A single level is used when one was asked for or when the image is too small for a chain.
    if (levelCount <= 1 || fullLevels <= 1) {
        glTextureStorage2D(name, 1, format.internalFormat, GLsizei(image.width), GLsizei(image.height));
        // A one-level RGBA16UI texture is made without a pixel upload.
        if (send && image.levels[0] && image.type != RGBA16UI)
            glTextureSubImage2D(name, 0, 0, 0, GLsizei(image.width), GLsizei(image.height), format.pixelFormat,
                                format.dataType, image.levels[0]);
        return;
    }
    // The storage always holds the full chain, even when the image carries fewer levels. Levels
    // without CPU pixels stay undefined until mipmaps are generated.
    glTextureStorage2D(name, GLsizei(fullLevels), format.internalFormat, GLsizei(image.width), GLsizei(image.height));
    uint32_t width = image.width;
    uint32_t height = image.height;
    // Sending stops at the first null level or at kImageMaxLevels, whichever comes first.
    for (uint32_t level = 0; send && level < std::min<uint32_t>(fullLevels, kImageMaxLevels) && image.levels[level];
         ++level) {
        glTextureSubImage2D(name, GLint(level), 0, 0, GLsizei(width), GLsizei(height), format.pixelFormat,
                            format.dataType, image.levels[level]);
        // Each level halves both sides and never goes below 1. For example, 8x2 gives 4x1, then
        // 2x1, then 1x1.
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
}

void upload3D(GLuint name, const Image& image, const UploadFormat& format, uint32_t levelCount, bool send)
{
    uint32_t fullLevels = imgFullLevelCount(std::max({image.width, image.height, image.depth}));
    // Only level 0 is ever sent for a 3D texture. Any further levels are left for the GPU to fill.
    GLsizei levels = (levelCount <= 1 || fullLevels <= 1) ? 1 : GLsizei(fullLevels);
    glTextureStorage3D(name, levels, format.internalFormat, GLsizei(image.width), GLsizei(image.height),
                       GLsizei(image.depth));
    if (send && image.levels[0])
        glTextureSubImage3D(name, 0, 0, 0, 0, GLsizei(image.width), GLsizei(image.height), GLsizei(image.depth),
                            format.pixelFormat, format.dataType, image.levels[0]);
}

// Each face is a layer of the cube's storage, and the face index is passed as the z offset.
void uploadCube(GLuint name, const std::vector<Image*>& faces, const UploadFormat& format, uint32_t levelCount,
                bool send)
{
    // Levels without CPU pixels get zeros: 16 bytes covers every pixel size.
    uint8_t* zeros = nullptr;
    // Faces beyond the sixth are ignored, and null faces are skipped.
    for (size_t face = 0; face < faces.size() && face < 6; ++face) {
        const Image* image = faces[face];
        if (!image)
            continue;
        uint32_t fullLevels = imgFullLevelCount(std::max(image->width, image->height));
        // The storage is made once, from face 0's size, with the full chain. storageBytes counts
        // the same way for cube maps.
        if (face == 0)
            glTextureStorage2D(name, GLsizei(fullLevels), format.internalFormat, GLsizei(image->width),
                               GLsizei(image->height));
        // In the one-level case only level 0 of each face is sent. The lower levels exist in the
        // storage but keep no data.
        if (levelCount <= 1 || fullLevels <= 1) {
            if (send && image->levels[0])
                glTextureSubImage3D(name, 0, 0, 0, GLint(face), GLsizei(image->width), GLsizei(image->height), 1,
                                    format.pixelFormat, format.dataType, image->levels[0]);
            continue;
        }
        // GL_TEXTURE_CUBE_MAP_SEAMLESS is global GL state, not a texture parameter, so enabling it
        // here affects every cube map drawn afterwards.
        if (face == 0)
            glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
        if (!send)
            continue;
        uint32_t width = image->width;
        uint32_t height = image->height;
        for (uint32_t level = 0; level < fullLevels; ++level) {
            // Levels past kImageMaxLevels are treated like missing ones and filled with zeros.
            const void* pixels = level < kImageMaxLevels ? image->levels[level] : nullptr;
            if (!pixels) {
                if (!zeros)
                    zeros = static_cast<uint8_t*>(std::calloc(size_t(image->width) * image->height, 16));
                if (!zeros)
                    break;
                pixels = zeros;
            }
            glTextureSubImage3D(name, GLint(level), 0, 0, GLint(face), GLsizei(width), GLsizei(height), 1,
                                format.pixelFormat, format.dataType, pixels);
            width = std::max(1u, width / 2);
            height = std::max(1u, height / 2);
        }
    }
    std::free(zeros);
}

// Bytes of the storage the upload functions give the texture.
uint64_t storageBytes(const Texture& texture, const Image& first)
{
    // For example, a one-level 4x2 image with 4-byte pixels gives 4*2*1*4 = 32 bytes. A cube map
    // then multiplies its full-chain total by 6.
    uint64_t faces = 1;
    uint32_t depth = 1;
    uint32_t levels = 1;
    switch (texture.type) {
    case TEXTURE_2D:
        levels = imgFullLevelCount(std::max(first.width, first.height));
        break;
    case TEXTURE_3D:
        depth = first.depth;
        levels = imgFullLevelCount(std::max({first.width, first.height, first.depth}));
        break;
    case TEXTURE_CUBE:
        faces = 6;
        levels = imgFullLevelCount(std::max(first.width, first.height));
        break;
    }
    // One level unless asked for more; cube maps always carry the full chain.
    if (texture.type != TEXTURE_CUBE && first.levelCount <= 1)
        levels = 1;
    const uint64_t pixel = imgBytesForImageType(first.type);
    uint64_t bytes = 0;
    for (uint32_t level = 0; level < levels; ++level) {
        // The shifts mirror the halving in the upload functions, with each side held at 1 or more.
        bytes += uint64_t(std::max(1u, first.width >> level)) * std::max(1u, first.height >> level) *
                 std::max(1u, depth >> level) * pixel;
    }
    return bytes * faces;
}

void labelTexture(const Texture& texture)
{
    // A texture that was never uploaded has no GL object to label.
    if (texture.glName)
        glLabelObject(GL_TEXTURE, texture.glName, texture.name);
}

Texture* newTexture(std::string_view name, TextureType type)
{
    // Allocation failure returns null instead of throwing. Every caller checks the result.
    Texture* texture = new (std::nothrow) Texture;
    if (!texture)
        return nullptr;
    texture->type = type;
    texture->name = std::string(name);
    return texture;
}

}  // namespace

GLenum txtGetTarget(TextureType type)
{
    switch (type) {
    case TEXTURE_2D:
        return GL_TEXTURE_2D;
    case TEXTURE_CUBE:
        return GL_TEXTURE_CUBE_MAP;
    case TEXTURE_3D:
        return GL_TEXTURE_3D;
    }
    // The 0 result tells upload to give up before creating any GL object.
    LOG_ERROR("Invalid texture type:0x%x", unsigned(type));
    return GLenum(0);
}

// ---- Creation ----

Texture* txtCreate(std::string_view name, TextureType type, uint32_t width, uint32_t height, ImageType imageType)
{
    // A null texture makes the loop below do nothing and falls through to the error log.
    Texture* texture = newTexture(name, type);
    // Six images for any type but 2D, as for a cube map; a 3D texture
    // uploads only its first (its storage is made once).
    size_t imageCount = type == TEXTURE_2D ? 1 : 6;
    for (size_t i = 0; texture && i < imageCount; ++i) {
        Image* image = imgCreate(width, height, imageType);
        // A failed image destroys the partial texture, together with the images already pushed.
        if (!image) {
            txtDestroy(texture);
            texture = nullptr;
            break;
        }
        texture->images.push_back(image);
    }
    if (!texture) {
        LOG_ERROR("Not enough memory for texture: %d %d x %d %d", int(type), int(width), int(height), int(imageType));
        return nullptr;
    }
    // The new pixels are zeros: the GL clears its storage instead of copying
    // them in, which for full-screen targets saved page faults and a copy of
    // megabytes each.
    std::vector<uint8_t*> pixels;
    // Level-0 pointers are detached so that upload creates storage only and sends nothing.
    for (Image* image : texture->images) {
        pixels.push_back(image->levels[0]);
        image->levels[0] = nullptr;
    }
    txtUpload(texture);
    // The second call happens only when the first left no GL name. It runs the whole upload again.
    if (!texture->glName)
        txtUpload(texture);
    // The pointers are given back, so the images still own their CPU pixels and txtDestroy frees
    // them.
    for (size_t i = 0; i < pixels.size(); ++i)
        texture->images[i]->levels[0] = pixels[i];
    // RGBA16UI gets no pixel upload, and its storage is undefined: cleared too.
    if (texture->glName && pixels[0])
        glClearTexImage(texture->glName, 0, get_gl_type_for_image_type(imageType), imgUploadDataType(imageType),
                        nullptr);
    labelTexture(*texture);
    return texture;
}

namespace {

// One image without pixels, uploaded as storage only; level 0 cleared to zero
// as an upload of zero pixels would leave it (depth storage is left as the GL
// gives it; the undefined storage of RGBA16UI is cleared).
Texture* createWithoutPixels(std::string_view name, uint32_t width, uint32_t height, ImageType imageType,
                             uint32_t levelCount)
{
    // The sizes a texture with CPU pixels could hold, no more.
    const uint64_t pixelBytes = std::max<uint64_t>(1, imgBytesForImageType(imageType));
    // Limits width*height*pixelBytes to half of size_t's range. For example, with a 32-bit size_t
    // and 4-byte pixels the cap is 2147483647/4 = 536870911 pixels. The max with 1 keeps a type
    // reporting 0 bytes from dividing by zero.
    const bool possible = uint64_t(width) * height <= (std::numeric_limits<size_t>::max() / 2) / pixelBytes;
    Texture* texture = possible ? newTexture(name, TEXTURE_2D) : nullptr;
    Image* image = texture ? imgCreateEmpty(width, height, 1, imageType) : nullptr;
    // This covers three failures: an impossible size, no Texture, or no Image. txtDestroy accepts
    // null.
    if (!image) {
        txtDestroy(texture);
        LOG_ERROR("Not enough memory for texture: %d %d x %d %d", int(TEXTURE_2D), int(width), int(height),
                  int(imageType));
        return nullptr;
    }
    // upload reads levelCount to choose between one level and the full chain.
    image->levelCount = levelCount;
    texture->images.push_back(image);
    txtUpload(texture);
    // Only level 0 is cleared. Further mip levels stay undefined until the GPU writes them.
    if (texture->glName && !imgIsDepthType(imageType))
        glClearTexImage(texture->glName, 0, get_gl_type_for_image_type(imageType), imgUploadDataType(imageType),
                        nullptr);
    labelTexture(*texture);
    return texture;
}

}  // namespace

Texture* txtCreateTarget(std::string_view name, uint32_t width, uint32_t height, ImageType imageType)
{
    return createWithoutPixels(name, width, height, imageType, 1);
}

Texture* txtCreateWithMips(std::string_view name, uint32_t width, uint32_t height)
{
    // The single-channel float texture gets every level down to 1x1. Only level 0 is zeroed by
    // createWithoutPixels.
    return createWithoutPixels(name, width, height, R32F, imgFullLevelCount(std::max(width, height)));
}

Texture* txtCreateWithMips3D(std::string_view name, uint32_t width, uint32_t height, uint32_t depth,
                             ImageType imageType)
{
    Texture* texture = newTexture(name, TEXTURE_3D);
    Image* image = texture ? imgCreateEmpty(width, height, depth, imageType) : nullptr;
    if (!image) {
        txtDestroy(texture);
        LOG_ERROR("Not enough memory for texture: %d %d x %d x %d %d", int(TEXTURE_3D), int(width), int(height),
                  int(depth), int(imageType));
        return nullptr;
    }
    // The chain follows the largest of the three sides, as in upload3D. Nothing is cleared.
    image->levelCount = imgFullLevelCount(std::max({width, height, depth}));
    texture->images.push_back(image);
    txtUpload(texture);
    labelTexture(*texture);
    return texture;
}

Texture* txtLoad(std::string_view path)
{
    Image* image = imgLoad(path);
    if (!image)
        return nullptr;
    // The empty name means that labelling, if done later, has nothing to show. The file's pixels
    // stay on the CPU until txtUpload.
    Texture* texture = newTexture("", TEXTURE_2D);
    if (!texture) {
        imgDestroy(image);
        return nullptr;
    }
    texture->images.push_back(image);
    texture->fromFile = true;
    return texture;
}

// ---- Upload ----

namespace {

void upload(Texture* texture, bool send)
{
    // These early returns make repeated uploads do nothing. A texture with no first image is never
    // created on the GPU.
    if (!texture || texture->glName || texture->images.empty() || !texture->images[0])
        return;
    const Image& first = *texture->images[0];
    GLenum target = txtGetTarget(texture->type);
    if (target == GLenum(0))
        return;
    // All three enums come from the first image's type. Cube faces are sent with that same format.
    UploadFormat format{txtGetInternalFormat(first.type), get_gl_type_for_image_type(first.type),
                        imgUploadDataType(first.type)};
    uint32_t levelCount = first.levelCount;

    // Errors left from earlier calls are drained first, so REPORT_GL_ERRORS only sees this
    // creation.
    glDrainErrors();
    glCreateTextures(target, 1, &texture->glName);
    {
        TightUnpack unpack;
        switch (texture->type) {
        case TEXTURE_2D:
            upload2D(texture->glName, first, format, levelCount, send);
            break;
        case TEXTURE_3D:
            upload3D(texture->glName, first, format, levelCount, send);
            break;
        case TEXTURE_CUBE:
            uploadCube(texture->glName, texture->images, format, levelCount, send);
            break;
        }
    }
    REPORT_GL_ERRORS("texture creation");
    // This pairs with gpuMemoryRemoveTexture in txtDestroy, using the same byte count storageBytes
    // derived.
    gpuMemoryAddTexture(texture->glName, storageBytes(*texture, first));

    GLuint name = texture->glName;
    // Swizzling G, B and A to red makes a one-channel texture sample as (r, r, r, r) instead of
    // (r, 0, 0, 1).
    if (isOneChannel(first.type)) {
        glTextureParameteri(name, GL_TEXTURE_SWIZZLE_G, GLint(GL_RED));
        glTextureParameteri(name, GL_TEXTURE_SWIZZLE_B, GLint(GL_RED));
        glTextureParameteri(name, GL_TEXTURE_SWIZZLE_A, GLint(GL_RED));
    }
    // Filters follow the requested level count, not the storage. A one-level cube map therefore
    // samples only level 0 even though its storage has a chain.
    setFilters(name, first.type, levelCount);
    setWrap(name, first.width, first.height, texture->type == TEXTURE_CUBE, first.type);

    // These fields are filled only after a successful upload call. txtUpdate compares against
    // imageType.
    texture->width = first.width;
    texture->height = first.height;
    texture->imageType = first.type;
}

}  // namespace

void txtUpload(Texture* texture)
{
    upload(texture, true);
}

// The level count and storage are the same as txtUpload's. Only the pixel sends are skipped.
void txtUploadStorage(Texture* texture)
{
    upload(texture, false);
}

void txtUploadArray()
{
    TextureArray& array = textureArray;
    // The array is built once. A second call returns without touching it.
    if (array.glName)
        return;
    // Layers whose file failed to load are null; the first good one decides.
    const Image* first = nullptr;
    for (const Texture* layer : array.textures) {
        if (layer && !layer->images.empty() && layer->images[0]) {
            first = layer->images[0];
            break;
        }
    }
    if (!first)
        return;
    ImageType type = first->type;
    GLenum pixelFormat = get_gl_type_for_image_type(type);
    GLenum dataType = imgUploadDataType(type);

    glDrainErrors();
    glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &array.glName);
    // The storage has one layer per entry, null layers included, so layer i always matches
    // textures[i].
    glTextureStorage3D(array.glName, 1, txtGetInternalFormat(type), GLsizei(first->width), GLsizei(first->height),
                       GLsizei(array.textures.size()));
    // The byte count is width*height*layers*pixel size for the single level.
    gpuMemoryAddTexture(array.glName, uint64_t(first->width) * first->height * array.textures.size() *
                                          imgBytesForImageType(type));
    TightUnpack unpack;
    for (size_t i = 0; i < array.textures.size(); ++i) {
        const Texture* layer = array.textures[i];
        if (!layer || layer->images.empty() || !layer->images[0])
            continue;
        const Image& image = *layer->images[0];
        // With uploadPixels other than 1, the layers get storage but no pixels.
        if (array.uploadPixels == 1 && image.levels[0]) {
            // A layer of another type has another pixel size: uploading it would
            // read past its buffer.
            if (image.type != type)
                LOG_ERROR("Texture array layer %d has image type %d, expected %d", int(i), int(image.type),
                          int(type));
            else
                glTextureSubImage3D(array.glName, 0, 0, 0, GLint(i), GLsizei(image.width), GLsizei(image.height), 1,
                                    pixelFormat, dataType, image.levels[0]);
        }
        // The texture parameters are per texture, so each pass overwrites them. The last non-null
        // layer's size decides the wrap.
        REPORT_GL_ERRORS("texture creation");
        setFilters(array.glName, type, 1);
        setWrap(array.glName, image.width, image.height, false, type);
    }
}

void txtUpdate(Texture* texture, const Image* image)
{
    // Only 2D textures already on the GPU are updated. Anything else returns silently.
    if (!texture || !texture->glName || !image || texture->type != TEXTURE_2D)
        return;
    if (image->type != texture->imageType)
        return;
    // The update still goes ahead, but only level 0 is sent.
    if (image->levelCount > 1)
        LOG_WARNING("Update of mipmapped images is not supported");
    if (!image->levels[0])
        return;
    TightUnpack unpack;
    glTextureSubImage2D(texture->glName, 0, 0, 0, GLsizei(image->width), GLsizei(image->height),
                        get_gl_type_for_image_type(texture->imageType), imgUploadDataType(texture->imageType),
                        image->levels[0]);
}

void txtUpdateRegion(Texture* texture, const Image* image, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    if (!texture || !texture->glName || !image || texture->type != TEXTURE_2D || image->type != texture->imageType)
        return;
    if (image->levelCount > 1)
        LOG_WARNING("Update of mipmapped images is not supported");
    // The sums are taken in 64 bits, so x=4294967295 with width 2 is rejected instead of wrapping
    // to 1.
    if (!image->levels[0] || uint64_t(x) + width > image->width || uint64_t(y) + height > image->height)
        return;
    TightUnpack unpack;
    // The row length makes GL step by whole image rows while it reads only width pixels from each
    // row.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image->width));
    // For example, x=10 and y=2 in a 64-wide image of 4-byte pixels give (2*64+10)*4 = 552 bytes.
    const size_t offset = (size_t(y) * image->width + x) * imgBytesForImageType(image->type);
    glTextureSubImage2D(texture->glName, 0, GLint(x), GLint(y), GLsizei(width), GLsizei(height),
                        get_gl_type_for_image_type(texture->imageType), imgUploadDataType(texture->imageType),
                        image->levels[0] + offset);
    // This puts back 0, GL's default, meaning rows as wide as the upload. Any other earlier value
    // is not restored.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

bool txtGenerateMipMaps(Texture* texture)
{
    // The result is true in every path, including a null texture.
    if (!texture)
        return true;
    if (!texture->glName) {
        if (!texture->images.empty() && texture->images[0]) {
            Image& image = *texture->images[0];
            // Asking for the full chain before the first upload makes upload2D allocate every
            // level that glGenerateTextureMipmap fills.
            image.levelCount = imgFullLevelCount(std::max(image.width, image.height));
        }
        txtUpload(texture);
    } else {
        // A texture that is already uploaded still has generation requested. GL fills only the
        // levels its storage already has.
        LOG_WARNING("Texture was already pushed to VMEM");
    }
    if (texture->glName)
        glGenerateTextureMipmap(texture->glName);
    return true;
}

void txtGetSRGBView(Texture* texture)
{
    if (!texture || texture->srgbView)
        return;
    // The texture is uploaded first if needed, because a view needs the immutable storage upload
    // creates.
    txtUpload(texture);
    if (texture->type != TEXTURE_2D || !texture->glName || texture->images.empty() || !texture->images[0])
        return;
    GLenum own = txtGetInternalFormat(texture->imageType);
    // Only RGBA8 and RGB8 have sRGB forms. Other types use the texture itself as their view.
    GLenum srgb = texture->imageType == RGBA8 ? GL_SRGB8_ALPHA8 : texture->imageType == RGB8 ? GL_SRGB8 : own;
    if (srgb == own) {
        texture->srgbView = texture->glName;
        return;
    }
    char label[1024] = {};
    GLsizei length = 0;
    // The label is read back so the view's label can be the original's with an "[SRGB]" prefix.
    glGetObjectLabel(GL_TEXTURE, texture->glName, GLsizei(sizeof label), &length, label);
    // The max keeps the view at one level or more when levelCount is 0.
    uint32_t levels = std::max(1u, texture->images[0]->levelCount);
    GLuint view = 0;
    // glTextureView needs a name that was generated but never bound. glCreateTextures would
    // already give it a target.
    glGenTextures(1, &view);
    glTextureView(view, GL_TEXTURE_2D, texture->glName, srgb, 0, levels, 0, 1);
    glLabelObject(GL_TEXTURE, view, fmt::format("[SRGB]{0}", label));
    texture->srgbView = view;
}

ImageType txtGetImageType(const Texture* texture)
{
    // The texture must not be null. It is dereferenced without a check.
    if (!texture->images.empty() && texture->images[0])
        return texture->images[0]->type;
    return texture->imageType;
}

void txtDestroy(Texture* texture)
{
    if (!texture)
        return;
    // A framebuffer slot still holding it would be read at the next bind.
    fbForgetTexture(texture);
    // The images own their CPU pixels. Destroying them also frees the level-0 buffers that
    // txtCreate put back.
    for (Image* image : texture->images)
        imgDestroy(image);
    // A view is a texture object of its own.
    if (texture->srgbView && texture->srgbView != texture->glName)
        glDeleteTextures(1, &texture->srgbView);
    if (texture->glName) {
        // The texture is dropped from the memory tracker while its name is still valid.
        gpuMemoryRemoveTexture(texture->glName);
        glDeleteTextures(1, &texture->glName);
    }
    delete texture;
}

// ---- Scratch textures ----

namespace {

bool cachedOfSize(const CachedTexture& entry, uint32_t width, uint32_t height, ImageType imageType)
{
    // Entries whose texture has no first image never match, so they are never handed out.
    if (!entry.texture || entry.texture->images.empty() || !entry.texture->images[0])
        return false;
    const Image& image = *entry.texture->images[0];
    return image.width == width && image.height == height && image.type == imageType;
}

}  // namespace

Texture* txtGetCached(uint32_t width, uint32_t height, ImageType imageType)
{
    // This is a linear scan. The first free entry of matching size and type is reused, and it is
    // marked in use before it is returned.
    for (CachedTexture& entry : textureCache) {
        if (!entry.inUse && cachedOfSize(entry, width, height, imageType)) {
            entry.inUse = true;
            return entry.texture;
        }
    }
    // Names carry the pool size at creation time, so entries are numbered 0, 1, 2 and so on,
    // without repeats.
    Texture* texture = txtCreateTarget(fmt::format("CachedTexture {0}", textureCache.size()), width, height, imageType);
    if (!texture)
        return nullptr;
    // A new texture joins the pool already in use. A failed creation adds nothing.
    textureCache.push_back({texture, true});
    return texture;
}

void txtReleaseCachedTextures()
{
    // Every entry is freed, but each texture and its GPU storage is kept for reuse.
    for (CachedTexture& entry : textureCache)
        entry.inUse = false;
}

void txtReleaseCached(const Texture* texture)
{
    if (!texture)
        return;
    for (CachedTexture& entry : textureCache) {
        // The match is by pointer. A texture that is not in the pool changes nothing.
        if (entry.texture == texture)
            entry.inUse = false;
    }
}

size_t txtCachedCount(uint32_t width, uint32_t height, ImageType imageType)
{
    // Free and in-use entries are counted alike.
    return size_t(std::count_if(textureCache.begin(), textureCache.end(), [&](const CachedTexture& entry) {
        return cachedOfSize(entry, width, height, imageType);
    }));
}

}  // namespace GFXAPI
