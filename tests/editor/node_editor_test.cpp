/*
 * Tests the node editor at two levels. The first fixture calls the graph functions directly
 * (linking, type checks, removal, collecting feeders, cloning, moving layout in and out, loading)
 * on components made by EditorProject, whose test components record each connect, disconnect and
 * rebuild call per pin. The second draws the whole window each frame into a 1280 x 720 headless UI
 * and drives it with mouse moves, presses and modifier keys. Both fixtures call
 * NodeGraphWidget::Init when built and when destroyed, so each test starts and ends with the
 * widget's global layout re-initialised.
 */
#include "editor/node_editor.h"

#include "app/keyframes.h"
#include "app/sequence.h"
#include "editor/shader_editor.h"
#include "editor/ui.h"
#include "editor_fixtures.h"
#include "engine/data.h"
#include "engine/event_log.h"
#include "graph/graph_manager.h"
#include "graph/ids.h"
#include "graph/resource_storage.h"
#include "support/imgui_headless.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- Graph edits without a UI ----

class GraphEditTest : public ::testing::Test {
protected:
    // Init on construction and destruction, so the widget's layout holds no nodes from another
    // test.
    GraphEditTest() { NodeGraphWidget::Init(); }
    ~GraphEditTest() override { NodeGraphWidget::Init(); }

    ScopedTestFactory factory;
    EditorProject project;
};

TEST_F(GraphEditTest, LinkRules)
{
    EditorTestComponent* a = project.add("A");
    EditorTestComponent* b = project.add("B");
    EditorTestComponent* c = project.add("C");

    // A single input takes the newest link in place of the old one.
    EXPECT_TRUE(ConnectPins(a->value->id, c->single->id));
    // The pins may be given input first. The second link replaces the first on the single input,
    // and each successful link calls the consumer once on the input pin, so connected holds single
    // twice.
    EXPECT_TRUE(ConnectPins(c->single->id, b->value->id));  // from the input end
    EXPECT_EQ(c->single->connections, std::vector<int32_t>{b->value->id});
    EXPECT_EQ(c->connected, (std::vector<int32_t>{c->single->id, c->single->id}));
    EXPECT_TRUE(c->disconnected.empty());

    // A multi input keeps one entry per output, ordered by the sources' heights.
    a->editorPosition.y = 50.0f;
    b->editorPosition.y = 10.0f;
    // The same output linked twice is kept once. Sources are ordered by editorPosition.y: B at 10
    // comes before A at 50.
    EXPECT_TRUE(ConnectPins(a->value->id, c->multi->id));
    EXPECT_TRUE(ConnectPins(a->value->id, c->multi->id));
    EXPECT_TRUE(ConnectPins(b->texture->id, c->multi->id));
    EXPECT_EQ(c->multi->connections, (std::vector<int32_t>{b->texture->id, a->value->id}));
    // Linking one that is there already sorts the input again.
    a->editorPosition.y = 0.0f;
    // A moves to y 0, above B's 10. Relinking B, which is already there, sorts the list again to
    // A, B.
    EXPECT_TRUE(ConnectPins(b->texture->id, c->multi->id));
    EXPECT_EQ(c->multi->connections, (std::vector<int32_t>{a->value->id, b->texture->id}));

    // A component reference takes any output.
    EXPECT_TRUE(ConnectPins(b->texture->id, c->reference->id));
    EXPECT_EQ(c->reference->connections, std::vector<int32_t>{b->texture->id});

    // Joins that are no link at all.
    const size_t calls = c->connected.size();
    // Value and single both belong to C, so this would link a component to itself.
    EXPECT_FALSE(ConnectPins(c->value->id, c->single->id));  // to itself
    EXPECT_FALSE(ConnectPins(a->value->id, b->texture->id)); // two outputs
    EXPECT_FALSE(ConnectPins(a->single->id, b->multi->id));  // two inputs
    EXPECT_FALSE(ConnectPins(a->value->id, 999999));
    // None of the refused joins reached the consumer's connected callback.
    EXPECT_EQ(c->connected.size(), calls);
}

