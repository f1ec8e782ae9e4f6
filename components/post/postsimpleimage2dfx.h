#pragma once
// "Post: SimpleImage2D": lays a picture over the chain's image. A colour
// texture and an optional alpha texture, each rotated, scaled and moved on
// the screen by its own transform (or the alpha by the colour's), tiled or
// clamped, adjusted by a scale and a base, and combined with the image by one
// of five operations, with a saturation control. One full-screen pass from
// src into dst with "shaders/post/simple_image_2d.fsh".

#include "components/post/post_effect.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

struct ShaderProgram;

// The program's uniform block "PostprocessParamsBuffer" (256 bytes).
struct SimpleImage2DParamsBuffer {
    int32_t operation = 0;
    int32_t colorAsAlpha = 0;
    float colorScale = 0.0f;
    float colorBase = 0.0f;
    float alphaScale = 0.0f;
    float alphaBase = 0.0f;
    int32_t colorRepeat = 0;
    int32_t alphaRepeat = 0;
    float colorRotation = 0.0f;  // degrees
    float alphaRotation = 0.0f;
    int32_t colorBound = 0;
    int32_t alphaBound = 0;
    float colorAspect = 1.0f;
    float alphaAspect = 1.0f;
    int32_t colorFlip = 0;
    int32_t alphaFlip = 0;
    float colorTranslation[2] = {};
    float colorTransformScale[2] = {};
    float alphaTranslation[2] = {};
    float alphaTransformScale[2] = {};
    float colorMatrix[16] = {};  // row-major, as Matrix stores it
    float alphaMatrix[16] = {};
    float width = 0.0f;
    float height = 0.0f;
    float inverseWidth = 0.0f;
    float inverseHeight = 0.0f;
    float saturation = 0.0f;
    float unused[3] = {};
};
static_assert(sizeof(SimpleImage2DParamsBuffer) == 256);

class postsimpleimage2dfx : public PostEffectComponent {
public:
    static constexpr int32_t kTypeId = 44;

    static EngineComponent* create(const std::string& name);
    ~postsimpleimage2dfx() override;

    void Apply(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
               const Timestep& timestep) override;

    // The block for a source of that size, the found textures (either may be
    // null) and the current parameters.
    SimpleImage2DParamsBuffer FillParams(uint32_t width, uint32_t height, const GFXAPI::Texture* color,
                                         const GFXAPI::Texture* alpha) const;

    Cvar operation;
    Cvar colorTexture;
    Cvar alphaTexture;
    Cvar colorAsAlpha;
    Cvar colorScale;
    Cvar colorBase;
    Cvar alphaScale;
    Cvar alphaBase;
    Cvar colorRepeat;
    Cvar alphaRepeat;
    Cvar colorRotation;
    Cvar colorTranslation;
    Cvar colorTransformScale;  // "Color Scale" of "Transform"
    Cvar alphaRotation;
    Cvar alphaTranslation;
    Cvar alphaTransformScale;  // "Alpha Scale" of "Transform"
    Cvar saturation;
    Cvar linkAlphaToColor;
    ShaderProgram* program = nullptr;

private:
    explicit postsimpleimage2dfx(const std::string& name);
};
