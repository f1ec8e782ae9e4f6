/*
 * Composites up to two user textures, one for colour and one for alpha, over the chain's image in
 * one full-screen pass. FillParams turns the parameters and the found textures into the
 * "PostprocessParamsBuffer" block. That block holds the operation, scales and bases, repeat flags,
 * each texture's aspect and flip, and each texture's rotation, scale and translation together with
 * a rotation matrix. The alpha transform can be linked to the colour one, and then the alpha
 * transform values are not read. Apply resolves the textures only for a usable program, binds the
 * block after the standard buffers, and otherwise copies src to dst.
 */
#include "components/post/postsimpleimage2dfx.h"

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/api/sampler.h"
#include "engine/matrix.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/component.h"
#include "graph/cvar_register.h"
#include "renderer/buffer_bindings.h"

#include <cstring>
#include <limits>
#include <string>

namespace {

// The names of the "Operation" enum in order; the null entry ends the list.
const char* const kOperations[] = {"Replace", "Add", "Multiply", "Blend", "Negative", nullptr};

// Linear, clamped to a transparent black border.
constexpr int32_t kSamplerLinearClearBorder = 9;

int32_t flag(const Cvar& cvar)
{
    // Turns a boolean parameter into the 0 or 1 that the block's int fields hold.
    return cvar.GetBool() ? 1 : 0;
}

void rotation(float degrees, float out[16])
{
    Matrix matrix;
    // Only the third Euler angle is set, so the matrix turns by the given degrees about a single
    // axis; its 16 floats are copied in the order they have in Matrix::m.
    Matrix::FromEulerDegrees(matrix, 0.0f, 0.0f, degrees);
    std::memcpy(out, matrix.m, sizeof matrix.m);
}

}  // namespace

postsimpleimage2dfx::postsimpleimage2dfx(const std::string& name) : PostEffectComponent(kTypeId, name)
{
}

EngineComponent* postsimpleimage2dfx::create(const std::string& name)
{
    auto* component = new postsimpleimage2dfx(name);
    component->BeginParameters();
    CvarTreeRegisterEnum(&component->operation, "Operation", kOperations, 0);
    CvarTreeRegisterResource(&component->colorTexture, "Color Texture", "", PinType::Texture);
    CvarTreeRegisterResource(&component->alphaTexture, "Alpha Texture", "", PinType::Texture);
    CvarTreeRegisterBool(&component->colorAsAlpha, "Color As Alpha", 0.0f);
    CvarTreeRegisterBool(&component->colorRepeat, "Color Repeat", 0.0f);
    CvarTreeRegisterBool(&component->alphaRepeat, "Alpha Repeat", 0.0f);
    CvarTreeRegisterFloat(&component->colorScale, "Color Scale", 1.0f, -5.0f, 5.0f);
    CvarTreeRegisterFloat(&component->colorBase, "Color Base", 0.0f, -5.0f, 5.0f);
    CvarTreeRegisterFloat(&component->alphaScale, "Alpha Scale", 1.0f, -5.0f, 5.0f);
    CvarTreeRegisterFloat(&component->alphaBase, "Alpha Base", 0.0f, -5.0f, 5.0f);
    CvarTreeRegisterFloat(&component->saturation, "Saturation", 1.0f, 0.0f, 3.0f);

    // The transform parameters get their own branch, and its owner is set to this component right
    // after the push, before anything is registered in it.
    CvarTreePushBranch("Transform");
    cvarTreeCurrent->owner = component;
    CvarTreeRegisterFloat(&component->colorRotation, "Color Rotation", 0.0f, -360.0f, 360.0f);
    CvarTreeRegisterVec2(&component->colorTransformScale, "Color Scale", {1.0f, 1.0f});
    CvarTreeRegisterVec2(&component->colorTranslation, "Color Translation", {0.0f, 0.0f});
    CvarTreeRegisterFloat(&component->alphaRotation, "Alpha Rotation", 0.0f, -360.0f, 360.0f);
    CvarTreeRegisterVec2(&component->alphaTransformScale, "Alpha Scale", {1.0f, 1.0f});
    CvarTreeRegisterVec2(&component->alphaTranslation, "Alpha Translation", {0.0f, 0.0f});
    CvarTreeRegisterBool(&component->linkAlphaToColor, "Link Alpha To Color Transform", 1.0f);
    CvarTreePopBranch();

    // The five scalar parameters can be keyframed; the six transform parameters below also get
    // fineStep set.
    for (Cvar* parameter : {&component->colorScale, &component->colorBase, &component->alphaScale,
                            &component->alphaBase, &component->saturation})
        parameter->keyframable = 1;
    for (Cvar* parameter : {&component->colorRotation, &component->colorTransformScale, &component->colorTranslation,
                            &component->alphaRotation, &component->alphaTransformScale,
                            &component->alphaTranslation}) {
        parameter->keyframable = 1;
        parameter->fineStep = 1;
    }
    component->FinishDeclaration();

    component->program = shaderBuildProgramFromFiles("shaders/basic.vsh", "shaders/post/simple_image_2d.fsh", "", "",
                                                     "", ShaderDefines{});
    return component;
}

postsimpleimage2dfx::~postsimpleimage2dfx()
{
    shaderProgramRelease(program);
}