TEST_F(GraphEditTest, ALinkOfAnotherTypeIsRefusedWithAMessage)
{
    EditorTestComponent* a = project.add("A");
    EditorTestComponent* c = project.add("C");
    ASSERT_TRUE(ConnectPins(a->value->id, c->single->id));
    EventLog::Clear();
    LogCapture log;
    EXPECT_FALSE(ConnectPins(a->texture->id, c->single->id));
    // The same line goes both to the log and to the Event log. It names the input, its consumer,
    // the output, its producer and the output's type number.
    const char* message = "Link refused: input <single> of <C> does not take output <txt> of <A> (type 15)";
    EXPECT_EQ(log.count(message), 1) << log.dump();
    EXPECT_NE(eventLog().text.find(message), std::string::npos);
    // The existing link stays and the consumer hears nothing.
    EXPECT_EQ(c->single->connections, std::vector<int32_t>{a->value->id});
    // The refused link leaves the earlier link and its single connected call as they were.
    EXPECT_EQ(c->connected.size(), 1u);
}

TEST_F(GraphEditTest, PinTypeAcceptance)
{
    EditorTestComponent* a = project.add("A");
    struct Case {
        int32_t pin;
        std::vector<int32_t> types;
        bool accepted;
    };
    // A pin is checked against a list of dragged types. An empty list and an unknown pin id are
    // refused.
    const Case cases[] = {
        {a->single->id, {PinType::Value}, true},
        {a->single->id, {PinType::Texture, PinType::Light}, false},
        {a->multi->id, {PinType::Light, PinType::Texture}, true},
        {a->reference->id, {PinType::Object}, true},
        {a->value->id, {PinType::Value, PinType::Texture}, true},
        {a->value->id, {PinType::Texture}, false},
        {a->texture->id, {PinType::Component}, true},
        {a->value->id, {}, false},
        {424242, {PinType::Value}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPinTypeAccepted(c.pin, c.types), c.accepted) << c.pin;
}

TEST_F(GraphEditTest, RemovingComponentsLinkedToEachOther)
{
    EditorTestComponent* a = project.add("A");
    EditorTestComponent* b = project.add("B");
    EditorTestComponent* c = project.add("C");
    a->multi->connections = {b->value->id};
    b->multi->connections = {a->value->id};
    c->multi->connections = {a->value->id, b->value->id};
    c->single->connections = {a->value->id};
    c->reference->connections = {b->texture->id};

    // RemoveComponentFromGraph leaves the component's memory to the caller, which deletes it
    // after. A and B are removed one at a time while still linked to each other.
    RemoveComponentFromGraph(a->id);
    delete a;
    RemoveComponentFromGraph(b->id);
    delete b;
    EXPECT_EQ(*CurrentComponents, std::vector<EngineComponent*>{c});
    // One call per removed link, on the pin that lost it.
    std::vector<int32_t> calls = c->disconnected;
    std::sort(calls.begin(), calls.end());
    // C loses single (from A), multi twice (from A and B) and reference (from B's texture). The
    // calls are compared sorted, so only their number per pin is checked.
    std::vector<int32_t> expected = {c->single->id, c->multi->id, c->multi->id, c->reference->id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(c->multi->connections.empty());
}

TEST_F(GraphEditTest, DeleteWithInputsCollectsEveryFeederOnce)
{
    EditorTestComponent* a = project.add("A");
    EditorTestComponent* b = project.add("B");
    EditorTestComponent* c = project.add("C");
    EditorTestComponent* d = project.add("D");
    project.add("E");
    c->multi->connections = {b->value->id, a->value->id};
    b->single->connections = {a->value->id};
    a->multi->connections = {c->value->id};  // a cycle
    d->single->connections = {424242};       // a source that is gone
    std::vector<int32_t> ids;
    // Collecting starts with C, then follows its multi list: B, then A. A's feeder C and B's
    // feeder A are already listed, so the cycle ends there.
    CollectComponentWithInputs(c, ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{c->id, b->id, a->id}));
    // A second call appends to the same vector. D is added once, the missing source 424242 adds
    // nothing, and E, linked to nothing, is never listed.
    CollectComponentWithInputs(d, ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{c->id, b->id, a->id, d->id}));
}

