/*
 * Runs a post effect whose fragment shader is loaded from a file path. Rebuild compiles that file
 * when the configuration loads or the path is edited. A failed build made while a working program
 * exists is parked as pending, and Apply swaps it in once its error clears. Each Apply binds three
 * resolved textures, a uniform block with four parameters and two colours, and the current
 * G-buffer set's attachments, then composites src's colour into dst.
 */
#include "components/post/postcustomexternalfx.h"

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/api/sampler.h"
#include "engine/api/texture_clear.h"
#include "engine/data.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/component.h"
#include "graph/cvar_register.h"
#include "graph/shader_templates.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"

#include <fmt/format.h>

namespace {

// Sampler names in the order Texture 1 to Texture 3; Apply and FillParams both index them by the
// same i.
const char* const kImageSamplers[3] = {"sImage1", "sImage2", "sImage3"};

bool usable(const ShaderProgram* program)
{
    // A program counts as usable only when it exists and reports no error.
    return program && program->error == 0;
}

}  // namespace

postcustomexternalfx::postcustomexternalfx(const std::string& name) : PostEffectComponent(kTypeId, name)
{
}

EngineComponent* postcustomexternalfx::create(const std::string& name)
{
    auto* component = new postcustomexternalfx(name);
    component->BeginParameters();
    CvarTreeRegisterFloat(&component->param1, "Param 1", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&component->param2, "Param 2", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&component->param3, "Param 3", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&component->param4, "Param 4", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterColor(&component->color1, "Color 1", {1.0f, 1.0f, 1.0f, 1.0f});
    CvarTreeRegisterColor(&component->color2, "Color 2", {1.0f, 1.0f, 1.0f, 1.0f});
    CvarTreeRegisterResource(&component->texture1, "Texture 1", "", PinType::Texture);
    CvarTreeRegisterResource(&component->texture2, "Texture 2", "", PinType::Texture);
    CvarTreeRegisterResource(&component->texture3, "Texture 3", "", PinType::Texture);
    CvarTreeRegisterText(&component->path, "path", "shaders/custom/post/template.fsh");
    component->path.textEditor = 0;
    // Only the four floats are keyframable; the colours, textures and path stay plain values.
    for (Cvar* parameter : {&component->param1, &component->param2, &component->param3, &component->param4})
        parameter->keyframable = 1;
    component->FinishDeclaration();
    return component;
}

postcustomexternalfx::~postcustomexternalfx()
{
    shaderProgramRelease(pendingProgram);
    shaderProgramRelease(program);
}

void postcustomexternalfx::Rebuild()
{
    // The path comes from a project file or the inspector.
    if (path.text.empty() || !dataCheckContainedPath(path.text)) {
        // An empty path, or one that dataCheckContainedPath rejects, leaves both program and
        // pendingProgram untouched.
        const std::string message =
            fmt::format("Post effect <{0}>: shader path <{1}> refused; the previous program stays", name, path.text);
        LOG_ERROR("%s", message.c_str());
        EventLog::AddLogLine("%s", message.c_str());
        return;
    }
    // The vertex stage is always kVertexPath; only the fragment file follows the path.
    ShaderProgram* built = shaderBuildProgramVsFs(kVertexPath, path.text, ShaderDefines{});
    // Any earlier pending build is dropped first, so there is at most one pending program.
    shaderProgramRelease(pendingProgram);
    pendingProgram = nullptr;
    // A failed build is parked only when a usable program exists. With none, for example on the
    // first load of a broken file, the failed build becomes program itself, and Apply then meets
    // its error.
    if (built->error != 0 && usable(program)) {
        const std::string message = fmt::format(
            "Post effect <{0}>: <{1}> does not build; the previous program keeps drawing", name, path.text);
        LOG_ERROR("%s", message.c_str());
        EventLog::AddLogLine("%s", message.c_str());
        pendingProgram = built;
        return;
    }
    // A successful build, or any build with no usable predecessor, replaces the current program.
    shaderProgramRelease(program);
    program = built;
}

void postcustomexternalfx::OnConfigurationLoaded()
{
    // Builds once the loaded path is in place. create does not build, so program stays null until
    // this runs.
    Rebuild();
}

void postcustomexternalfx::OnParameterChanged(Cvar* parameter)
{
    // Only a change to path triggers a rebuild; the other parameters are read fresh in every
    // Apply.
    if (parameter == &path)
        Rebuild();
}

void postcustomexternalfx::adoptPendingWhenMended()
{
    // Does nothing while the pending program still reports an error; it is kept and tested again
    // on the next Apply.
    if (!pendingProgram || pendingProgram->error != 0)
        return;
    shaderProgramRelease(program);
    program = pendingProgram;
    pendingProgram = nullptr;
}

CustomExternalParamsBuffer postcustomexternalfx::FillParams(const GFXAPI::Texture* const textures[3]) const
{
    CustomExternalParamsBuffer block;
    block.params[0] = param1.value[0];
    block.params[1] = param2.value[0];
    block.params[2] = param3.value[0];
    block.params[3] = param4.value[0];
    for (int c = 0; c < 4; ++c) {
        block.color1[c] = color1.value[c];
        block.color2[c] = color2.value[c];
    }
    // flipY is 1 only for a texture loaded from a file; an empty or unresolved slot, which draws
    // white, gets 0. For example, a file texture in slot 1 and none elsewhere give {1, 0, 0}.
    for (int i = 0; i < 3; ++i)
        block.flipY[i] = textures[i] && textures[i]->fromFile ? 1 : 0;
    block.padding = 0;
    return block;
}

void postcustomexternalfx::Apply(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                                 const Timestep& timestep)
{
    PostEffectDebugGroup group("postcustomexternalfx", name);
    // Adoption runs before the program is bound, so a mended pending build already draws in this
    // Apply.
    adoptPendingWhenMended();
    GFXAPI::DrawScope scope;
    if (!GFXAPI::drawScopeBeginProgram(scope, program, dst, PostEffectRenderState, timestep)) {
        // Without a bindable program, the source is handed on through m_passThrough instead of
        // being drawn.
        m_passThrough.copy("postcustomexternalfx", name, src, dst);
        return;
    }
    {
        ProfileScope profile(group.label().c_str());
        GFXAPI::Texture* white = GFXAPI::txtGetFallbackWhite();
        const Cvar* names[3] = {&texture1, &texture2, &texture3};
        const GFXAPI::Texture* found[3] = {};
        GFXAPI::TextureBindings textures;
        for (int i = 0; i < 3; ++i) {
            GFXAPI::Texture* texture = m_textures[i].resolve(names[i]->text);
            // found keeps null for an unresolved slot while the sampler gets white, so FillParams
            // can tell fallback slots apart.
            found[i] = texture;
            textures[kImageSamplers[i]] =
                GFXAPI::TextureBinding::initSampled(texture ? texture : white, GFXAPI::kSamplerLinearClamp);
        }
        const CustomExternalParamsBuffer block = FillParams(found);
        BufferBindings bindings = bufferBindingsStandard();
        bindings[shader_templates::kCustomPostprocessParamsBuffer] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &block,
                                                                      uint32_t(sizeof block), 0};

        // Whatever the current set's framebuffers hold now; white where there
        // is no set (nothing rendered yet) or nothing attached.
        const GBufferSet* gbuffer = currentGBufferSet;
        // The G-buffer is read as it stands; a missing set or attachment falls back to white
        // below.
        const GFXAPI::Framebuffer* deep = gbuffer ? gbuffer->deferredDeep : nullptr;
        const GFXAPI::Framebuffer* shadow = gbuffer ? gbuffer->deferredDeepShadow : nullptr;
        const struct {
            const char* sampler;
            GFXAPI::Texture* texture;
        } gbufferTextures[] = {
            {"sAlbedo", GFXAPI::fbColorTexture(deep)},
            {"sTextureDepth", GFXAPI::fbDepthTexture(deep)},
            {"sNormalMaterial", GFXAPI::fbAttachedTexture(deep, GFXAPI::kColorSlot0 + 1)},
            {"sMetalnessRoughnessMaterialTags", GFXAPI::fbAttachedTexture(deep, GFXAPI::kColorSlot0 + 2)},
            {"sShadow", GFXAPI::fbColorTexture(shadow)},
        };
        for (const auto& entry : gbufferTextures) {
            // A texture without a GL object is also replaced by white. The G-buffer samplers use
            // nearest filtering so texels are read without blending, unlike the linear image
            // slots.
            GFXAPI::Texture* texture = entry.texture && entry.texture->glName ? entry.texture : white;
            textures[entry.sampler] = GFXAPI::TextureBinding::initSampled(texture, GFXAPI::kSamplerNearestClamp);
        }
        GFXAPI::drawScopeBindUniformBlocks(scope, bindings);
        GFXAPI::drawScopeBindTextures(scope, textures);
        // src's colour is the chain's image; the uniform blocks and textures are bound before this
        // draw.
        compositeCurrent(scope, {GFXAPI::fbColorTexture(src)});
    }
    GFXAPI::drawScopeEnd(scope);
    // Reached only after a real draw; the pass-through path returned earlier.
    m_passThrough.drew();
}
