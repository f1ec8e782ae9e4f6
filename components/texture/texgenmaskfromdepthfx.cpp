/*
 * Builds an R8 depth mask. Create registers the depth image name, the band (Base Depth, Depth
 * Range and an optional repeat interval), the Depth Min/Max range and three switches, then
 * finishes the node as an R8 generator. Generate finds the named image buffer, packs every
 * parameter with FillParams and dispatches the shared compute program against the current G-buffer
 * set, with that buffer's depth and camera.
 */
#include "components/texture/texgenmaskfromdepthfx.h"

#include "graph/cvar_register.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"

namespace {
GBufferGeneratorProgram g_program{"shaders/post/mask_from_depth.comp"};

// The integer truncation of the parameter, as the program reads booleans.
int32_t flag(const Cvar& cvar)
{
    // This is a threshold, not a rounding: 0.99 gives 0, while 1 and 2.5 both give 1.
    return cvar.value[0] >= 1.0f ? 1 : 0;
}
}  // namespace

texgenmaskfromdepthfx::texgenmaskfromdepthfx(const std::string& name)
    : GBufferTextureGenerator(kTypeId, name, "texgenmaskfromdepthfx")
{
}

EngineComponent* texgenmaskfromdepthfx::create(const std::string& name)
{
    g_program.get();
    auto* component = new texgenmaskfromdepthfx(name);
    component->BeginParameters();
    CvarTreeRegisterResource(&component->depthImage, "Depth Image", "", PinType::ImageBuffer);
    CvarTreeRegisterFloat(&component->baseDepth, "Base Depth", 0.5f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&component->depthRange, "Depth Range", 0.1f, 0.01f, 1000.0f);
    CvarTreeRegisterBool(&component->depthRangeRepeat, "Depth Range Repeat", 0.0f);
    // "Intereval" is the file's spelling.
    CvarTreeRegisterFloat(&component->depthRangeRepeatInterval, "Depth Range Repeat Intereval", 0.2f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&component->depthMin, "Depth Min", 0.0f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&component->depthMax, "Depth Max", 1.0f, 0.0f, 1000.0f);
    CvarTreeRegisterBool(&component->worldspaceDepth, "Worldspace Depth", 0.0f);
    CvarTreeRegisterBool(&component->invert, "Invert", 0.0f);
    CvarTreeRegisterBool(&component->includeBackground, "Include Background", 0.0f);
    component->FinishFactory("txt color", GFXAPI::R8);
    return component;
}

MaskFromDepthParams texgenmaskfromdepthfx::FillParams() const
{
    MaskFromDepthParams block;
    // The size fields come from the current output texture, so the block follows its resolution.
    block.size = textureNodeSizeParams(output);
    block.baseDepth = baseDepth.value[0];
    block.depthRange = depthRange.value[0];
    block.depthRangeRepeat = flag(depthRangeRepeat);
    block.depthRangeRepeatInterval = depthRangeRepeatInterval.value[0];
    block.depthMin = depthMin.value[0];
    block.depthMax = depthMax.value[0];
    block.worldspaceDepth = flag(worldspaceDepth);
    block.invert = flag(invert);
    block.includeBackground = flag(includeBackground);
    return block;
}

void texgenmaskfromdepthfx::Generate(const Timestep& timestep)
{
    ImageBuffer* image = DepthSource(depthImage.text);
    // Both the named buffer and a current G-buffer set are needed. Otherwise the frame dispatches
    // nothing and opens no debug group.
    if (!image || !currentGBufferSet)
        return;
    TextureNodeDebugGroup group(name);
    const MaskFromDepthParams block = FillParams();
    Dispatch(g_program.get(), timestep, "MaskFromDepthParamsBuffer", &block, sizeof block,
             Bindings(*currentGBufferSet, image->depth), image->activeCamera);
}
