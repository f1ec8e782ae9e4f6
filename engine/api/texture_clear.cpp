/*
 * Clears whole texture levels on the GPU with glClearTexImage and keeps a white fallback texture.
 * Each clear function first checks that the texture has a GL name. It then reads the format with
 * txtGetImageType, picks the GL format and data type by format family (float or normalised colour,
 * unsigned integer colour, depth or depth-stencil), and logs a warning through warnFormat for
 * types it does not handle. txtGetFallbackWhite creates its 2x2 texture on first call and returns
 * the same pointer afterwards.
 */
#include "engine/api/texture_clear.h"

#include "engine/log.h"

#include <glbinding/gl/gl.h>

#include <cstring>

using namespace gl;

namespace GFXAPI {

namespace {

void warnFormat(ImageType type)
{
    LOG_WARNING("Format not handled: 0x%x (%s)", unsigned(type), imgGetInternalImageTypeName(type).c_str());
}

}  // namespace

ClearColor clearColorMake(float red, float green, float blue, float alpha)
{
    return {red, green, blue, alpha};
}

void txtClearColor(Texture* texture, const ClearColor& color)
{
    // Only level 0 is cleared.
    txtClearColorMipF(texture, color);
}

void txtClearColorMipF(Texture* texture, const ClearColor& value)
{
    if (!texture || !texture->glName)
        return;
    ImageType type = txtGetImageType(texture);
    // Integer types are refused silently. They belong to txtClearColorMipI.
    if (imgIsImageTypeInteger(type))
        return;
    const float rgba[4] = {value.red, value.green, value.blue, value.alpha};
    switch (type) {
    // Normalised formats take the float colour too, so 1.0 clears to 255.
    case RGBA8:
    case RGBA32F:
    case RGBA16F:
        glClearTexImage(texture->glName, 0, GL_RGBA, GL_FLOAT, rgba);
        break;
    case R16F:
    case R32F:
        // For one-channel types GL reads only the first float, the red value.
        glClearTexImage(texture->glName, 0, GL_RED, GL_FLOAT, rgba);
        break;
    default:
        warnFormat(type);
        break;
    }
}

void txtClearColorMipI(Texture* texture, int32_t level, const uint32_t value[4])
{
    if (!texture || !texture->glName || !value)
        return;
    ImageType type = txtGetImageType(texture);
    // Non-integer types return silently here, the mirror of the float path's check.
    if (!imgIsImageTypeInteger(type))
        return;
    switch (type) {
    case RGBA16UI:
        glClearTexImage(texture->glName, level, GL_RGBA_INTEGER, GL_UNSIGNED_INT, value);
        break;
    case R32UI:
    case R16UI:
    case R8UI:
        // For one-channel types GL reads only value[0]. The other three are ignored.
        glClearTexImage(texture->glName, level, GL_RED_INTEGER, GL_UNSIGNED_INT, value);
        break;
    default:
        warnFormat(type);
        break;
    }
}

void txtClearDepthStencil(Texture* texture, float depth)
{
    if (!texture || !texture->glName)
        return;
    ImageType type = txtGetImageType(texture);
    switch (type) {
    case DEPTH_COMPONENT24:
    case DEPTH_COMPONENT32F:
        // A single float is given. With GL_FLOAT, a DEPTH_COMPONENT24 texture takes the value
        // converted into its fixed-point range.
        glClearTexImage(texture->glName, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        break;
    case DEPTH32F_STENCIL8: {
        // FLOAT_32_UNSIGNED_INT_24_8_REV: the depth float, then the stencil in the low byte.
        uint32_t data[2] = {0, 0};
        // The depth bits are copied into the first word. data[1] stays 0, so stencil is cleared to
        // 0.
        std::memcpy(&data[0], &depth, sizeof depth);
        glClearTexImage(texture->glName, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, data);
        break;
    }
    default:
        warnFormat(type);
        break;
    }
}

Texture* txtGetFallbackWhite()
{
    static Texture* white = nullptr;
    // The texture is created once and shared by every caller.
    if (white)
        return white;
    white = txtCreate("txtFallbackWhite", TEXTURE_2D, 2, 2, RGBA8);
    // A failed creation leaves the static null, so the next call tries again.
    if (!white)
        return nullptr;
    Image* image = white->images[0];
    if (image && image->levels[0]) {
        // Every byte is set to 255, which is opaque white in RGBA8. txtUpdate then replaces the
        // zeros that txtCreate cleared the GPU level to.
        std::memset(image->levels[0], 255, imgLevel0Bytes(*image));
        txtUpdate(white, image);
    }
    return white;
}

}  // namespace GFXAPI
