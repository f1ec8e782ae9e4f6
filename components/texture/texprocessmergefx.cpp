#include "components/texture/texprocessmergefx.h"

#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/shader.h"
#include "graph/cvar_register.h"
#include "graph/resource_storage.h"

#include <string>

namespace {

const char* const kTypeNames[] = {"Inherit",          "Override as RGBA8", "Override as RGBA16F", "Override as R8",
                                  "Override as R16F", "Override as R32F",  nullptr};
const char* const kOperationNames[] = {"Replace", "Add", "Multiply", nullptr};

constexpr const char* kProgramPath = "shaders/texture_processing/texproc_merge.comp";

}  // namespace

texprocessmergefx::texprocessmergefx(const std::string& name)
    : TextureModifierComponent(kTypeId, name, "texprocessmergefx")
{
}

EngineComponent* texprocessmergefx::create(const std::string& name)
{
    auto* component = new texprocessmergefx(name);
    component->BeginParameters();
    CvarTreeRegisterEnum(&component->type, "Type", kTypeNames, 0);
    CvarTreeRegisterBool(&component->exportOutput, "Export", 0.0f);
    CvarTreeRegisterEnum(&component->operation, "Operation", kOperationNames, 0);
    CvarTreeRegisterBool(&component->useOutputAsSource2, "Use Output As Source2", 0.0f);
    CvarTreeRegisterFloat(&component->source1Factor, "Source1 Factor", 1.0f, -2.0f, 2.0f);
    CvarTreeRegisterFloat(&component->source1Base, "Source1 Base", 0.0f, -10.0f, 10.0f);
    CvarTreeRegisterVec2(&component->source1Scale, "Source1 Image Scale", {1.0f, 1.0f});
    CvarTreeRegisterFloat(&component->source2Factor, "Source2 Factor", 1.0f, -2.0f, 2.0f);
    CvarTreeRegisterFloat(&component->source2Base, "Source2 Base", 0.0f, -10.0f, 10.0f);
    CvarTreeRegisterVec2(&component->source2Scale, "Source2 Image Scale", {1.0f, 1.0f});
    component->EndParameters();
    component->AddTextureOutput("txt color", PinFlagPreview | PinFlagSquarePreview);
    component->sourceInput = component->AddInput("txt color 1", {PinType::Texture}, false);
    component->source2Input = component->AddInput("txt color 2", {PinType::Texture}, false);
    return component;
}

void texprocessmergefx::refreshAndRebuild()
{
    RefreshOutput();
    countdown = 1;
}

void texprocessmergefx::OnInputConnected(int32_t)
{
    refreshAndRebuild();
}

void texprocessmergefx::OnInputDisconnected(int32_t)
{
    refreshAndRebuild();
}

void texprocessmergefx::OnInputChanged(int32_t)
{
    refreshAndRebuild();
}

void texprocessmergefx::OnConfigurationLoaded()
{
    refreshAndRebuild();
}

void texprocessmergefx::OnParameterChanged(Cvar*)
{
    RefreshOutput();
}

void texprocessmergefx::Generate(const Timestep& timestep)
{
    if (!output)
        return;
    TextureNodeDebugGroup group(name);
    const bool ownOutput = useOutputAsSource2.GetBool();
    const float choice = operation.value[0];
    const int32_t operationIndex = choice > -1.0f && choice < 3.0f ? int32_t(choice) : 0;
    const bool linked = !sourceInput->connections.empty() && (!source2Input->connections.empty() || ownOutput);
    ResourceRecord* source1 = linked ? LinkedSource(sourceInput) : nullptr;
    ResourceRecord* source2 = linked && !ownOutput ? LinkedSource(source2Input) : nullptr;
    const auto* texture1 = source1 ? static_cast<const GFXAPI::Texture*>(source1->object) : nullptr;
    const auto* texture2 = source2 ? static_cast<const GFXAPI::Texture*>(source2->object) : nullptr;
    // A source of the output's size at scale 1 is sampled at its texel
    // centres: a fetch of the texel gives the same value as the filtered read
    // at a fraction of its cost on software GL.
    const auto texelExact = [this](const GFXAPI::Texture* texture, const Cvar& scale) {
        return texture && texture->width == output->width && texture->height == output->height &&
               scale.value[0] == 1.0f && scale.value[1] == 1.0f;
    };
    const bool exact1 = texelExact(texture1, source1Scale);
    const bool exact2 = texelExact(texture2, source2Scale);
    // One program variant per operation, second source and exact reads.
    const int32_t variant = ((operationIndex * 2 + (ownOutput ? 1 : 0)) * 2 + (exact1 ? 1 : 0)) * 2 + (exact2 ? 1 : 0);
    if (countdown == 1 || !shader || variant != m_builtVariant) {
        static const std::string kDigits[] = {"0", "1", "2"};
        ShaderDefines defines = OutputDefines();
        defines.insert_or_assign("MERGE_OPERATION", kDigits[operationIndex]);
        defines.insert_or_assign("MERGE_OUTPUT_AS_SOURCE2", kDigits[ownOutput ? 1 : 0]);
        defines.insert_or_assign("MERGE_SOURCE1_TEXEL", kDigits[exact1 ? 1 : 0]);
        defines.insert_or_assign("MERGE_SOURCE2_TEXEL", kDigits[exact2 ? 1 : 0]);
        shaderProgramRelease(shader);
        // Watched with its includes: a hot reload patches it in place.
        shader = shaderBuildProgramComputeFromFile(kProgramPath, defines);
        m_builtVariant = variant;
        countdown = 0;
    }
    if (countdown > 0)
        --countdown;
    if (!linked || !shader || !texture1)
        return;

    TextureMergeParams block;
    block.width = int32_t(output->width);
    block.height = int32_t(output->height);
    block.widthInverse = 1.0f / float(output->width);
    block.heightInverse = 1.0f / float(output->height);
    block.operation = operationIndex;
    block.useOutputAsSource2 = ownOutput ? 1 : 0;
    block.source1Factor = source1Factor.value[0];
    block.source2Factor = source2Factor.value[0];
    block.source1Base = source1Base.value[0];
    block.source2Base = source2Base.value[0];
    block.source1Scale[0] = source1Scale.value[0];
    block.source1Scale[1] = source1Scale.value[1];
    block.source2Scale[0] = source2Scale.value[0];
    block.source2Scale[1] = source2Scale.value[1];
    block.source1.fromFile = texture1->fromFile ? 1 : 0;
    block.source2.fromFile = texture2 && texture2->fromFile ? 1 : 0;

    GFXAPI::TextureBindings textures;
    textures["sSource1"] = GFXAPI::TextureBinding::initSampled(texture1, GFXAPI::kSamplerLinearRepeat);
    if (texture2)
        textures["sSource2"] = GFXAPI::TextureBinding::initSampled(texture2, GFXAPI::kSamplerLinearRepeat);
    textures["imDest"] = GFXAPI::TextureBinding::initLevel(output, 0);
    Dispatch(timestep, "TextureProcessParamsBuffer", &block, sizeof block, textures);
}
