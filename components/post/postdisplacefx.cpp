/*
 * Applies the displacement effect in one full-screen pass from src into dst. Apply looks up the
 * mask and displacement resources by name and builds the parameter block at dst's size through
 * FillParams. It then binds the block and both textures and composites src's colour through the
 * instance's own program. When the program cannot begin drawing, src is copied to dst unchanged.
 */
#include "components/post/postdisplacefx.h"

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/api/sampler.h"
#include "engine/api/texture_clear.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/component.h"
#include "graph/cvar_register.h"

#include <string>

postdisplacefx::postdisplacefx(const std::string& name) : PostEffectComponent(kTypeId, name)
{
}

EngineComponent* postdisplacefx::create(const std::string& name)
{
    auto* component = new postdisplacefx(name);
    component->BeginParameters();
    CvarTreeRegisterVec2(&component->radialStrength, "Radial Strength", {1.0f, 1.0f});
    CvarTreeRegisterVec2(&component->offsetStrength, "Offset Strength", {0.0f, 0.0f});
    CvarTreeRegisterFloat(&component->colorSeparation, "Color Separation", 0.0f, 0.0f, 10.0f);
    CvarTreeRegisterResource(&component->mask, "Mask", "", PinType::Texture);
    CvarTreeRegisterResource(&component->displacementImage, "Displacement Image", "", PinType::Texture);
    CvarTreeRegisterText(&component->includedTags, "included tags", "");
    component->FinishDeclaration();

    // Each instance builds and owns its program, and the destructor releases it.
    component->program =
        shaderBuildProgramFromFiles("shaders/basic.vsh", "shaders/post/displace.fsh", "", "", "", ShaderDefines{});
    return component;
}

postdisplacefx::~postdisplacefx()
{
    shaderProgramRelease(program);
}

PostDisplaceParamsBuffer postdisplacefx::FillParams(uint32_t width, uint32_t height, const GFXAPI::Texture* maskTexture,
                                                    const GFXAPI::Texture* displacement) const
{
    PostDisplaceParamsBuffer block;
    block.width = float(width);
    block.height = float(height);
    block.inverseWidth = 1.0f / float(width);
    block.inverseHeight = 1.0f / float(height);
    for (int i = 0; i < 2; ++i) {
        block.offsetStrength[i] = offsetStrength.value[i];
        block.radialStrength[i] = radialStrength.value[i];
    }
    block.colorSeparation = colorSeparation.value[0];
    // The included-tags text is turned into a mask by postTagMask on every call, so an edit takes
    // effect at the next Apply.
    block.tagMask = postTagMask(includedTags.text);
    // A flag is 1 only when its texture was found and came from a file; a missing texture and one
    // that did not come from a file both give 0.
    block.maskFromFile = maskTexture && maskTexture->fromFile ? 1u : 0u;
    block.displacementFromFile = displacement && displacement->fromFile ? 1u : 0u;
    return block;
}

void postdisplacefx::Apply(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                           const Timestep& timestep)
{
    PostEffectDebugGroup group("postdisplacefx", name);
    GFXAPI::Texture* maskTexture = postTextureResolve(mask.text);
    GFXAPI::Texture* displacement = postTextureResolve(displacementImage.text);
    // The attachments of dst are applied before FillParams reads its width and height.
    GFXAPI::fbApplyAttachments(dst);
    const PostDisplaceParamsBuffer block =
        FillParams(GFXAPI::fbGetWidth(dst), GFXAPI::fbGetHeight(dst), maskTexture, displacement);
    GFXAPI::DrawScope scope;
    if (!GFXAPI::drawScopeBeginProgram(scope, program, dst, PostEffectRenderState, timestep)) {
        postEffectBlit(src, dst);
        return;
    }
    {
        ProfileScope profile(group.label().c_str());
        BufferBindings bindings;
        // The binding stores block's address, and block stays alive until drawScopeEnd below.
        bindings["PostDisplaceParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &block, uint32_t(sizeof block), 0};
        // Without a mask the whole image is displaced; without a displacement
        // image "Offset Strength" shifts it evenly: white stands in for both,
        // so the sampler never reads whatever a texture unit held before.
        GFXAPI::Texture* white = GFXAPI::txtGetFallbackWhite();
        GFXAPI::TextureBindings textures;
        textures["sImageMask"] =
            GFXAPI::TextureBinding::initSampled(maskTexture ? maskTexture : white, GFXAPI::kSamplerLinearClamp);
        textures["sImageDisplacement"] =
            GFXAPI::TextureBinding::initSampled(displacement ? displacement : white, GFXAPI::kSamplerLinearClamp);
        GFXAPI::drawScopeBindUniformBlocks(scope, bindings);
        GFXAPI::drawScopeBindTextures(scope, textures);
        // src's colour is the single image passed to compositeCurrent; the mask and the
        // displacement arrive through named bindings.
        compositeCurrent(scope, {GFXAPI::fbColorTexture(src)});
    }
    GFXAPI::drawScopeEnd(scope);
}
