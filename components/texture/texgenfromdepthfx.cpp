/*
 * Produces the From Depth texture. Create registers the depth image name and the Depth Min/Max
 * range, then finishes the node as an R16F generator. Each Generate finds the named image buffer,
 * packs the parameters into the uniform block and dispatches the shared compute program against
 * the current G-buffer set, with that buffer's depth and camera.
 */
#include "components/texture/texgenfromdepthfx.h"

#include "graph/cvar_register.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"

namespace {
GBufferGeneratorProgram g_program{"shaders/post/from_depth.comp"};
}  // namespace

texgenfromdepthfx::texgenfromdepthfx(const std::string& name)
    : GBufferTextureGenerator(kTypeId, name, "texgenfromdepthfx")
{
}

EngineComponent* texgenfromdepthfx::create(const std::string& name)
{
    g_program.get();
    auto* component = new texgenfromdepthfx(name);
    component->BeginParameters();
    CvarTreeRegisterResource(&component->depthImage, "Depth Image", "", PinType::ImageBuffer);
    CvarTreeRegisterFloat(&component->depthMin, "Depth Min", 0.0f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&component->depthMax, "Depth Max", 1.0f, 0.0f, 1000.0f);
    component->FinishFactory("txt color", GFXAPI::R16F);
    return component;
}

FromDepthParams texgenfromdepthfx::FillParams() const
{
    FromDepthParams block;
    block.size = textureNodeSizeParams(output);
    block.depthMin = depthMin.value[0];
    block.depthMax = depthMax.value[0];
    return block;
}

void texgenfromdepthfx::Generate(const Timestep& timestep)
{
    ImageBuffer* image = DepthSource(depthImage.text);
    // Nothing is dispatched, and no debug group is opened, when the name finds no image buffer or
    // no G-buffer set is current.
    if (!image || !currentGBufferSet)
        return;
    TextureNodeDebugGroup group(name);
    const FromDepthParams block = FillParams();
    Dispatch(g_program.get(), timestep, "FromDepthParamsBuffer", &block, sizeof block,
             Bindings(*currentGBufferSet, image->depth), image->activeCamera);
}
