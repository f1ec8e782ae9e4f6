/*
 * Builds the aberration effect. create registers strength, spread and included tags, then compiles
 * the radial blur program once. Apply packs those values with the destination's size into the
 * uniform block and draws src's colour into dst in one full-screen pass.
 */
#include "components/post/postaberrationfx.h"

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/cvar_register.h"

postaberrationfx::postaberrationfx(const std::string& name) : PostEffectComponent(kTypeId, name)
{
}

EngineComponent* postaberrationfx::create(const std::string& name)
{
    auto* component = new postaberrationfx(name);
    component->BeginParameters();
    CvarTreeRegisterFloat(&component->strength, "Strength", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&component->spread, "Spread", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterText(&component->includedTags, "included tags", "");
    component->FinishDeclaration();

    // Built once per component and released in the destructor.
    component->program =
        shaderBuildProgramFromFiles("shaders/basic.vsh", "shaders/blur/radial.fsh", "", "", "", ShaderDefines{});
    return component;
}

postaberrationfx::~postaberrationfx()
{
    shaderProgramRelease(program);
}

PostAberrationParamsBuffer postaberrationfx::FillParams(uint32_t width, uint32_t height) const
{
    PostAberrationParamsBuffer block;
    block.width = float(width);
    block.height = float(height);
    // The block is sized from dst, not src. For 1920 by 1080 the inverses are about 0.00052 and
    // 0.00093.
    block.inverseWidth = 1.0f / float(width);
    block.inverseHeight = 1.0f / float(height);
    block.strength = strength.value[0];
    block.spread = spread.value[0];
    block.tagMask = postTagMask(includedTags.text);
    block.padding = 0;
    return block;
}

void postaberrationfx::Apply(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                             const Timestep& timestep)
{
    PostEffectDebugGroup group("postaberrationfx", name);
    GFXAPI::DrawScope scope;
    // When the program cannot be bound, the source colour is blitted on instead, so dst never
    // shows a stale work texture.
    if (!GFXAPI::drawScopeBeginProgram(scope, program, dst, PostEffectRenderState, timestep)) {
        postEffectBlit(src, dst);
        return;
    }
    {
        // The profile scope closes before drawScopeEnd, so it covers the parameter setup and the
        // draw.
        ProfileScope profile(group.label().c_str());
        const PostAberrationParamsBuffer block = FillParams(GFXAPI::fbGetWidth(dst), GFXAPI::fbGetHeight(dst));
        BufferBindings bindings;
        // The binding points at the local block, which stays alive until the draw below.
        bindings["PostAberrationParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &block, uint32_t(sizeof block), 0};
        GFXAPI::drawScopeBindUniformBlocks(scope, bindings);
        compositeCurrent(scope, {GFXAPI::fbColorTexture(src)});
    }
    GFXAPI::drawScopeEnd(scope);
}
