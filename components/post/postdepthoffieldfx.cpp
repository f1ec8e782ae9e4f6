/*
 * Renders depth of field in two full-screen passes that share one parameter block. The first pass
 * reads the current G-buffer's depth and the chain's colour. It writes a circle of confusion per
 * pixel into a cached RG16F texture at the source's size, through the component's own framebuffer.
 * The second pass reads depth, colour and that texture and draws into dst. Both programs are class
 * statics built in create and shared by all instances, so each instance owns only its parameters
 * and its framebuffer. A missing camera, depth, CoC texture or main program, or a main pass that
 * cannot begin, makes the effect copy src to dst unchanged.
 */
#include "components/post/postdepthoffieldfx.h"

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/api/sampler.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/cvar_register.h"
#include "renderer/deferred.h"
#include "scene/camera.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

ShaderProgram* postdepthoffieldfx::cocProgram = nullptr;
ShaderProgram* postdepthoffieldfx::mainProgram = nullptr;

namespace {

// A program counts as usable only when it exists and reports no build error; Apply tests
// mainProgram with it but not cocProgram.
bool usable(const ShaderProgram* program)
{
    return program && program->error == 0;
}

// The returned bindings hold the block's address, so the caller's block must stay alive until both
// passes have bound it; Apply keeps it as a local for the whole call.
BufferBindings paramsBindings(const PostDepthOfFieldParamsBuffer& block)
{
    BufferBindings bindings;
    bindings["PostDepthOfFieldParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &block, uint32_t(sizeof block), 0};
    return bindings;
}

}  // namespace

postdepthoffieldfx::postdepthoffieldfx(const std::string& name) : PostEffectComponent(kTypeId, name)
{
}

EngineComponent* postdepthoffieldfx::create(const std::string& name)
{
    auto* component = new postdepthoffieldfx(name);
    component->BeginParameters();
    CvarTreeRegisterFloat(&component->focusPoint, "Focus Point", 1.0f, 0.0f, 3.0f);
    CvarTreeRegisterFloat(&component->focusScale, "Focus Scale", 0.01f, 0.0f, 0.2f);
    CvarTreeRegisterBool(&component->debugBlurSize, "Debug Blur Size", 0.0f);
    component->focusPoint.keyframable = 1;
    component->focusScale.keyframable = 1;
    component->FinishDeclaration();

    // Both statics are built together, and only while mainProgram is still null, so the second and
    // later instances reuse the first instance's programs.
    if (!mainProgram) {
        cocProgram = shaderBuildProgramFromFiles("shaders/basic.vsh", "shaders/post/single_pass_depth_of_field_coc.fsh",
                                                 "", "", "", ShaderDefines{});
        mainProgram = shaderBuildProgramFromFiles(
            "shaders/basic.vsh", "shaders/post/single_pass_depth_of_field_main.fsh", "", "", "", ShaderDefines{});
    }
    // Each instance has its own framebuffer for the CoC pass; the texture it draws into is
    // attached anew on every Apply.
    component->cocFramebuffer = GFXAPI::fbCreate("DOF:TempCOC");
    return component;
}

postdepthoffieldfx::~postdepthoffieldfx() = default;

PostDepthOfFieldParamsBuffer postdepthoffieldfx::FillParams(const Camera& camera, uint32_t width, uint32_t height,
                                                            float focusPoint, float focusScale, bool debugBlurSize)
{
    PostDepthOfFieldParamsBuffer block;
    block.width = float(width);
    block.height = float(height);
    block.inverseWidth = 1.0f / float(width);
    block.inverseHeight = 1.0f / float(height);
    // Worked example: fov 60 degrees gives a half angle of pi/6 and a viewHeight of 2 tan(pi/6),
    // about 1.155; at 1920 by 1080, viewWidth is about 1.155 x 1.778, or 2.053.
    const float halfAngle = camera.fov / 180.0f * std::numbers::pi_v<float> / 2.0f;
    const float viewHeight = 2.0f * std::tan(halfAngle);
    block.viewWidth = viewHeight * float(width) / float(height);
    block.viewHeight = viewHeight;
    block.padding0 = 0.0f;
    block.padding1 = 0.0f;
    block.nearPlane = camera.nearPlane;
    block.farPlane = camera.farPlane;
    block.nearFar2 = 2.0f * camera.nearPlane * camera.farPlane;
    block.farMinusNear = camera.farPlane - camera.nearPlane;
    // "Focus Point" and "Focus Scale" are fractions of the far plane: with far at 100, the
    // defaults 1.0 and 0.01 give a focus distance of 100 and a scale of 1.
    block.focusPoint = camera.farPlane * focusPoint;
    block.focusScale = camera.farPlane * focusScale;
    block.far = camera.farPlane;
    block.debugBlurSize = debugBlurSize ? 1.0f : 0.0f;
    return block;
}

void postdepthoffieldfx::Apply(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                               const Timestep& timestep)
{
    PostEffectDebugGroup group("postdepthoffieldfx", name);
    GBufferSet* gbuffer = currentGBufferSet;
    // The set holds two depth textures, and the low bit of its parity picks the one read here.
    GFXAPI::Texture* depth = gbuffer ? gbuffer->depth[gbuffer->parity & 1] : nullptr;
    if (!camera || !depth) {
        postEffectBlit(src, dst);
        return;
    }
    if (!usable(mainProgram)) {
        postEffectBlit(src, dst);
        return;
    }

    // Both sizes are read before either framebuffer is bound for drawing.
    GFXAPI::fbApplyAttachments(src);
    GFXAPI::fbApplyAttachments(dst);
    const PostDepthOfFieldParamsBuffer block =
        FillParams(*camera, GFXAPI::fbGetWidth(dst), GFXAPI::fbGetHeight(dst), focusPoint.value[0],
                   focusScale.value[0], debugBlurSize.GetBool());
    // The CoC texture matches src's size and is taken from txtGetCached rather than owned. It is
    // attached to cocFramebuffer on every call, so a change of size is followed.
    GFXAPI::Texture* coc = GFXAPI::txtGetCached(GFXAPI::fbGetWidth(src), GFXAPI::fbGetHeight(src), GFXAPI::RG16F);
    if (!coc) {
        postEffectBlit(src, dst);
        return;
    }
    GFXAPI::fbAttachTexture(cocFramebuffer, GFXAPI::kColorSlot0, coc);
    GFXAPI::fbApplyAttachments(cocFramebuffer);

    GFXAPI::TextureBindings textures;
    textures["sDepth"] = GFXAPI::TextureBinding::initSampled(depth, GFXAPI::kSamplerNearestClamp);
    textures["sColor"] = GFXAPI::TextureBinding::initSampled(GFXAPI::fbColorTexture(src), GFXAPI::kSamplerLinearClamp);
    const BufferBindings bindings = paramsBindings(block);

    GFXAPI::DrawScope cocScope;
    // The CoC pass hands no extra image to compositeCurrent; it reads depth and colour through the
    // named bindings.
    if (GFXAPI::drawScopeBeginProgram(cocScope, cocProgram, cocFramebuffer, PostEffectRenderState, timestep)) {
        ProfileScope profile(fmt::format("{0}:CoC", group.label()).c_str());
        GFXAPI::drawScopeBindUniformBlocks(cocScope, bindings);
        GFXAPI::drawScopeBindTextures(cocScope, textures);
        compositeCurrent(cocScope, {});
        GFXAPI::drawScopeEnd(cocScope);
    }

    GFXAPI::DrawScope mainScope;
    if (!GFXAPI::drawScopeBeginProgram(mainScope, mainProgram, dst, PostEffectRenderState, timestep)) {
        postEffectBlit(src, dst);
        return;
    }
    {
        ProfileScope profile(fmt::format("{0}:Main", group.label()).c_str());
        // The CoC result joins the same binding set, so the main pass sees sDepth, sColor and
        // sCoCDepth with the same parameter block.
        textures["sCoCDepth"] = GFXAPI::TextureBinding::initSampled(coc, GFXAPI::kSamplerLinearClamp);
        GFXAPI::drawScopeBindUniformBlocks(mainScope, bindings);
        GFXAPI::drawScopeBindTextures(mainScope, textures);
        compositeCurrent(mainScope, {});
    }
    GFXAPI::drawScopeEnd(mainScope);
}
