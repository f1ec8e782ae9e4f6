/*
 * Implements the base every texture node shares. It provides the format mapping for images a
 * program can write, the parsing of "rename" notes and their application to the parameter tree,
 * and a GL debug-group guard. It also provides the component that owns the output texture and,
 * while published, its resource record. Update runs Generate immediately on the node's first frame
 * and queues a Generate entry every frame. PublishTexture, WithdrawTexture and ReplaceOutput
 * together keep record->object pointing at the current output, or at nothing once withdrawn.
 */
#include "components/texture/texture_node.h"

#include "engine/api/texture.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>

using namespace gl;

GFXAPI::ImageType textureStorableImageType(GFXAPI::ImageType type)
{
    switch (type) {
    // Three-channel formats gain an alpha channel of the same depth. The four depth and stencil
    // formats below all become one float channel.
    case GFXAPI::RGB8: return GFXAPI::RGBA8;
    case GFXAPI::RGB16F: return GFXAPI::RGBA16F;
    case GFXAPI::RGB32F: return GFXAPI::RGBA32F;
    case GFXAPI::DEPTH_COMPONENT24:
    case GFXAPI::DEPTH_COMPONENT32F:
    case GFXAPI::DEPTH32F_STENCIL8:
    case GFXAPI::STENCIL_INDEX8: return GFXAPI::R32F;
    case GFXAPI::RGBA8:
    case GFXAPI::RGBA32F:
    case GFXAPI::RGBA16F:
    case GFXAPI::R8:
    case GFXAPI::R16F:
    case GFXAPI::R32F:
    case GFXAPI::RG8:
    case GFXAPI::RG16F:
    case GFXAPI::RGBA8UI:
    case GFXAPI::RGBA16UI:
    case GFXAPI::RG32UI:
    case GFXAPI::R32UI:
    case GFXAPI::R16UI:
    case GFXAPI::R8UI: return type;
    }
    // A type the switch does not list falls back to RGBA8.
    return GFXAPI::RGBA8;
}

std::optional<TextureNodeRenameNote> textureNodeParseRenameNote(std::string_view note)
{
    // Start and end of each of the first three pieces.
    size_t starts[3] = {}, ends[3] = {};
    size_t pieces = 0;
    size_t at = 0;
    // Only the first three pieces are located; everything from the third piece onwards becomes the
    // label.
    while (pieces < 3) {
        at = note.find_first_not_of(' ', at);
        if (at == std::string_view::npos)
            break;
        // For the last piece, find returns npos, and min turns that into the note's end.
        const size_t end = std::min(note.find(' ', at), note.size());
        starts[pieces] = at;
        ends[pieces] = end;
        ++pieces;
        at = end;
    }
    // For example, "rename  Color  Base color" gives pieces "rename", "Color" and "Base", and the
    // label runs from "Base" to the end: "Base color". "rename Color" has only two pieces and
    // gives nothing, and so does "Rename a b".
    if (pieces < 3 || note.substr(starts[0], ends[0] - starts[0]) != "rename")
        return std::nullopt;
    TextureNodeRenameNote rename;
    rename.parameter = std::string(note.substr(starts[1], ends[1] - starts[1]));
    // The label keeps any trailing spaces the note has.
    rename.label = std::string(note.substr(starts[2]));
    return rename;
}

void textureNodeApplyRenameNotes(const std::vector<std::string>& notes, CvarTreeNode* tree)
{
    if (!tree)
        return;
    for (const std::string& note : notes) {
        const std::optional<TextureNodeRenameNote> rename = textureNodeParseRenameNote(note);
        if (!rename)
            continue;
        // A note naming a parameter the branch lacks is skipped, and so is a note that does not
        // parse.
        if (Cvar* parameter = CvarTreeNode::FindCvar(rename->parameter, tree))
            parameter->label = rename->label;
    }
}

