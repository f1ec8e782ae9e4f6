#pragma once
// "TextObject": a line of text extruded into a mesh from a TrueType font's
// glyph outlines, front and back caps in slot "Text", side walls in slot
// "Extrusion". It draws nothing itself: a mesh renderer takes the object
// from its "obj" output.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/resource_storage.h"

#include <memory>
#include <string>

struct Geometry;
struct Object;

class textobjectfx : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);
    ~textobjectfx() override;

    CvarTreeNode* GetParameterTree() override;
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnConfigurationLoaded() override;
    void OnParameterChanged(Cvar* parameter) override;
    bool VariableResourceReplaced(Cvar*, ResourceHead*, ResourceHead*) override { return false; }

    // Builds the whole text into `geometry` (emptied first), or into a new
    // geometry when null. The font path is relative to the assets folder.
    // Without a usable font the geometry is returned as it was.
    static Geometry* add_font(Geometry* geometry, const std::string& text, const std::string& fontPath, float size,
                              float depth, float spacing);

private:
    explicit textobjectfx(const std::string& name);
    void RebuildText();

    Cvar m_size;
    Cvar m_spacing;
    Cvar m_depth;
    Cvar m_text;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    std::unique_ptr<Object> m_object;
    ResourceRecord m_objectRecord;
    OutputPin* m_objOutput = nullptr;
};

// Texts longer than this many bytes are cut.
constexpr size_t kTextObjectMaxLength = 4096;