TEST_F(GraphEditTest, CloneCopiesParametersButNotLinksTagsOrKeys)
{
    EditorTestComponent* a = project.add("A");
    EditorTestComponent* b = project.add("B");
    a->gain.value[0] = 1.5f;
    a->tags = {"glow"};
    a->single->connections = {b->value->id};
    a->gain.graphExposed = 1;
    // With gain exposed to the graph, toggling gives the component an input pin named "Gain" bound
    // to the parameter. The clone must get its own such pin, bound to its own gain.
    a->ToggleParameterInput(&a->gain);
    a->FindInput("Gain")->connections = {b->value->id};
    SetKeyframe(&a->gain, 10);
    ASSERT_NE(a->gain.uuid, 0u);
    // The clone is placed at screen point (400, 200) minus the panning: 400 − 50 = 350 and 200 −
    // 20 = 180, as checked below.
    NodeGraphWidget::GetCurrentLayout()->panning = ImVec2(50.0f, 20.0f);

    auto* clone = static_cast<EditorTestComponent*>(CloneComponent(a));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->name, "A Clone");
    EXPECT_EQ(clone->tree->name, "A Clone");
    EXPECT_EQ(clone->gain.value[0], 1.5f);
    EXPECT_NE(clone->gain.uuid, a->gain.uuid);
    EXPECT_FALSE(HasKeyframes(&clone->gain));
    EXPECT_TRUE(clone->tags.empty());
    EXPECT_TRUE(clone->single->connections.empty());
    ASSERT_NE(clone->FindInput("Gain"), nullptr);
    EXPECT_EQ(clone->FindInput("Gain")->parameter, &clone->gain);
    EXPECT_TRUE(clone->FindInput("Gain")->connections.empty());
    EXPECT_EQ(CurrentComponents->back(), clone);
    EXPECT_EQ(clone->editorPosition.x, 350.0f);
    EXPECT_EQ(clone->editorPosition.y, 180.0f);
    EXPECT_EQ(NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(clone->id)).origin.x, 350.0f);

    // A second clone of the same source has the same name.
    EngineComponent* second = CloneComponent(a);
    EXPECT_EQ(second->name, "A Clone");
    EXPECT_NE(second, clone);
    // Each clone adds " Clone" to its source's name, and names are not made unique.
    EXPECT_EQ(CloneComponent(clone)->name, "A Clone Clone");

    // A type without a factory makes nothing.
    a->typeId = 0;
    const size_t count = CurrentComponents->size();
    EXPECT_EQ(CloneComponent(a), nullptr);
    EXPECT_EQ(CurrentComponents->size(), count);
}

TEST_F(GraphEditTest, LayoutTransfer)
{
    EditorTestComponent* a = project.add("A", 15.0f, 25.0f);
    EditorTestComponent* b = project.add("B", 100.0f, 200.0f);
    b->selected = true;
    // Restoring copies each component's stored position and selected flag into the widget.
    RestoreGraphLayout();
    EXPECT_EQ(NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(a->id)).origin.y, 25.0f);
    EXPECT_EQ(NodeGraphWidget::SelectedNodes(), std::vector<int32_t>{b->id});

    NodeEditor editor;
    NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(a->id)).origin = ImVec2(1.0f, 2.0f);
    LogCapture log;
    // This editor is not the project's, so persisting only logs and leaves A's stored x at 15
    // rather than the widget's 1.
    editor.PersistLayoutForGraph(project.project);
    EXPECT_TRUE(log.contains("\"No NodeEditor for project <test>. Do not update graph layout\"")) << log.dump();
    EXPECT_EQ(a->editorPosition.x, 15.0f);
}