TextureNodeDebugGroup::TextureNodeDebugGroup(const std::string& componentName)
{
    const std::string label = fmt::format("{0}:Generate", componentName);
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, label.c_str());
}

TextureNodeDebugGroup::~TextureNodeDebugGroup()
{
    // Pops the group the constructor pushed, so each guard brackets exactly its own scope. This
    // requires the guards to be destroyed in reverse order of creation.
    glPopDebugGroup();
}

TextureNodeComponent::TextureNodeComponent(int32_t typeId, const std::string& name, const char* className)
    : EngineComponent(typeId, name), m_className(className)
{
}

TextureNodeComponent::~TextureNodeComponent()
{
    // Consumers that still hold the record must not reach a destroyed texture.
    WithdrawTexture();
    // The texture is destroyed only after the record was cut loose from it.
    GFXAPI::txtDestroy(output);
}

CvarTreeNode* TextureNodeComponent::GetParameterTree()
{
    return tree.get();
}

void TextureNodeComponent::OnInputConnected(int32_t inputPinId)
{
    OnInputChanged(inputPinId);
}

void TextureNodeComponent::OnInputDisconnected(int32_t)
{
}

void TextureNodeComponent::Update(RenderList& renderList, const Timestep& timestep)
{
    // The frame's draws come before the entry: on the node's first frame they
    // would read a texture never made.
    if (!m_generated) {
        m_generated = true;
        Generate(timestep);
    }
    // The lambda captures this, so the entry must not outlive the component. It runs Generate with
    // the timestep the pass supplies, not the one Update received.
    renderList.functions.push_back(
        PassEntry{[this](Camera*, const Timestep& frameTimestep) { Generate(frameTimestep); }, this, {}});
}

std::string TextureNodeComponent::ResourceName() const
{
    // For example, a class name A and node name B give "A/B/Color".
    return fmt::format("{0}/{1}/Color", m_className, name);
}

void TextureNodeComponent::OnRenamed()
{
    // Only a published record is renamed; without one there is nothing in a storage to follow the
    // name.
    if (record)
        ResourceManagerStorage::Rename(record, ResourceName());
}

bool TextureNodeComponent::IsDependencyOnly()
{
    return false;
}

void TextureNodeComponent::BeginParameters()
{
    // A fresh branch replaces any earlier one and becomes the current branch, so the parameters
    // the factory declares next land in it. It must be paired with EndParameters.
    tree = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = tree.get();
}

void TextureNodeComponent::EndParameters()
{
    CvarTreePopBranch();
    tree->owner = this;
}

OutputPin* TextureNodeComponent::AddTextureOutput(const char* pinName, uint32_t flags, bool withPayload)
{
    outputPin = AddOutput(pinName, PinType::Texture);
    // The pin hands out whatever record exists right now. Later rebuilds reassign the payload
    // themselves.
    outputPin->payload = withPayload ? record : nullptr;
    outputPin->flags = flags;
    return outputPin;
}

void TextureNodeComponent::PublishTexture(GFXAPI::Texture* texture)
{
    // When AddTexture yields no record, no storage is remembered, so WithdrawTexture will not try
    // a removal.
    record = ResourceManagerStorage::AddTexture(CurrentStorage, ResourceName(), texture);
    m_storage = record ? CurrentStorage : nullptr;
}

void TextureNodeComponent::WithdrawTexture()
{
    if (!record)
        return;
    // The object is cleared before removal, so any consumer still holding the record sees no
    // texture rather than a stale one.
    record->object = nullptr;
    if (m_storage)
        ResourceManagerStorage::Remove(m_storage, record);
    record = nullptr;
    m_storage = nullptr;
}

void TextureNodeComponent::ReplaceOutput(GFXAPI::Texture* texture)
{
    // The old texture is destroyed before the new one is stored. A live record is redirected to
    // the new texture, or to null.
    GFXAPI::txtDestroy(output);
    output = texture;
    if (record)
        record->object = texture;
}
