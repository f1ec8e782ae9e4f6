#pragma once
// Texture clears and the white texture that stands in for a missing one.

#include "engine/api/texture.h"

#include <cstdint>

namespace GFXAPI {

struct ClearColor {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;
};

ClearColor clearColorMake(float red, float green, float blue, float alpha);

// Level 0 of a colour texture of a float or 8-bit type; integer types are
// left alone and other types are warned about.
void txtClearColor(Texture* texture, const ClearColor& color);
void txtClearColorMipF(Texture* texture, const ClearColor& value);
// One level of an unsigned-integer texture; four channel values.
void txtClearColorMipI(Texture* texture, int32_t level, const uint32_t value[4]);
// Level 0 of a depth or depth-stencil texture; stencil becomes 0.
void txtClearDepthStencil(Texture* texture, float depth);

// "txtFallbackWhite": 2 x 2 RGBA8, every byte 255; made on first use and kept.
Texture* txtGetFallbackWhite();

}  // namespace GFXAPI
