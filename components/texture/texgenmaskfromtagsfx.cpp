/*
 * Masks pixels by tag. Create registers the Tags text and a Tags Texture name, then finishes the
 * node as an R8 generator. Generate turns the Tags text into one bit and dispatches the shared
 * compute program against the current G-buffer set and the depth buffer its parity selects.
 */
#include "components/texture/texgenmaskfromtagsfx.h"

#include "graph/cvar_register.h"
#include "graph/graph_evaluation.h"
#include "renderer/deferred.h"

namespace {
GBufferGeneratorProgram g_program{"shaders/post/mask_from_tags.comp"};
}  // namespace

texgenmaskfromtagsfx::texgenmaskfromtagsfx(const std::string& name)
    : GBufferTextureGenerator(kTypeId, name, "texgenmaskfromtagsfx")
{
}

EngineComponent* texgenmaskfromtagsfx::create(const std::string& name)
{
    g_program.get();
    auto* component = new texgenmaskfromtagsfx(name);
    component->BeginParameters();
    CvarTreeRegisterText(&component->tags, "Tags", "");
    component->tags.textEditor = 1;
    CvarTreeRegisterResource(&component->tagsTexture, "Tags Texture", "", PinType::Texture);
    component->FinishFactory("txt color", GFXAPI::R8);
    return component;
}

uint32_t texgenmaskfromtagsfx::TagMask(const std::string& tag)
{
    const int32_t index = FrameTagMap.try_emplace(tag, 0).first->second;
    // The index is wrapped to five bits: 0 gives 1, 5 gives 32 and 33 gives 2.
    return 1u << (uint32_t(index) & 31u);
}

void texgenmaskfromtagsfx::Generate(const Timestep& timestep)
{
    if (!currentGBufferSet)
        return;
    TextureNodeDebugGroup group(name);
    MaskFromTagsParams block;
    block.size = textureNodeSizeParams(output);
    // A tag with index 31 sets the top bit, which reads as negative in the int32 but keeps the
    // same bits.
    block.tagMask = int32_t(TagMask(tags.text));
    Dispatch(g_program.get(), timestep, "MaskFromTagsParamsBuffer", &block, sizeof block,
             Bindings(*currentGBufferSet, currentGBufferSet->depth[currentGBufferSet->parity & 1]), nullptr);
}
