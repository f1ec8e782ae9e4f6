/*
 * Checks the graph toolbox and the render pass list by driving DrawGraphToolWindows through
 * headless ImGui. The fixture registers factories for four component type ids, one of which makes
 * nothing, and gives the table's invalid row a factory as well. Then it resets the node graph
 * widget and draws one frame so the toolbox is laid out before the first press. pressButton
 * computes a button's centre from the style metrics, and the destructor clears every factory it
 * set.
 */
#include "editor/graph_tool_windows.h"

#include "editor/node_editor.h"
#include "editor_fixtures.h"
#include "graph/graph_evaluation.h"
#include "support/imgui_headless.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The test expects a button only for these four rows, in category order; Null (category 4) comes
// after Glow (category 3) even though its id is lower.
constexpr int32_t kValueLinear = 26;   // category 0
constexpr int32_t kValueManual = 27;   // category 0
constexpr int32_t kPostGlow = 43;      // category 3
constexpr int32_t kNull = 9;           // category 4
constexpr int32_t kInvalid = kComponentTypeInvalid;

// The factory stores the type id in the component it builds, so a test can check which row's
// button made it.
template <int32_t Type>
EngineComponent* make(const std::string& name)
{
    return new EditorTestComponent(name, Type);
}

// A factory that returns null shows that its button adds no component.
EngineComponent* makeNothing(const std::string&)
{
    return nullptr;
}

class GraphToolWindowsTest : public ::testing::Test {
protected:
    GraphToolWindowsTest()
    {
        NodeGraphWidget::Init();
        ComponentTypeSetFactory(kValueLinear, makeNothing);
        ComponentTypeSetFactory(kValueManual, make<kValueManual>);
        ComponentTypeSetFactory(kPostGlow, make<kPostGlow>);
        ComponentTypeSetFactory(kNull, make<kNull>);
        // The closing row never gets a button, whatever it holds.
        ComponentTypeTable[kInvalid].factory = make<kInvalid>;
        frame();
    }
    ~GraphToolWindowsTest() override
    {
        for (int32_t type : {kValueLinear, kValueManual, kPostGlow, kNull})
            ComponentTypeSetFactory(type, nullptr);
        ComponentTypeTable[kInvalid].factory = nullptr;
        NodeGraphWidget::Init();
    }

    // The size and position set here go to the toolbox, which pressButton measures from the
    // origin.
    void draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 600));
        // Keep the pass list clear of the toolbox.
        if (ImGui::FindWindowByName("Graph Render Passes"))
            ImGui::SetWindowPos("Graph Render Passes", ImVec2(700, 0));
        DrawGraphToolWindows();
    }
    void frame() { ui.frame([this] { draw(); }); }

    // The toolbox's buttons run down its left edge.
    void pressButton(int index)
    {
        // The first button's top is the title bar height (font size plus vertical frame padding on
        // both sides) plus the window padding; each further button adds one button height and the
        // item spacing. The pointer aims 10 pixels in from the left and at the button's vertical
        // middle.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float fontSize = ImGui::GetIO().Fonts->Fonts[0]->FontSize;
        const float height = fontSize + 2.0f * style.FramePadding.y;
        const float top = fontSize + 2.0f * style.FramePadding.y + style.WindowPadding.y;
        const ImVec2 at(style.WindowPadding.x + 10.0f, top + float(index) * (height + style.ItemSpacing.y) + 0.5f * height);
        // The hover frame before the click lets ImGui see the pointer over the button when the
        // mouse goes down.
        ui.mouseMove(at.x, at.y);
        frame();
        ui.click(at.x, at.y, [this] { draw(); });
    }

    HeadlessImGui ui{1280.0f, 720.0f};
    EditorProject project;
};

TEST_F(GraphToolWindowsTest, ButtonsFollowTheTypeTableByCategory)
{
    // With panning (100, 50), screen (400, 200) maps to graph (300, 150), which both the component
    // and its node must hold.
    NodeGraphWidget::GetCurrentLayout()->panning = ImVec2(100, 50);
    struct Case {
        int button;
        int32_t type;  // -1: nothing is added
        const char* name;
    };
    const Case cases[] = {
        {0, -1, nullptr},  // "Value: Linear", whose factory makes nothing
        {1, kValueManual, "Value: Manual"},
        {2, kPostGlow, "Post: Glow"},
        {3, kNull, "Null"},
        {4, -1, nullptr},  // past the last button
        {1, kValueManual, "Value: Manual"},  // a second press: the same name
    };
    // Every one lands at (400, 200) on screen, the same place.
    for (const Case& c : cases) {
        // The component count before the press shows whether the press added exactly one.
        const size_t before = CurrentComponents->size();
        pressButton(c.button);
        if (c.type < 0) {
            EXPECT_EQ(CurrentComponents->size(), before) << c.button;
            continue;
        }
        ASSERT_EQ(CurrentComponents->size(), before + 1) << c.button;
        EngineComponent* added = CurrentComponents->back();
        EXPECT_EQ(added->typeId, c.type);
        EXPECT_EQ(added->name, c.name);
        EXPECT_EQ(added->editorPosition.x, 300.0f);
        EXPECT_EQ(added->editorPosition.y, 150.0f);
        EXPECT_EQ(NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(added->id)).origin.x, 300.0f);
        EXPECT_EQ(NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(added->id)).origin.y, 150.0f);
    }
}

TEST_F(GraphToolWindowsTest, RenderPassListHasALinePerEntry)
{
    // A window measures what it held in the frame before.
    auto listHeight = [this](std::vector<std::string> entries) {
        RenderPassDescriptions = std::move(entries);
        frame();
        frame();
        ImGuiWindow* window = ImGui::FindWindowByName("Graph Render Passes");
        // Returns the first child's content height, or -1 when the window or the child is missing.
        return window && !window->DC.ChildWindows.empty() ? window->DC.ChildWindows[0]->ContentSize.y : -1.0f;
    };
    const float lineStep = ImGui::GetTextLineHeightWithSpacing();
    const float two = listHeight({"RPI:a / Deferred   1 0 0", "RFI:b / Function"});
    const float five = listHeight({"1", "2", "3", "4", "5"});
    EXPECT_GT(two, 0.0f);
    // Three more entries add exactly three line steps, so each entry takes one line whatever its
    // length.
    EXPECT_FLOAT_EQ(five - two, 3.0f * lineStep);
    // Emptying the global list keeps these entries out of later tests.
    RenderPassDescriptions.clear();
}

}  // namespace
