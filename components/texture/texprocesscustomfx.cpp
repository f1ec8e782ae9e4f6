/*
 * Runs a user-written compute program over one linked texture. Create registers the output Type,
 * Export, four scalars, a colour and the Program text, which starts as the default below, then
 * adds the output and one source input. Input events, loading and Type or Export changes refresh
 * the output, while Program edits only start a countdown. Generate builds the program once the
 * countdown runs out, fills TextureProcessParams and dispatches with the source sampled and the
 * output bound as an image.
 */
#include "components/texture/texprocesscustomfx.h"

#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reload.h"
#include "engine/watch.h"
#include "graph/cvar_register.h"
#include "graph/resource_storage.h"

namespace {

// Enum names are in index order, from 0 for Inherit up to 5 for R32F; the null pointer ends the
// list.
const char* const kTypeNames[] = {"Inherit",          "Override as RGBA8", "Override as RGBA16", "Override as R8",
                                  "Override as R16F", "Override as R32F",  nullptr};

// Declares TextureResourceParams so that a new node compiles as it is.
constexpr std::string_view kDefaultProgram = R"(

#version 460

layout(local_size_x = 8, local_size_y = 8) in;

struct TextureResourceParams {
	int from_file;
	int reserved;
	float base;
	float scale;
};

struct TextureProcessParams {
	int width;
	int height;
	float width_inv;
	float height_inv;
	float param1;
	float param2;
	float param3;
	float param4;
	vec4 param_color;
	TextureResourceParams txt_params;
};

layout(std140, row_major) uniform TextureProcessParamsBuffer {
	TextureProcessParams texture_process_params;
};

uniform sampler2D sSource;
// Format will be replaced by caller/preprocessor based on actual output texture
layout(OUTPUT_FORMAT) uniform image2D imDest;

void main() {
	ivec2 pixel = ivec2(gl_WorkGroupID.xy * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
	if (pixel.x >= texture_process_params.width || pixel.y >= texture_process_params.height)
		return;
	vec4 source = texelFetch(sSource, pixel, 0);
	imageStore(imDest, pixel, vec4(source.r));
}
)";

}  // namespace

texprocesscustomfx::texprocesscustomfx(const std::string& name)
    : TextureModifierComponent(kTypeId, name, "texprocesscustomfx")
{
}

EngineComponent* texprocesscustomfx::create(const std::string& name)
{
    auto* component = new texprocesscustomfx(name);
    component->BeginParameters();
    CvarTreeRegisterEnum(&component->type, "Type", kTypeNames, 0);
    CvarTreeRegisterBool(&component->exportOutput, "Export", 0.0f);
    CvarTreeRegisterFloat(&component->param1, "Param1", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterFloat(&component->param2, "Param2", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterFloat(&component->param3, "Param3", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterFloat(&component->param4, "Param4", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterColor(&component->paramColor, "Param Color", {1.0f, 1.0f, 1.0f, 1.0f});
    CvarTreeRegisterText(&component->program, "Program", kDefaultProgram);
    component->EndParameters();
    component->AddTextureOutput("txt color", PinFlagPreview | PinFlagSquarePreview);
    component->sourceInput = component->AddInput("txt color", {PinType::Texture}, false);
    return component;
}

std::string_view texprocesscustomfx::DefaultProgramText()
{
    return kDefaultProgram;
}

void texprocesscustomfx::OnInputConnected(int32_t)
{
    RefreshOutput();
}

void texprocesscustomfx::OnInputDisconnected(int32_t)
{
    RefreshOutput();
}

void texprocesscustomfx::OnInputChanged(int32_t)
{
    RefreshOutput();
}

void texprocesscustomfx::OnConfigurationLoaded()
{
    RefreshOutput();
    // This is set after the refresh so the very next Generate builds the program with the defines
    // of the refreshed output.
    countdown = 1;
}

void texprocesscustomfx::OnParameterChanged(Cvar* parameter)
{
    // Each Program edit restarts the delay, so the build runs only once the text has stayed
    // unchanged for kRebuildDelay Generate calls.
    if (parameter == &program)
        countdown = kRebuildDelay;
    else if (parameter == &exportOutput || parameter == &type)
        RefreshOutput();
}

void texprocesscustomfx::buildProgram()
{
    const ShaderDefines defines = OutputDefines();
    ShaderProgram* built = nullptr;
    // A failed compile leaves built null. A program with an error is kept but gets no reload
    // registration and no defines.
    ShaderObjectRef stage = shaderBuildGenericFromString(name, program.text, ShaderStageCompute, defines);
    if (stage)
        built = shaderBuildProgramCompute(stage);
    if (built && !built->error) {
        // Hot reload of an included file rebuilds it with the same defines.
        for (const std::string& include : built->compute->includes)
            resRegister(include, built, shaderReloadCallback);
        built->defines = defines;
    }
    // The previous program is released whatever the outcome, so the node then runs the new one or,
    // if it failed, none.
    shaderProgramRelease(shader);
    shader = built;
    countdown = 0;
    LOG_INFO("Compiled shader from:<%s>", program.text.c_str());
    // On failure the four scalar labels are cleared so no rename from an earlier program stays on
    // them. On success the program's rename notes set them again.
    if (!shader || shader->error) {
        for (Cvar* parameter : {&param1, &param2, &param3, &param4})
            parameter->label.clear();
        return;
    }
    if (shader->compute)
        textureNodeApplyRenameNotes(shader->compute->notes, tree.get());
}

void texprocesscustomfx::Generate(const Timestep& timestep)
{
    if (!output)
        return;
    TextureNodeDebugGroup group(name);
    // A null shader also triggers a build, so after a compile that returned nothing every frame
    // tries again. A countdown of 1 means a scheduled build is due.
    if (countdown == 1 || !shader)
        buildProgram();
    // This counts a pending edit down: a delay of N set by an edit reaches 1, and so triggers the
    // build, on the Nth call.
    if (countdown > 0)
        --countdown;
    ResourceRecord* source = LinkedSource(sourceInput);
    if (!shader || !source)
        return;
    const auto* sourceTexture = static_cast<const GFXAPI::Texture*>(source->object);
    TextureProcessParams block;
    block.width = int32_t(output->width);
    block.height = int32_t(output->height);
    // For example, an output 256 texels wide gives 0.00390625.
    block.widthInverse = 1.0f / float(output->width);
    block.heightInverse = 1.0f / float(output->height);
    block.param[0] = param1.value[0];
    block.param[1] = param2.value[0];
    block.param[2] = param3.value[0];
    block.param[3] = param4.value[0];
    for (int c = 0; c < 4; ++c)
        block.paramColor[c] = paramColor.value[c];
    block.source.fromFile = sourceTexture->fromFile ? 1 : 0;
    GFXAPI::TextureBindings textures;
    // These binding names must match the program's sSource, imDest and TextureProcessParamsBuffer
    // declarations, as in the default program.
    textures["sSource"] = GFXAPI::TextureBinding::initSampled(sourceTexture, GFXAPI::kSamplerLinearClamp);
    textures["imDest"] = GFXAPI::TextureBinding::initLevel(output, 0);
    Dispatch(timestep, "TextureProcessParamsBuffer", &block, sizeof block, textures);
    // The output takes the source's from-file flag only when the node has a resource record.
    if (record)
        output->fromFile = sourceTexture->fromFile;
}