SimpleImage2DParamsBuffer postsimpleimage2dfx::FillParams(uint32_t width, uint32_t height,
                                                          const GFXAPI::Texture* color,
                                                          const GFXAPI::Texture* alpha) const
{
    SimpleImage2DParamsBuffer block;
    // The enum's float value becomes an int through CvarToInt, bounded only by the int32 range, so
    // no operation index is narrowed further here.
    block.operation =
        CvarToInt(operation.value[0], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0);
    block.colorAsAlpha = flag(colorAsAlpha);
    block.colorScale = colorScale.value[0];
    block.colorBase = colorBase.value[0];
    block.alphaScale = alphaScale.value[0];
    block.alphaBase = alphaBase.value[0];
    block.colorRepeat = flag(colorRepeat);
    block.alphaRepeat = flag(alphaRepeat);
    // A missing texture leaves its bound flag, aspect and flip at the block's defaults. The aspect
    // is width over height, so a 512 by 256 texture gives 2, and a texture that came from a file
    // gets the flip flag.
    if (color) {
        block.colorBound = 1;
        block.colorAspect = float(color->width) / float(color->height);
        block.colorFlip = color->fromFile ? 1 : 0;
    }
    if (alpha) {
        block.alphaBound = 1;
        block.alphaAspect = float(alpha->width) / float(alpha->height);
        block.alphaFlip = alpha->fromFile ? 1 : 0;
    }

    // With the link on, alpha takes the colour rotation, translation and scale, and its own three
    // values are ignored. For example, a colour rotation of 30 makes both angles 30 and both
    // matrices equal.
    const bool linked = linkAlphaToColor.GetBool();
    const Cvar& alphaRotationSource = linked ? colorRotation : alphaRotation;
    const Cvar& alphaTranslationSource = linked ? colorTranslation : alphaTranslation;
    const Cvar& alphaScaleSource = linked ? colorTransformScale : alphaTransformScale;
    block.colorRotation = colorRotation.value[0];
    block.alphaRotation = alphaRotationSource.value[0];
    for (int i = 0; i < 2; ++i) {
        block.colorTranslation[i] = colorTranslation.value[i];
        block.colorTransformScale[i] = colorTransformScale.value[i];
        block.alphaTranslation[i] = alphaTranslationSource.value[i];
        block.alphaTransformScale[i] = alphaScaleSource.value[i];
    }
    rotation(block.colorRotation, block.colorMatrix);
    rotation(block.alphaRotation, block.alphaMatrix);

    // The size is the source's, because Apply passes src's dimensions; the inverses are 1/size, so
    // 1920 wide gives about 0.00052.
    block.width = float(width);
    block.height = float(height);
    block.inverseWidth = 1.0f / float(width);
    block.inverseHeight = 1.0f / float(height);
    block.saturation = saturation.value[0];
    return block;
}

void postsimpleimage2dfx::Apply(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                                const Timestep& timestep)
{
    PostEffectDebugGroup group("postsimpleimage2dfx", name);
    GFXAPI::fbApplyAttachments(src);
    // The textures are looked up only for a program that can draw.
    const bool usable = program && program->error == 0;
    GFXAPI::Texture* color = usable ? postTextureResolve(colorTexture.text) : nullptr;
    GFXAPI::Texture* alpha = usable ? postTextureResolve(alphaTexture.text) : nullptr;
    const SimpleImage2DParamsBuffer block = FillParams(GFXAPI::fbGetWidth(src), GFXAPI::fbGetHeight(src), color, alpha);
    GFXAPI::DrawScope scope;
    if (!usable || !GFXAPI::drawScopeBeginProgram(scope, program, dst, PostEffectRenderState, timestep)) {
        postEffectBlit(src, dst);
        return;
    }
    {
        ProfileScope profile(group.label().c_str());
        // The standard buffer set comes first, and the effect's block is added under
        // "PostprocessParamsBuffer". The entry holds block's address, and block lives until the
        // end of Apply.
        BufferBindings bindings = bufferBindingsStandard();
        bindings["PostprocessParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &block, uint32_t(sizeof block), 0};

        // A texture that is not there is not bound: its "bound" flag is 0 and
        // its unit holds no texture (a software rasteriser reads a unit whose
        // texture is gone at no cost, where it would filter a stale one).
        GFXAPI::TextureBindings textures;
        textures["sImageSource"] =
            GFXAPI::TextureBinding::initSampled(GFXAPI::fbColorTexture(src), kSamplerLinearClearBorder);
        // Each user texture samples with repeat when its repeat flag is set, and otherwise with
        // the clamped transparent-border sampler.
        textures["sImageColor"] = GFXAPI::TextureBinding::initSampled(
            color, block.colorRepeat ? GFXAPI::kSamplerLinearRepeat : kSamplerLinearClearBorder);
        textures["sImageAlpha"] = GFXAPI::TextureBinding::initSampled(
            alpha, block.alphaRepeat ? GFXAPI::kSamplerLinearRepeat : kSamplerLinearClearBorder);
        GFXAPI::drawScopeBindUniformBlocks(scope, bindings);
        GFXAPI::drawScopeBindTextures(scope, textures);
        // No extra images are handed to compositeCurrent; the source comes in through
        // sImageSource.
        compositeCurrent(scope, {});
    }
    GFXAPI::drawScopeEnd(scope);
}
