/*
 * Turns packed normals into a colour texture. Create registers the Packed Normals name and the
 * Worldspace Normal switch, then finishes the node as an RGBA8 generator. Each Generate, while a
 * G-buffer set is current, binds the G-buffer plus the chosen normal source and dispatches the
 * shared compute program with no camera.
 */
#include "components/texture/texgenfromnormalfx.h"

#include "engine/api/sampler.h"
#include "graph/cvar_register.h"
#include "renderer/deferred.h"

namespace {
GBufferGeneratorProgram g_program{"shaders/post/from_normals.comp"};
}  // namespace

texgenfromnormalfx::texgenfromnormalfx(const std::string& name)
    : GBufferTextureGenerator(kTypeId, name, "texgenfromnormalfx")
{
    fallback.kind = PinType::Texture;
    fallback.name = "dummy texture res";
}

EngineComponent* texgenfromnormalfx::create(const std::string& name)
{
    g_program.get();
    auto* component = new texgenfromnormalfx(name);
    component->BeginParameters();
    CvarTreeRegisterResource(&component->packedNormals, "Packed Normals", "", PinType::Texture);
    CvarTreeRegisterBool(&component->worldspaceNormal, "Worldspace Normal", 0.0f);
    component->FinishFactory("txt normal", GFXAPI::RGBA8);
    return component;
}

const GFXAPI::Texture* texgenfromnormalfx::NormalSource(const GBufferSet& set)
{
    auto* named =
        static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type(packedNormals.text, PinType::Texture));
    // A name that finds no record, or a record that has no object yet, falls through to the
    // G-buffer's normal attribute, which is also stored in the fallback record.
    if (named && named->object)
        return static_cast<const GFXAPI::Texture*>(named->object);
    fallback.object = set.normalAttribute;
    return set.normalAttribute;
}

void texgenfromnormalfx::Generate(const Timestep& timestep)
{
    if (!currentGBufferSet)
        return;
    TextureNodeDebugGroup group(name);
    FromNormalParams block;
    block.size = textureNodeSizeParams(output);
    // Values of 1 or more count as on, so 0.5 sends 0.
    block.worldspaceNormal = worldspaceNormal.value[0] >= 1.0f ? 1 : 0;
    GFXAPI::TextureBindings textures = Bindings(*currentGBufferSet, nullptr);
    textures["imNormalMaterial"] =
        GFXAPI::TextureBinding::initSampled(NormalSource(*currentGBufferSet), GFXAPI::kSamplerNearestClamp);
    Dispatch(g_program.get(), timestep, "MaskFromDepthParamsBuffer", &block, sizeof block, textures, nullptr);
}