TEST_F(GraphEditTest, LoadingAGraphRestoresItsLayoutWhileTheEditorExists)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("projects/test/graph.json", R"({"components": [
        {"type": "Primitive", "id": 1, "name": "a", "visual": {"position": {"x": 70, "y": 80}, "selected": true}}
    ]})");
    {
        NodeEditor editor;
        // While a NodeEditor exists, loading a graph puts its nodes into the widget with the
        // file's position and selection.
        ASSERT_TRUE(GraphManager::Load("projects/test/graph.json"));
        ASSERT_EQ(CurrentComponents->size(), 1u);
        const int32_t id = CurrentComponents->front()->id;
        ASSERT_GE(NodeGraphWidget::FindNode(id), 0);
        EXPECT_EQ(NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(id)).origin.x, 70.0f);
        EXPECT_EQ(NodeGraphWidget::SelectedNodes(), std::vector<int32_t>{id});
    }
    // The loaded components are freed and the list emptied, so the second load starts from
    // nothing.
    for (EngineComponent* component : *CurrentComponents)
        delete component;
    CurrentComponents->clear();
    NodeGraphWidget::Init();
    ASSERT_TRUE(GraphManager::Load("projects/test/graph.json"));
    // With no editor alive, the same load leaves the widget without the node.
    EXPECT_EQ(NodeGraphWidget::FindNode(CurrentComponents->front()->id), -1);
}

// ---- The window, with a headless UI ----

const std::vector<const char*> kButtons = {"SaveGraphLayout", "First",  "Add Inputs To Selection", "Organize Child",
                                           "Clone",           "Delete", "Delete With Inputs"};

class NodeEditorWindowTest : public ::testing::Test {
protected:
    NodeEditorWindowTest() { NodeGraphWidget::Init(); }
    ~NodeEditorWindowTest() override { NodeGraphWidget::Init(); }

    void draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 720));
        DrawNodeEditorWindow(&editor);
    }
    void frame() { ui.frame([this] { draw(); }); }
    // The mouse is moved and a frame drawn first, so the widget sees the pointer over the target
    // before the press.
    void click(ImVec2 at)
    {
        ui.mouseMove(at.x, at.y);
        frame();
        ui.click(at.x, at.y, [this] { draw(); });
    }
    // Hover, press, move and release each get their own frame, since the UI reads the mouse state
    // once a frame.
    void drag(ImVec2 from, ImVec2 to)
    {
        ui.mouseMove(from.x, from.y);
        frame();
        ui.mouseDown(0);
        frame();
        ui.mouseMove(to.x, to.y);
        frame();
        ui.mouseUp(0);
        frame();
    }
    void pressButton(const char* label)
    {
        // The label must be one of kButtons. Its index there gives its place in the row of buttons
        // under the title bar.
        auto found = std::find_if(kButtons.begin(), kButtons.end(), [label](const char* b) { return std::string(b) == label; });
        click(buttonInRow(kButtons, size_t(found - kButtons.begin())));
    }

    ImRect nodeRect(const EngineComponent* c) { return NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(c->id)).rect; }
    ImVec2 nodeOrigin(const EngineComponent* c)
    {
        return NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(c->id)).origin;
    }
    ImVec2 pinPosition(int32_t pinId)
    {
        NodeGraphLayout* layout = NodeGraphWidget::GetCurrentLayout();
        // The pin must be in the current layout, because the result of Find is used as an index
        // unchecked.
        return layout->pins.records[size_t(layout->pins.Find(pinId))].position;
    }
    static bool drawn(const std::string& text)
    {
        // Only the last finished frame's draw lists are searched, so a frame must be drawn before
        // asking.
        ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; data && i < data->CmdListsCount; ++i) {
            if (HasDrawnText(*data->CmdLists[i], text))
                return true;
        }
        return false;
    }
    bool listed(const EngineComponent* c)
    {
        return std::find(CurrentComponents->begin(), CurrentComponents->end(), c) != CurrentComponents->end();
    }

    // The same size as the window that draw places at the origin.
    HeadlessImGui ui{1280.0f, 720.0f};
    ScopedTestFactory factory;
    EditorProject project;
    NodeEditor editor;
};

