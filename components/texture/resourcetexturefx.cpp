/*
 * Gives the two resource nodes a parameter tree of their own holding one resource parameter, plus
 * outputs whose payloads point at what that name resolves to. They resolve on load and on edits of
 * that parameter, then notify consumers. The texture node hands out the storage's object directly.
 * The image buffer node hands out the buffer and two records of its own that wrap the buffer's
 * color and depth textures, which its render-list entry keeps current every frame.
 */
#include "components/texture/resourcetexturefx.h"

#include "graph/cvar_register.h"
#include "graph/render_list.h"

#include <fmt/format.h>

// ---- resourcetexturefx ----

resourcetexturefx::resourcetexturefx(const std::string& name) : EngineComponent(kTypeId, name)
{
}

EngineComponent* resourcetexturefx::create(const std::string& name)
{
    auto* component = new resourcetexturefx(name);
    // cvarTreeCurrent must point at the new tree before registering, so the resource parameter
    // lands in it; the pop closes that branch.
    component->tree = std::make_unique<CvarTreeNode>(component->name, nullptr);
    cvarTreeCurrent = component->tree.get();
    CvarTreeRegisterResource(&component->texture, "Texture", "", PinType::Texture);
    CvarTreePopBranch();
    component->tree->owner = component;
    component->textureOutput = component->AddOutput("txt", PinType::Texture);
    component->textureOutput->flags = PinFlagPreview | PinFlagSquarePreview;
    return component;
}

CvarTreeNode* resourcetexturefx::GetParameterTree()
{
    return tree.get();
}

void resourcetexturefx::OnInputConnected(int32_t)
{
}

void resourcetexturefx::OnInputDisconnected(int32_t)
{
}

void resourcetexturefx::OnConfigurationLoaded()
{
    Resolve();
}

void resourcetexturefx::Update(RenderList& renderList, const Timestep&)
{
    // The entry's function does nothing; this node has no per-frame work.
    renderList.functions.push_back(PassEntry{[](Camera*, const Timestep&) {}, this, {}});
}

void resourcetexturefx::OnParameterChanged(Cvar* parameter)
{
    // Edits to other parameters leave the payload alone.
    if (parameter != &texture)
        return;
    Resolve();
    // Resolution comes first, so consumers notified here already see the new payload.
    NotifyInputChanged(textureOutput->id);
}

void resourcetexturefx::Resolve()
{
    textureOutput->payload = ResourceManagerStorage::get_by_name_type(texture.text, PinType::Texture);
}

// ---- resourceimagebufferfx ----

resourceimagebufferfx::resourceimagebufferfx(const std::string& name) : EngineComponent(kTypeId, name)
{
    color.kind = PinType::Texture;
    // Placeholder names stand until a buffer with that texture resolves.
    color.name = fmt::format("{0}/txt/color", "<empty>");
    depth.kind = PinType::Texture;
    depth.name = fmt::format("{0}/txt/depth", "<empty>");
}

EngineComponent* resourceimagebufferfx::create(const std::string& name)
{
    auto* component = new resourceimagebufferfx(name);
    component->tree = std::make_unique<CvarTreeNode>(component->name, nullptr);
    cvarTreeCurrent = component->tree.get();
    CvarTreeRegisterResource(&component->imageBuffer, "Image Buffer", "", PinType::ImageBuffer);
    CvarTreePopBranch();
    component->tree->owner = component;
    component->imageOutput = component->AddOutput("img", PinType::ImageBuffer);
    component->colorOutput = component->AddOutput("txt color", PinType::Texture);
    component->colorOutput->flags = PinFlagPreview | PinFlagSquarePreview;
    component->depthOutput = component->AddOutput("txt depth", PinType::Texture);
    // The pins point at the member records rather than the textures, so they stay valid while the
    // wrapped objects change.
    component->colorOutput->payload = &component->color;
    component->depthOutput->payload = &component->depth;
    return component;
}

CvarTreeNode* resourceimagebufferfx::GetParameterTree()
{
    return tree.get();
}

void resourceimagebufferfx::OnInputConnected(int32_t)
{
}

void resourceimagebufferfx::OnInputDisconnected(int32_t)
{
}

void resourceimagebufferfx::OnConfigurationLoaded()
{
    Resolve();
}

void resourceimagebufferfx::Update(RenderList& renderList, const Timestep&)
{
    // The entry captures this, so the node must outlive the frame's render list.
    renderList.functions.push_back(PassEntry{[this](Camera*, const Timestep&) { FollowTextures(); }, this, {}});
}

void resourceimagebufferfx::OnParameterChanged(Cvar* parameter)
{
    if (parameter != &imageBuffer)
        return;
    Resolve();
    // All three outputs depend on the one name, so each consumer is told.
    for (OutputPin* pin : {imageOutput, colorOutput, depthOutput})
        NotifyInputChanged(pin->id);
}

void resourceimagebufferfx::Resolve()
{
    resolved =
        static_cast<ImageBuffer*>(ResourceManagerStorage::get_by_name_type(imageBuffer.text, PinType::ImageBuffer));
    imageOutput->payload = resolved;
    // Objects are cleared before the lookup so a failed or partial resolve leaves no stale
    // texture; the names keep their last resolved value.
    color.object = nullptr;
    depth.object = nullptr;
    if (!resolved)
        return;
    if (resolved->color) {
        color.object = resolved->color;
        color.name = fmt::format("{0}/txt/color", resolved->name);
    }
    if (resolved->depth) {
        depth.object = resolved->depth;
        depth.name = fmt::format("{0}/txt/depth", resolved->name);
    }
}

void resourceimagebufferfx::FollowTextures()
{
    if (!resolved)
        return;
    // These follow the buffer even to null when it drops a texture; names are not updated here.
    color.object = resolved->color;
    depth.object = resolved->depth;
}
