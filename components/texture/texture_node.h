#pragma once
// What every texture generator and modifier shares: the parameter branch, the
// output texture published as the resource "{class}/{name}/Color" and handed
// out on a texture pin, the per-frame function entry that runs the node's GPU
// work, and the debug group around that work.

#include "engine/api/image.h"
#include "engine/timestep.h"
#include "graph/component.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace GFXAPI {
struct Texture;
}
struct ResourceRecord;
class ResourceManagerStorage;

// Compute work runs on 8 x 8 tiles; the count rounds up so that a size that is
// not a multiple of 8 still reaches its last pixels (the programs check bounds).
constexpr uint32_t kTextureTile = 8;
inline uint32_t textureDispatchGroups(uint32_t size)
{
    return (size + kTextureTile - 1) / kTextureTile;
}

// The image format a modifier's output can be written with: image uniforms
// take no three-channel or depth formats, so those map to RGBA or R32F ones.
GFXAPI::ImageType textureStorableImageType(GFXAPI::ImageType type);

// A "#note" text of the form "rename <parameter> <label...>": the pieces are
// separated by runs of spaces, the first must be exactly "rename", and the
// label runs from its first character to the end of the note (inner spaces
// kept). Empty when the note is anything else.
struct TextureNodeRenameNote {
    std::string parameter;
    std::string label;
};
std::optional<TextureNodeRenameNote> textureNodeParseRenameNote(std::string_view note);
// Gives the first parameter of the branch named by each rename note (case
// ignored) its label; notes naming no parameter change nothing.
void textureNodeApplyRenameNotes(const std::vector<std::string>& notes, CvarTreeNode* tree);

// The GL debug group "{name}:Generate" around a node's work.
class TextureNodeDebugGroup {
public:
    explicit TextureNodeDebugGroup(const std::string& componentName);
    ~TextureNodeDebugGroup();
    TextureNodeDebugGroup(const TextureNodeDebugGroup&) = delete;
    TextureNodeDebugGroup& operator=(const TextureNodeDebugGroup&) = delete;
};

class TextureNodeComponent : public EngineComponent {
public:
    ~TextureNodeComponent() override;

    CvarTreeNode* GetParameterTree() override;
    // Generators: forwards to OnInputChanged, which does nothing.
    void OnInputConnected(int32_t inputPinId) override;
    void OnInputDisconnected(int32_t inputPinId) override;
    // One function entry per frame that runs Generate: after the frame's
    // passes, whose draws read the texture of the frame before. On the first
    // frame there is none, so that frame also runs Generate at once.
    void Update(RenderList& renderList, const Timestep& timestep) override;
    // The record follows the name; the texture keeps its debug name.
    void OnRenamed() override;
    // Generators run every frame whether anything is linked or not.
    bool IsDependencyOnly() override;

    // The node's per-frame work.
    virtual void Generate(const Timestep& timestep) = 0;

    // "{class}/{name}/Color" for the current name.
    std::string ResourceName() const;
    const char* ClassName() const { return m_className; }

    // Replaces the output texture: the old one is destroyed, the record points
    // at the new one.
    void ReplaceOutput(GFXAPI::Texture* texture);

    std::unique_ptr<CvarTreeNode> tree;
    GFXAPI::Texture* output = nullptr;  // owned
    ResourceRecord* record = nullptr;   // owned by the storage it was published in
    OutputPin* outputPin = nullptr;

protected:
    TextureNodeComponent(int32_t typeId, const std::string& name, const char* className);

    // Makes the component's own branch current while its factory declares.
    void BeginParameters();
    // Back to the parent branch; the branch is owned by this component.
    void EndParameters();
    // The output pin with its preview flags; its payload is the record, or
    // nothing until the node's first rebuild sets it.
    OutputPin* AddTextureOutput(const char* pinName, uint32_t flags, bool withPayload = true);
    // Registers the texture in the current storage under ResourceName(). A name
    // another record holds keeps that record: the node's own record is then
    // found by no lookup, and its pin still hands it out.
    void PublishTexture(GFXAPI::Texture* texture);
    // Takes the record out of its storage (it stays alive there, without object).
    void WithdrawTexture();
private:
    const char* m_className;
    ResourceManagerStorage* m_storage = nullptr;  // where `record` was published
    bool m_generated = false;                     // Generate has run at least once
};