TEST_F(NodeEditorWindowTest, DeleteRemovesTheSelectedComponentsAndEverythingThatReferredToThem)
{
    Sequence& sequence = *EnsureGlobalSequence();
    EditorTestComponent* a = project.add("A", 100, 100);
    EditorTestComponent* b = project.add("B", 400, 100);
    EditorTestComponent* c = project.add("C", 400, 400);
    EditorTestComponent* d = project.add("D", 100, 400);
    a->multi->connections = {b->value->id};
    b->multi->connections = {a->value->id};
    c->multi->connections = {a->value->id, b->value->id};
    sequence.FindOrAddComponentItem(a);
    SetKeyframe(&a->gain, 10);
    SetKeyframe(&d->gain, 10);
    sequence.keySelection = {{a->gain.uuid, 10}, {d->gain.uuid, 10}};
    const size_t tracks = keyframeTracks.size();
    std::unique_ptr<ShaderEditorState> shaderEditor(ShaderEditorStateCreate());
    // The global Shader Editor state is swapped for a test one and restored before the test ends.
    ShaderEditorState* const savedShaderEditor = shaderEditorState;
    shaderEditorState = shaderEditor.get();
    ShaderEditorAssign(shaderEditor.get(), a->id, a->gain.uuid, "text");
    frame();

    click(nodeRect(a).GetCenter());
    ui.setModifiers(false, true);
    // Shift held while clicking adds B to the selection instead of replacing it.
    click(nodeRect(b).GetCenter());
    ui.setModifiers(false, false);
    ASSERT_EQ(editor.selection, (std::vector<int32_t>{a->id, b->id}));

    pressButton("Delete");
    EXPECT_EQ(*CurrentComponents, (std::vector<EngineComponent*>{c, d}));
    // C lost two multi links, one from A and one from B. D, which was not linked to either, hears
    // nothing.
    EXPECT_EQ(c->disconnected, (std::vector<int32_t>{c->multi->id, c->multi->id}));
    EXPECT_TRUE(d->disconnected.empty());
    EXPECT_EQ(sequence.FindComponentItem(a), nullptr);
    // Only D's key stays selected, and only A's keyframe track is dropped.
    EXPECT_EQ(sequence.keySelection.size(), 1u);
    EXPECT_EQ(sequence.keySelection[0].parameterUuid, d->gain.uuid);
    EXPECT_EQ(keyframeTracks.size(), tracks - 1);
    EXPECT_TRUE(editor.selection.empty());
    shaderEditorState = savedShaderEditor;
    // The Shader Editor finds the parameter gone at its next attempt.
    EXPECT_FALSE(ShaderEditorWriteBack(shaderEditor.get()));
    EXPECT_EQ(ShaderEditorAssignedUid(shaderEditor.get()), 0u);
}

TEST_F(NodeEditorWindowTest, ASelectionNeverNamesANodeThatTookAForgottenSlot)
{
    EditorTestComponent* parent = project.add("Parent", 100, 100);
    EditorTestComponent* child = project.add("Child", 100, 300);
    child->parentId = parent->id;
    frame();
    click(nodeRect(child).GetCenter());
    ASSERT_EQ(editor.selection, std::vector<int32_t>{child->id});
    const int childSlot = NodeGraphWidget::FindNode(child->id);

    // Collapsing the parent takes the selected child out of the widget over the next frames, and
    // the selection is emptied with it.
    parent->collapsed = true;
    frame();
    frame();
    EXPECT_TRUE(editor.selection.empty());
    EditorTestComponent* added = project.add("Added", 600, 300);
    PlaceNewNode(added);
    // The new node takes the slot the child left behind. An empty selection is what keeps the
    // editor from naming the new node in its place.
    EXPECT_EQ(NodeGraphWidget::FindNode(added->id), childSlot);
    frame();
    EXPECT_TRUE(editor.selection.empty());
    // No delete button is shown; pressing where it would be deletes nothing.
    pressButton("Delete");
    EXPECT_TRUE(listed(parent) && listed(child) && listed(added));
}

