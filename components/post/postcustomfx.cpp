/*
 * Runs a post effect whose shader body is typed into the "program" parameter. Editing that text
 * starts a countdown. Frame decrements it and builds when it reaches its last step, or at once
 * when no program exists yet, inlining the text into both shader templates. A failed build made
 * while a working program exists is discarded. Apply binds three resolved textures and a parameter
 * block sized from src, then composites src's colour into dst.
 */
#include "components/post/postcustomfx.h"

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/api/sampler.h"
#include "engine/api/texture_clear.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reload.h"
#include "engine/watch.h"
#include "graph/component.h"
#include "graph/cvar_register.h"
#include "graph/shader_templates.h"
#include "renderer/buffer_bindings.h"

#include <fmt/format.h>

namespace {

// Sampler names for Texture1 to Texture3, indexed the same way as the texture parameters in Apply.
const char* const kImageSamplers[3] = {"sImage1", "sImage2", "sImage3"};

}  // namespace

postcustomfx::postcustomfx(const std::string& name) : PostEffectComponent(kTypeId, name)
{
}

EngineComponent* postcustomfx::create(const std::string& name)
{
    auto* component = new postcustomfx(name);
    component->BeginParameters();
    CvarTreeRegisterFloat(&component->param1, "Param1", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&component->param2, "Param2", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterResource(&component->texture1, "Texture1", "", PinType::Texture);
    CvarTreeRegisterResource(&component->texture2, "Texture2", "", PinType::Texture);
    CvarTreeRegisterResource(&component->texture3, "Texture3", "", PinType::Texture);
    CvarTreeRegisterText(&component->templateText, "Template", shader_templates::postcustomfx_template);
    // The template is registered as a label only, showing the text into which the program is
    // inlined.
    component->templateText.labelOnly = 1;
    CvarTreeRegisterText(&component->program, "program", shader_templates::postcustomfx_program);
    component->param1.keyframable = 1;
    component->param2.keyframable = 1;
    component->FinishDeclaration();
    return component;
}

postcustomfx::~postcustomfx()
{
    shaderProgramRelease(shaderProgram);
}

void postcustomfx::OnParameterChanged(Cvar* parameter)
{
    // Each edit resets the countdown, so a build waits until the text has stayed unchanged for
    // kRebuildDelay Frame calls.
    if (parameter == &program)
        countdown = kRebuildDelay;
}

bool postcustomfx::CountDown(int32_t& countdown, bool hasProgram)
{
    // Builds when the countdown is on its last step or there is no program. Starting at 3, the
    // first Frame call leaves 2, the second leaves 1, and the third builds and sets 0. A countdown
    // of 0 never builds while a program exists.
    const bool build = countdown == 1 || !hasProgram;
    if (build)
        countdown = 0;
    if (countdown > 0)
        --countdown;
    return build;
}

void postcustomfx::Frame(Camera*, const Timestep&)
{
    // hasProgram tests only the pointer. After the first build, even a failed one, only edits
    // trigger further builds.
    if (CountDown(countdown, shaderProgram != nullptr))
        build();
}

void postcustomfx::build()
{
    ShaderDefines defines;
    // The whole edited text goes in as one define, and the same defines feed both stages.
    defines["INLINE_POSTPROCESS_BLOCK"] = program.text;
    ShaderObjectRef vertex =
        shaderBuildGenericFromString(name, shader_templates::postcustomfx_vertex, ShaderStageVertex, defines);
    ShaderObjectRef fragment =
        shaderBuildGenericFromString(name, shader_templates::postcustomfx_template, ShaderStageFragment, defines);
    ShaderProgram* built = shaderBuildProgram(vertex, fragment, nullptr, nullptr);
    LOG_INFO_AT("setup_frame", "Compiled shader from:<%s>", program.text.c_str());

    // A block that does not build leaves the program that drew before; the
    // builders have reported why.
    if (built->error != 0 && shaderProgram && shaderProgram->error == 0) {
        // The failed build is released and the old program keeps drawing. When there is no usable
        // old program, the failed build is installed below instead.
        const std::string message = fmt::format(
            "Post effect <{0}>: the edited program does not build; the previous one keeps drawing", name);
        LOG_ERROR("%s", message.c_str());
        EventLog::AddLogLine("%s", message.c_str());
        shaderProgramRelease(built);
        return;
    }
    // The include files of each stage that exists are registered against the new program with
    // shaderReloadCallback; a null stage is skipped.
    for (const ShaderObject* stage : {built->vertex.get(), built->fragment.get()}) {
        if (!stage)
            continue;
        for (const std::string& include : stage->includes)
            resRegister(include, built, shaderReloadCallback);
    }
    // The program keeps the defines it was built with, edited text included.
    built->defines = defines;
    shaderProgramRelease(shaderProgram);
    shaderProgram = built;
}

CustomPostprocessBlock postcustomfx::FillParams(uint32_t width, uint32_t height,
                                                const GFXAPI::Texture* const textures[3]) const
{
    CustomPostprocessBlock block;
    block.resolution[0] = float(width);
    block.resolution[1] = float(height);
    // Sized from src, whereas postaberrationfx uses dst. For 1280 by 720 the inverses are
    // 0.00078125 and about 0.00139.
    block.inverseResolution[0] = 1.0f / float(width);
    block.inverseResolution[1] = 1.0f / float(height);
    block.param1 = param1.value[0];
    block.param2 = param2.value[0];
    for (int i = 0; i < 3; ++i)
        block.flipY[i] = textures[i] && textures[i]->fromFile ? 1 : 0;
    return block;
}

void postcustomfx::Apply(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                         const Timestep& timestep)
{
    PostEffectDebugGroup group("postcustomfx", name);
    // src's attachments are applied before either the draw or the pass-through reads from it.
    GFXAPI::fbApplyAttachments(src);
    GFXAPI::DrawScope scope;
    if (!GFXAPI::drawScopeBeginProgram(scope, shaderProgram, dst, PostEffectRenderState, timestep)) {
        // Without a bindable program, the source is handed on through m_passThrough.
        m_passThrough.copy("postcustomfx", name, src, dst);
        return;
    }
    {
        ProfileScope profile(group.label().c_str());
        const Cvar* names[3] = {&texture1, &texture2, &texture3};
        const GFXAPI::Texture* found[3] = {};
        GFXAPI::TextureBindings textures;
        for (int i = 0; i < 3; ++i) {
            GFXAPI::Texture* texture = m_textures[i].resolve(names[i]->text);
            // found keeps null for an unresolved slot while the sampler gets white, so FillParams
            // can tell which slots are fallbacks.
            found[i] = texture;
            textures[kImageSamplers[i]] = GFXAPI::TextureBinding::initSampled(
                texture ? texture : GFXAPI::txtGetFallbackWhite(), GFXAPI::kSamplerLinearClamp);
        }
        const CustomPostprocessBlock block = FillParams(GFXAPI::fbGetWidth(src), GFXAPI::fbGetHeight(src), found);
        BufferBindings bindings = bufferBindingsStandard();
        bindings["PostprocessParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &block, uint32_t(sizeof block), 0};
        GFXAPI::drawScopeBindUniformBlocks(scope, bindings);
        GFXAPI::drawScopeBindTextures(scope, textures);
        compositeCurrent(scope, {GFXAPI::fbColorTexture(src)});
    }
    GFXAPI::drawScopeEnd(scope);
    // Reached only after a real draw; the pass-through path returned earlier.
    m_passThrough.drew();
}
