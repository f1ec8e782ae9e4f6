/*
 * Merges two linked textures, or only the first when Use Output As Source2 is on, through the
 * program file by Replace, Add or Multiply. Create registers the output Type, Export, Operation,
 * that switch and a factor, base and image scale per source, then adds the output and two source
 * inputs. Input events and loading refresh the output and schedule a program rebuild. Generate
 * rebuilds when due, checks its inputs, packs TextureMergeParams and dispatches.
 */
#include "components/texture/texprocessmergefx.h"

#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/shader.h"
#include "graph/cvar_register.h"
#include "graph/resource_storage.h"

#include <limits>
#include <string>

namespace {

const char* const kTypeNames[] = {"Inherit",          "Override as RGBA8", "Override as RGBA16F", "Override as R8",
                                  "Override as R16F", "Override as R32F",  nullptr};
// The operation index follows list order: 0 Replace, 1 Add, 2 Multiply.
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
    // Generate rebuilds when it sees a countdown of 1, so the program is rebuilt on the next frame
    // with the OutputDefines() of the refreshed output.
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

// Any parameter change refreshes the output but schedules no rebuild.
void texprocessmergefx::OnParameterChanged(Cvar*)
{
    RefreshOutput();
}

// This reads the size from output, so it must only be called while an output exists, as Generate
// ensures. A null texture counts as not from file.
TextureMergeParams texprocessmergefx::FillParams(const GFXAPI::Texture* texture1,
                                                const GFXAPI::Texture* texture2) const
{
    TextureMergeParams block;
    block.width = int32_t(output->width);
    block.height = int32_t(output->height);
    block.widthInverse = 1.0f / float(output->width);
    block.heightInverse = 1.0f / float(output->height);
    block.operation = CvarToInt(operation.value[0], std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max(), 0);
    block.useOutputAsSource2 = useOutputAsSource2.GetBool() ? 1 : 0;
    block.source1Factor = source1Factor.value[0];
    block.source2Factor = source2Factor.value[0];
    block.source1Base = source1Base.value[0];
    block.source2Base = source2Base.value[0];
    block.source1Scale[0] = source1Scale.value[0];
    block.source1Scale[1] = source1Scale.value[1];
    block.source2Scale[0] = source2Scale.value[0];
    block.source2Scale[1] = source2Scale.value[1];
    block.source1.fromFile = texture1 && texture1->fromFile ? 1 : 0;
    block.source2.fromFile = texture2 && texture2->fromFile ? 1 : 0;
    return block;
}

void texprocessmergefx::Generate(const Timestep& timestep)
{
    if (!output)
        return;
    TextureNodeDebugGroup group(name);
    if (countdown == 1 || !shader) {
        shaderProgramRelease(shader);
        // Watched with its includes: a hot reload patches it in place.
        shader = shaderBuildProgramComputeFromFile(kProgramPath, OutputDefines());
        // The countdown drops to 0 after a build, so the decrement below leaves it there until an
        // event sets it again.
        countdown = 0;
    }
    if (countdown > 0)
        --countdown;
    const bool ownOutput = useOutputAsSource2.GetBool();
    // Source 1 must be connected, and source 2 must be too unless Use Output As Source2 is on.
    if (sourceInput->connections.empty() || (source2Input->connections.empty() && !ownOutput))
        return;
    ResourceRecord* source1 = LinkedSource(sourceInput);
    // With that switch on, no record is looked up, texture2 stays null and no sSource2 is bound.
    ResourceRecord* source2 = ownOutput ? nullptr : LinkedSource(source2Input);
    const auto* texture1 = source1 ? static_cast<const GFXAPI::Texture*>(source1->object) : nullptr;
    const auto* texture2 = source2 ? static_cast<const GFXAPI::Texture*>(source2->object) : nullptr;
    // A connected source 2 whose record or object is missing does not stop the pass: it runs with
    // sSource2 unbound and a from-file flag of 0.
    if (!shader || !texture1)
        return;

    const TextureMergeParams block = FillParams(texture1, texture2);
    GFXAPI::TextureBindings textures;
    // Repeat addressing wraps sample coordinates outside 0..1 for both sources.
    textures["sSource1"] = GFXAPI::TextureBinding::initSampled(texture1, GFXAPI::kSamplerLinearRepeat);
    if (texture2)
        textures["sSource2"] = GFXAPI::TextureBinding::initSampled(texture2, GFXAPI::kSamplerLinearRepeat);
    textures["imDest"] = GFXAPI::TextureBinding::initLevel(output, 0);
    Dispatch(timestep, "TextureProcessParamsBuffer", &block, sizeof block, textures);
}