// A new node goes to (400, 200) on screen even where a node is: drawn later,
// it is seen whole and takes the press.
TEST_F(NodeEditorWindowTest, ANewNodeLandsAtItsPlaceOnTopAndTakesThePress)
{
    EditorTestComponent* player = project.add("Player", 400, 200);
    frame();
    frame();
    // Panning (30, −20) puts the new node at 400 − 30 = 370 and 200 + 20 = 220, both in its stored
    // place and in the widget.
    NodeGraphWidget::GetCurrentLayout()->panning = ImVec2(30.0f, -20.0f);
    EditorTestComponent* added = project.add("Added", 0, 0);
    PlaceNewNode(added);
    EXPECT_EQ(added->editorPosition.x, 370.0f);
    EXPECT_EQ(added->editorPosition.y, 220.0f);
    EXPECT_EQ(nodeOrigin(added).x, 370.0f);
    EXPECT_EQ(nodeOrigin(added).y, 220.0f);
    // Back at zero panning, the node at (370, 220) overlaps Player at (400, 200).
    NodeGraphWidget::GetCurrentLayout()->panning = ImVec2(0.0f, 0.0f);
    frame();
    frame();

    ASSERT_TRUE(nodeRect(added).Overlaps(nodeRect(player)));
    // A point 5 pixels inside the top-left corner of the overlap lies on both nodes.
    const ImVec2 onBoth(std::max(nodeRect(added).Min.x, nodeRect(player).Min.x) + 5.0f,
                        std::max(nodeRect(added).Min.y, nodeRect(player).Min.y) + 5.0f);
    ASSERT_TRUE(nodeRect(added).Contains(onBoth));
    ASSERT_TRUE(nodeRect(player).Contains(onBoth));
    click(onBoth);
    EXPECT_EQ(editor.selection, std::vector<int32_t>{added->id});
    int32_t hovered = 0;
    // One more frame with the mouse there, so hover is computed from a frame after the click.
    frame();
    ASSERT_TRUE(NodeGraphWidget::IsNodeHovered(&hovered));
    EXPECT_EQ(hovered, added->id);
}

TEST_F(NodeEditorWindowTest, CtrlRLinesNodesUp)
{
    EditorTestComponent* components[] = {project.add("A", 500, 500), project.add("B", 50, 600),
                                         project.add("C", 900, 90)};
    frame();
    NodeGraphWidget::GetCurrentLayout()->panning = ImVec2(33, 44);
    // The first modifier flag is Ctrl. Ctrl+R resets the panning and lines the nodes up in list
    // order at (10, 10), (20, 20) and (30, 30), whatever their places were before.
    ui.setModifiers(true, false);
    ui.keyDown(GLFW_KEY_R);
    frame();
    ui.keyUp(GLFW_KEY_R);
    ui.setModifiers(false, false);
    EXPECT_EQ(NodeGraphWidget::GetCurrentLayout()->panning.x, 0.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(nodeOrigin(components[i]).x, 10.0f * float(i + 1));
        EXPECT_EQ(nodeOrigin(components[i]).y, 10.0f * float(i + 1));
    }
}

TEST_F(NodeEditorWindowTest, LinksAreMadeAndDetachedWithTheMouse)
{
    EditorTestComponent* a = project.add("A", 100, 100);
    EditorTestComponent* c = project.add("C", 500, 100);
    frame();
    // Dragging from an output pin's centre to an input pin's centre makes the link, and drop
    // clears the dragged types.
    drag(pinPosition(a->value->id), pinPosition(c->single->id));
    EXPECT_EQ(c->single->connections, std::vector<int32_t>{a->value->id});
    EXPECT_EQ(c->connected, std::vector<int32_t>{c->single->id});
    EXPECT_TRUE(editor.dragTypes.empty());

    // A texture dropped on a value input: refused.
    drag(pinPosition(a->texture->id), pinPosition(c->multi->id));
    // A texture output is accepted on the multi input but refused on the single one, which keeps
    // its value link.
    drag(pinPosition(a->texture->id), pinPosition(c->single->id));
    EXPECT_EQ(c->single->connections, std::vector<int32_t>{a->value->id});
    EXPECT_EQ(c->multi->connections, std::vector<int32_t>{a->texture->id});

    frame();
    NodeGraphCurve curve = NodeGraphWidget::LinkCurve(pinPosition(a->value->id), pinPosition(c->single->id),
                                                      NodeGraphPinKind_Output, 0.02f);
    // A point 80% of the way along the drawn curve of the link from A's value to C's single input.
    const ImVec2 onLink = NodeGraphWidget::CurvePoint(curve, 0.8f);
    ui.setModifiers(true, false);
    ui.mouseMove(onLink.x, onLink.y);
    frame();
    ui.mouseDown(0);
    frame();
    ui.setModifiers(false, false);
    // Ctrl with a press on the link detaches it at the press itself, before any release.
    EXPECT_TRUE(c->single->connections.empty());
    EXPECT_EQ(c->disconnected, std::vector<int32_t>{c->single->id});
    // Releasing over empty canvas does not link the detached end again.
    ui.mouseMove(900, 600);
    frame();
    ui.mouseUp(0);
    frame();
    EXPECT_TRUE(c->single->connections.empty());
}

