#pragma once
// GPU textures made from one image (six for cube maps), the layered
// blue-noise texture, and the pool of reusable scratch textures. Main thread
// only; every GL call is direct state access.

#include "engine/api/image.h"

#include <glbinding/gl/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace GFXAPI {

enum TextureType : int32_t {
    TEXTURE_2D = 1,
    TEXTURE_CUBE = 2,
    TEXTURE_3D = 3,
};

struct Texture {
    gl::GLuint glName = 0;  // non-zero once on the GPU
    gl::GLuint srgbView = 0;  // equal to glName when the type has no sRGB form
    std::vector<Image*> images;  // cube faces in GL order +X, -X, +Y, -Y, +Z, -Z
    TextureType type = TEXTURE_2D;
    std::string name;  // also the GL object label
    // File images store their top row first; shaders flip on this.
    bool fromFile = false;
    // Copied from image 0 at upload.
    uint32_t width = 0;
    uint32_t height = 0;
    ImageType imageType = RGBA8;
};

// One texture per layer, loaded from files and never uploaded themselves.
struct TextureArray {
    std::vector<Texture*> textures;
    gl::GLuint glName = 0;
    uint32_t uploadPixels = 1;
};
extern TextureArray& textureArray;

struct CachedTexture {
    Texture* texture = nullptr;
    bool inUse = false;
};
// Entries are never removed; the frame compositor gives them all back once
// per frame.
extern std::vector<CachedTexture>& textureCache;

gl::GLenum txtGetTarget(TextureType type);

// Uploaded and labelled; null after a logged error.
Texture* txtCreate(std::string_view name, TextureType type, uint32_t width, uint32_t height, ImageType imageType);
// A two-dimensional texture only the GPU writes (render targets, scratch
// textures): uploaded and labelled like txtCreate's, but without CPU
// pixels, which would only be memory first touched for nothing. A colour
// type's first level is zeroed; a depth type's is left undefined (its user
// clears it).
Texture* txtCreateTarget(std::string_view name, uint32_t width, uint32_t height, ImageType imageType);
// R32F with storage for the full mip chain, level 0 zeroed; no CPU pixels.
Texture* txtCreateWithMips(std::string_view name, uint32_t width, uint32_t height);
// Storage only, full mip chain; the GPU fills it.
Texture* txtCreateWithMips3D(std::string_view name, uint32_t width, uint32_t height, uint32_t depth,
                             ImageType imageType);
// A two-dimensional texture from an image file, not uploaded yet.
Texture* txtLoad(std::string_view path);
void txtUpload(Texture* texture);
// The same storage, filters and wrap, with no pixels sent: the caller fills
// every level before the texture is read.
void txtUploadStorage(Texture* texture);
void txtUploadArray();
// Level 0 again, from an image of the texture's type.
void txtUpdate(Texture* texture, const Image* image);
// A rectangle of level 0 from the same rectangle of the image (the image has
// the texture's type and size). Outside the texture nothing is sent.
void txtUpdateRegion(Texture* texture, const Image* image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
bool txtGenerateMipMaps(Texture* texture);
void txtGetSRGBView(Texture* texture);
void txtDestroy(Texture* texture);
// The pixel format of the texture's first image when it has one (a file texture
// knows its format only after loading), else the texture's own.
ImageType txtGetImageType(const Texture* texture);

// A free two-dimensional texture of that size and type, marked in use.
Texture* txtGetCached(uint32_t width, uint32_t height, ImageType imageType);
void txtReleaseCachedTextures();
// Marks the entry of that texture free again; other textures are left alone.
void txtReleaseCached(const Texture* texture);
// Entries of that size and type, in use or not.
size_t txtCachedCount(uint32_t width, uint32_t height, ImageType imageType);

}  // namespace GFXAPI
