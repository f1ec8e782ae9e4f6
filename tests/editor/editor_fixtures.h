#pragma once
// A component class for editor tests (typed pins, a small parameter tree, a
// journal of the calls the editor makes), a project made current for one
// test, and the headless window geometry of the node editor.

#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "graph/graph_fixtures.h"

#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

// "Primitive": a row that names a class, so tests may give it a factory.
constexpr int32_t kEditorTestType = 36;

class EditorTestComponent : public EngineComponent {
public:
    explicit EditorTestComponent(std::string name, int32_t typeId = kEditorTestType)
        : EngineComponent(typeId, std::move(name))
    {
        tree = std::make_unique<CvarTreeNode>(this->name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterFloat(&gain, "Gain", 0.5f, 0.0f, 2.0f);
        CvarTreePopBranch();
        gain.keyframable = 1;
        tree->owner = this;

        value = AddOutput("value", PinType::Value);
        texture = AddOutput("txt", PinType::Texture);
        single = AddInput("single", {PinType::Value}, false);
        multi = AddInput("multi", {PinType::Value, PinType::Texture}, true);
        reference = AddInput("fx", {PinType::Component}, false);
    }

    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t pinId) override { connected.push_back(pinId); }
    void OnInputDisconnected(int32_t pinId) override { disconnected.push_back(pinId); }
    void Rebuild() override { ++rebuilds; }

    Cvar gain;
    std::unique_ptr<CvarTreeNode> tree;
    OutputPin* value = nullptr;
    OutputPin* texture = nullptr;
    InputPin* single = nullptr;
    InputPin* multi = nullptr;
    InputPin* reference = nullptr;
    std::vector<int32_t> connected;
    std::vector<int32_t> disconnected;
    int rebuilds = 0;
};

inline EngineComponent* makeEditorTestComponent(const std::string& name)
{
    return new EditorTestComponent(name);
}

// Gives the test type its factory for the test's lifetime.
class ScopedTestFactory {
public:
    ScopedTestFactory() { ComponentTypeSetFactory(kEditorTestType, makeEditorTestComponent); }
    ~ScopedTestFactory() { ComponentTypeSetFactory(kEditorTestType, nullptr); }
};

// A project made current for one test, holding editor test components.
class EditorProject : public ScopedProject {
public:
    EditorTestComponent* add(const std::string& name, float x = 0.0f, float y = 0.0f)
    {
        auto* component = new EditorTestComponent(name);
        component->editorPosition = {x, y};
        project->components->push_back(component);
        return component;
    }
};

// Centre of the n-th button of a row that starts at the top left of a window
// placed at (0, 0) with a title bar, as ImGui's default style lays it out.
inline ImVec2 buttonInRow(const std::vector<const char*>& labels, size_t index)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    auto width = [&](const char* label) {
        return font->CalcTextSizeA(font->FontSize, 1e9f, 0.0f, label).x + 2.0f * style.FramePadding.x;
    };
    float x = style.WindowPadding.x;
    for (size_t i = 0; i < index; ++i)
        x += width(labels[i]) + style.ItemSpacing.x;
    const float titleBar = font->FontSize + 2.0f * style.FramePadding.y;
    const float buttonHeight = font->FontSize + 2.0f * style.FramePadding.y;
    return ImVec2(x + 0.5f * width(labels[index]), titleBar + style.WindowPadding.y + 0.5f * buttonHeight);
}