TEST_F(NodeEditorWindowTest, EndingADragResortsTheConsumersItFeeds)
{
    EditorTestComponent* a = project.add("A", 100, 100);
    EditorTestComponent* b = project.add("B", 100, 400);
    EditorTestComponent* c = project.add("C", 600, 200);
    EditorTestComponent* loose = project.add("Loose", 900, 500);
    c->multi->connections = {a->value->id, b->value->id};
    frame();

    const ImVec2 grab = nodeRect(b).GetCenter();
    // B is dragged up 350 pixels, from 400 to 50, above A at 100. C's multi list is sorted again
    // to B, A, and C is rebuilt once.
    drag(grab, grab - ImVec2(0, 350));
    EXPECT_EQ(b->editorPosition.y, 50.0f);
    EXPECT_EQ(c->multi->connections, (std::vector<int32_t>{b->value->id, a->value->id}));
    EXPECT_EQ(c->rebuilds, 1);

    // Without consumers the stored place waits for the next save.
    const ImVec2 loosely = nodeRect(loose).GetCenter();
    drag(loosely, loosely - ImVec2(100, 100));
    EXPECT_EQ(loose->editorPosition.x, 900.0f);
    EXPECT_EQ(nodeOrigin(loose).x, 800.0f);
}

TEST_F(NodeEditorWindowTest, DoubleClickCollapsesAndChildrenComeBackInPlace)
{
    EditorTestComponent* parent = project.add("Parent", 100, 100);
    EditorTestComponent* child = project.add("Child", 300, 320);
    child->parentId = parent->id;
    child->single->connections = {parent->value->id};
    frame();
    // The child's widget place is moved off its stored (300, 320), to see which one survives the
    // collapse.
    NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(child->id)).origin = ImVec2(310, 330);

    const ImVec2 at = nodeRect(parent).GetCenter();
    click(at);
    // A second click right after the first is read as a double click on the parent.
    ui.click(at.x, at.y, [this] { draw(); });
    ASSERT_TRUE(parent->collapsed);
    frame();
    frame();
    EXPECT_TRUE(drawn("[C][Primitive]"));
    EXPECT_FALSE(drawn("Child"));
    EXPECT_EQ(NodeGraphWidget::FindNode(child->id), -1);
    NodeGraphLayout* layout = NodeGraphWidget::GetCurrentLayout();
    // The parent's single input, fed from its hidden child, is drawn as a triangle.
    EXPECT_EQ(layout->pins.records[size_t(layout->pins.Find(parent->single->id))].shape, NodeGraphPinShape_Triangle);
    // A save while it is hidden stores its place, also when a new node has
    // taken the record it had.
    project.add("Third", 500, 500);
    frame();
    editor.PersistLayoutForGraph(CurrentProject);
    EXPECT_EQ(child->editorPosition.x, 310.0f);
    EXPECT_EQ(child->editorPosition.y, 330.0f);

    // Twenty frames, so the next two clicks are a new double click and not part of the last one.
    for (int i = 0; i < 20; ++i)
        frame();  // past the double-click time
    click(at);
    ui.click(at.x, at.y, [this] { draw(); });
    ASSERT_FALSE(parent->collapsed);
    frame();
    EXPECT_TRUE(drawn("[Primitive]"));
    EXPECT_TRUE(drawn("Child"));
    EXPECT_EQ(nodeOrigin(child).x, 310.0f);
    EXPECT_EQ(nodeOrigin(child).y, 330.0f);
}

TEST_F(NodeEditorWindowTest, SaveGraphLayoutWritesTheGraphAndTheTimeline)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    std::filesystem::create_directories(dir.path() + "projects/test");
    EditorTestComponent* a = project.add("A", 5, 5);
    frame();
    // The widget place differs from the stored (5, 5), so the save must take its position from the
    // widget.
    NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(a->id)).origin = ImVec2(123, 45);
    pressButton("SaveGraphLayout");
    EXPECT_EQ(a->editorPosition.x, 123.0f);
    nlohmann::json graph = nlohmann::json::parse(dir.read("projects/test/graph.json"));
    EXPECT_EQ(graph["components"][0]["visual"]["position"]["x"], 123.0);
    EXPECT_TRUE(nlohmann::json::parse(dir.read("projects/test/sequencer.json")).contains("global"));
}

// "SaveGraphLayout" saves what the Shader Editor holds without waiting for
// its countdown; a file it cannot write is named in the Event log and under
// the buttons, until a save writes everything again.
TEST_F(NodeEditorWindowTest, SaveGraphLayoutTakesPendingTextAndNamesWhatItCouldNotWrite)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    // A folder at the graph file's path makes its write fail with EISDIR.
    std::filesystem::create_directories(dir.path() + "projects/test/graph.json");  // a folder in the file's place
    EditorTestComponent* a = project.add("A", 5, 5);
    // The Shader Editor is assigned by the parameter's uuid, so gain is given one if it has none.
    if (a->gain.uuid == 0)
        a->gain.uuid = nextUniqueId();
    std::unique_ptr<ShaderEditorState> shaderEditor(ShaderEditorStateCreate());
    ShaderEditorState* const savedShaderEditor = shaderEditorState;
    shaderEditorState = shaderEditor.get();
    ShaderEditorAssign(shaderEditor.get(), a->id, a->gain.uuid, "old");
    // The typed text is not yet in the parameter. The save takes it without waiting for the
    // editor's countdown.
    shaderEditor->editor.SetText("typed");
    EventLog::Clear();
    frame();

    pressButton("SaveGraphLayout");
    EXPECT_EQ(a->gain.text, "typed");
    const std::string failure =
        "SaveGraphLayout: <" + dir.path() + "projects/test/graph.json> was not written: " + std::strerror(EISDIR);
    EXPECT_EQ(eventLog().text, failure + "\n");
    frame();
    EXPECT_TRUE(drawn(failure));
    // The graph's failure does not stop the timeline from being written.
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "projects/test/sequencer.json"));

    std::filesystem::remove(dir.path() + "projects/test/graph.json");
    // With the folder gone the save writes everything. The message leaves the window, but the
    // Event log keeps its one earlier line and gains none.
    pressButton("SaveGraphLayout");
    frame();
    EXPECT_FALSE(drawn(failure));
    EXPECT_EQ(eventLog().text, failure + "\n");
    EXPECT_TRUE(nlohmann::json::accept(dir.read("projects/test/graph.json")));
    shaderEditorState = savedShaderEditor;
}

TEST_F(NodeEditorWindowTest, TheSaveCallbackWritesTheProjectAndTheSharedGradients)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    std::filesystem::create_directories(dir.path() + "projects/test");
    std::filesystem::create_directories(dir.path() + "projects/global");
    // The global project is swapped for one under the test directory and put back right after the
    // save.
    Project* previousGlobal = GlobalProject;
    GlobalProject = CreateProject("global");
    EditorTestComponent* a = project.add("A", 5, 5);
    frame();
    NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(a->id)).origin = ImVec2(77, 88);

    // The callback persists the layout and writes the project's graph and resources, and the
    // global project's resources.
    save_project_callback();
    GlobalProject = previousGlobal;
    EXPECT_EQ(a->editorPosition.y, 88.0f);
    EXPECT_EQ(nlohmann::json::parse(dir.read("projects/test/graph.json"))["components"][0]["name"], "A");
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "projects/test/resources.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "projects/global/resources.json"));
}

}  // namespace
