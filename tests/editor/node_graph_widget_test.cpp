#include "editor/node_graph_widget.h"

#include "support/imgui_headless.h"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// ---- Geometry ----

TEST(NodeGraphGeometry, SegmentCountFollowsLength)
{
    struct Case {
        float length;
        int segments;
    };
    const Case cases[] = {{40.0f, 5}, {249.0f, 5}, {300.0f, 6}, {1000.0f, 20}};
    for (const Case& c : cases) {
        NodeGraphCurve curve =
            NodeGraphWidget::LinkCurve(ImVec2(10.0f, 20.0f), ImVec2(10.0f + c.length, 20.0f), NodeGraphPinKind_Output, 0.02f);
        EXPECT_EQ(curve.segments, c.segments) << c.length;
    }
}

TEST(NodeGraphGeometry, CurveRunsFromTheOutputSide)
{
    const ImVec2 input(300.0f, 50.0f);
    const ImVec2 output(100.0f, 50.0f);
    NodeGraphCurve fromInput = NodeGraphWidget::LinkCurve(input, output, NodeGraphPinKind_Input, 0.02f);
    EXPECT_EQ(fromInput.p0.x, output.x);
    EXPECT_EQ(fromInput.p3.x, input.x);
    // Control points pull a quarter of the length outwards from each end.
    EXPECT_FLOAT_EQ(fromInput.p1.x, output.x + 50.0f);
    EXPECT_FLOAT_EQ(fromInput.p2.x, input.x - 50.0f);
}

TEST(NodeGraphGeometry, ClosestPointIsOnTheSampledCurve)
{
    NodeGraphCurve curve =
        NodeGraphWidget::LinkCurve(ImVec2(0.0f, 0.0f), ImVec2(400.0f, 0.0f), NodeGraphPinKind_Output, 0.02f);
    struct Case {
        ImVec2 point;
        ImVec2 closest;
    };
    const Case cases[] = {
        {ImVec2(200.0f, 30.0f), ImVec2(200.0f, 0.0f)},
        {ImVec2(-50.0f, 5.0f), ImVec2(0.0f, 0.0f)},    // clamped to the first segment
        {ImVec2(470.0f, -9.0f), ImVec2(400.0f, 0.0f)}, // and to the last
    };
    for (const Case& c : cases) {
        ImVec2 closest = NodeGraphWidget::ClosestPointOnCurve(curve, c.point);
        EXPECT_NEAR(closest.x, c.closest.x, 1e-3f);
        EXPECT_NEAR(closest.y, c.closest.y, 1e-3f);
    }
}

TEST(NodeGraphGeometry, CurveAgainstRectangle)
{
    // An S-shaped link from (0, 0) to (400, 200).
    NodeGraphCurve curve =
        NodeGraphWidget::LinkCurve(ImVec2(0.0f, 0.0f), ImVec2(400.0f, 200.0f), NodeGraphPinKind_Output, 0.02f);
    const ImVec2 middle = NodeGraphWidget::CurvePoint(curve, 0.5f);
    ASSERT_EQ(curve.segments, 8);
    const ImVec2 next = NodeGraphWidget::CurvePoint(curve, 5.0f / 8.0f);
    struct Case {
        const char* what;
        ImRect box;
        bool touches;
    };
    const Case cases[] = {
        {"around a sample point", ImRect(middle - ImVec2(10, 10), middle + ImVec2(10, 10)), true},
        {"around the start pin", ImRect(ImVec2(-5, -5), ImVec2(5, 5)), true},
        {"inside the span, away from the curve", ImRect(ImVec2(300, 10), ImVec2(390, 60)), false},
        {"outside the span", ImRect(ImVec2(500, 0), ImVec2(600, 300)), false},
        {"crossing between samples only", ImRect(ImVec2(middle.x + 1, -50), ImVec2(next.x - 1, 300)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NodeGraphWidget::CurveTouchesRect(curve, c.box), c.touches) << c.what;
}

// ---- Pools ----

TEST(NodeGraphPool, FindOrCreateAndRecycle)
{
    NodeGraphPool<NodeGraphNode, int32_t> pool;
    EXPECT_EQ(pool.FindOrCreate(50), 0);
    EXPECT_EQ(pool.FindOrCreate(30), 1);
    EXPECT_EQ(pool.FindOrCreate(90), 2);
    EXPECT_EQ(pool.FindOrCreate(30), 1);
    EXPECT_EQ(pool.Find(90), 2);
    EXPECT_EQ(pool.Find(70), -1);
    // The map is in id order, whatever order the ids came in.
    using Map = std::vector<std::pair<int32_t, int>>;
    EXPECT_EQ(pool.idMap, (Map{{30, 1}, {50, 0}, {90, 2}}));
    pool.records[1].origin = ImVec2(42.0f, 43.0f);

    // Frame 1 used all three; frame 2 uses 50 and 90 only.
    std::vector<int32_t> freed;
    pool.Recycle([&](NodeGraphNode& node) { freed.push_back(node.id); });
    EXPECT_TRUE(freed.empty());
    pool.FindOrCreate(50);
    pool.FindOrCreate(90);
    pool.Recycle([&](NodeGraphNode& node) { freed.push_back(node.id); });
    EXPECT_EQ(freed, std::vector<int32_t>{30});
    EXPECT_EQ(pool.Find(30), -1);
    // A freed id keeps its place in the map, marked -1.
    EXPECT_EQ(pool.idMap, (Map{{30, -1}, {50, 0}, {90, 2}}));

    // A new id takes the freed slot with what its previous occupant left.
    EXPECT_EQ(pool.FindOrCreate(70), 1);
    EXPECT_EQ(pool.records[1].id, 70);
    EXPECT_EQ(pool.records[1].origin.x, 42.0f);
    EXPECT_EQ(pool.FindOrCreate(30), 3);
    EXPECT_EQ(pool.idMap, (Map{{30, 3}, {50, 0}, {70, 1}, {90, 2}}));
    // Slot 1 is free again next frame; 30 keeps its new slot.
    pool.Recycle([&](NodeGraphNode& node) { freed.push_back(node.id); });
    pool.FindOrCreate(30);
    pool.Recycle([&](NodeGraphNode& node) { freed.push_back(node.id); });
    EXPECT_EQ(pool.Find(30), 3);
    EXPECT_EQ(freed, (std::vector<int32_t>{30, 50, 90, 70}));

    // Three free slots are taken first, then the arrays grow.
    for (int32_t id = 100; id < 130; ++id)
        pool.FindOrCreate(id);
    EXPECT_EQ(pool.records.size(), 31u);
    EXPECT_EQ(pool.Find(100), 2);
    EXPECT_EQ(pool.Find(129), 30);
}

TEST(NodeGraphPool, LinkIdsUseAllSixtyFourBits)
{
    NodeGraphPool<NodeGraphLink, int64_t> pool;
    const int64_t a = (int64_t(70000) << 32) | 5;
    const int64_t b = (int64_t(5) << 32) | 70000;
    EXPECT_NE(pool.FindOrCreate(a), pool.FindOrCreate(b));
    EXPECT_EQ(pool.records[size_t(pool.Find(a))].id, a);
}

// ---- Interaction, with a headless UI ----

struct TestNode {
    int32_t id;
    const char* name;
    ImVec2 origin;
    int32_t input;
    int32_t output;
    bool declared = true;
};

struct TestLink {
    int64_t id;
    int32_t output;
    int32_t input;
};

class NodeGraphWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NodeGraphWidget::Init();
        NodeGraphWidget::SetLinkDetachModifier(&detach);
        nodes = {
            {1, "Node A", ImVec2(100, 100), 11, 12},
            {2, "Node B", ImVec2(400, 100), 21, 22},
            {3, "Node C", ImVec2(100, 400), 31, 32},
        };
        frame();
    }
    void TearDown() override { NodeGraphWidget::Init(); }

    void draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 720));
        ImGui::Begin("graph", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        NodeGraphWidget::BeginCanvas();
        for (const TestNode& n : nodes) {
            if (!n.declared)
                continue;
            if (NodeGraphWidget::FindNode(n.id) < 0)
                NodeGraphWidget::NodeAt(NodeGraphWidget::FindOrCreateNode(n.id)).origin = n.origin;
            NodeGraphWidget::BeginNodeBox(n.id);
            NodeGraphWidget::BeginHeader();
            ImGui::TextUnformatted(n.name);
            NodeGraphWidget::EndHeader();
            NodeGraphWidget::BeginPin(n.input, NodeGraphPinKind_Input, NodeGraphPinShape_Circle);
            ImGui::TextUnformatted("in");
            NodeGraphWidget::EndPin();
            NodeGraphWidget::BeginPin(n.output, NodeGraphPinKind_Output, NodeGraphPinShape_Circle);
            ImGui::TextUnformatted("out");
            NodeGraphWidget::EndPin();
            NodeGraphWidget::EndNodeBox();
        }
        for (const TestLink& link : links)
            NodeGraphWidget::SubmitLink(link.id, link.output, link.input);
        NodeGraphWidget::EndCanvas();
        events = NodeGraphWidget::Events();
        created = NodeGraphWidget::IsLinkCreated(&createdStart, &createdEnd);
        detached = NodeGraphWidget::IsLinkDetached(&detachedLink);
        ImGui::End();
    }
    void frame() { ui.frame([this] { draw(); }); }

    ImRect nodeRect(int32_t id) { return NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(id)).rect; }
    ImVec2 nodeOrigin(int32_t id) { return NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(id)).origin; }
    ImVec2 pinPosition(int32_t id)
    {
        NodeGraphLayout* layout = NodeGraphWidget::GetCurrentLayout();
        return layout->pins.records[size_t(layout->pins.Find(id))].position;
    }
    std::vector<int32_t> selected() { return NodeGraphWidget::SelectedNodes(); }
    // Vertices of the last frame in a selected or hovered link's colour.
    static int linkVertices()
    {
        const NodeGraphStyle& style = NodeGraphWidget::GetStyle();
        int count = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) {
            for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
                count += v.col == style.colours[NodeGraphColour_LinkSelected] ||
                         v.col == style.colours[NodeGraphColour_LinkHovered];
        }
        return count;
    }

    // As a hand does: the pointer rests over the target for a frame first.
    void click(ImVec2 at)
    {
        ui.mouseMove(at.x, at.y);
        frame();
        ui.click(at.x, at.y, [this] { draw(); });
    }

    // Press at `from`, move to `to`, release there.
    void drag(ImVec2 from, ImVec2 to, int button = 0)
    {
        ui.mouseMove(from.x, from.y);
        frame();
        ui.mouseDown(button);
        frame();
        ui.mouseMove(to.x, to.y);
        frame();
        ui.mouseUp(button);
        frame();
    }

    HeadlessImGui ui{1280.0f, 720.0f};
    std::vector<TestNode> nodes;
    std::vector<TestLink> links;
    bool detach = false;
    uint32_t events = 0;
    bool created = false;
    int32_t createdStart = 0;
    int32_t createdEnd = 0;
    bool detached = false;
    int64_t detachedLink = 0;
};

TEST_F(NodeGraphWidgetTest, BoxSelectionShiftClickAndGroupDrag)
{
    const ImRect b = nodeRect(2);
    drag(ImVec2(50, 50), ImVec2(b.Max.x + 20, b.Max.y + 20));
    EXPECT_EQ(selected(), (std::vector<int32_t>{1, 2}));

    ui.setModifiers(false, true);
    click(nodeRect(3).GetCenter());
    ui.setModifiers(false, false);
    EXPECT_EQ(selected(), (std::vector<int32_t>{1, 2, 3}));

    const ImVec2 before[] = {nodeOrigin(1), nodeOrigin(2), nodeOrigin(3)};
    const ImVec2 grab = nodeRect(1).GetCenter();
    drag(grab, grab + ImVec2(30, 20));
    EXPECT_EQ(selected(), (std::vector<int32_t>{1, 2, 3}));
    for (int32_t id = 1; id <= 3; ++id) {
        EXPECT_FLOAT_EQ(nodeOrigin(id).x, before[id - 1].x + 30.0f) << id;
        EXPECT_FLOAT_EQ(nodeOrigin(id).y, before[id - 1].y + 20.0f) << id;
    }

    // A click on empty canvas clears; a plain click on an unselected node selects it alone.
    click(ImVec2(900, 600));
    EXPECT_TRUE(selected().empty());
    click(nodeRect(1).GetCenter());
    click(nodeRect(2).GetCenter());
    EXPECT_EQ(selected(), std::vector<int32_t>{2});
}

TEST_F(NodeGraphWidgetTest, LinkDropsThatCreateNothing)
{
    links = {{(int64_t(12) << 32) | 21, 12, 21}};
    frame();
    struct Case {
        const char* what;
        int32_t from;
        int32_t to;  // 0: empty canvas
    };
    const Case cases[] = {
        {"a pin of the same node", 12, 11},
        {"a pin of the same kind", 12, 22},
        {"a pin already linked to the start", 12, 21},
        {"empty canvas", 12, 0},
        {"the start pin itself", 31, 31},
    };
    for (const Case& c : cases) {
        const ImVec2 target = c.to ? pinPosition(c.to) : ImVec2(700, 600);
        drag(pinPosition(c.from), target);
        EXPECT_TRUE(events & NodeGraphEvent_LinkDropped) << c.what;
        EXPECT_FALSE(created) << c.what;
    }

    drag(pinPosition(12), pinPosition(31));
    EXPECT_TRUE(created);
    EXPECT_FALSE(events & NodeGraphEvent_LinkDropped);
    EXPECT_EQ(createdStart, 12);
    EXPECT_EQ(createdEnd, 31);

    // A drag may start at an input as well.
    drag(pinPosition(31), pinPosition(22));
    EXPECT_TRUE(created);
    EXPECT_EQ(createdStart, 31);
    EXPECT_EQ(createdEnd, 22);
}

TEST_F(NodeGraphWidgetTest, CtrlClickDetachesALink)
{
    const int64_t linkId = (int64_t(12) << 32) | 21;
    links = {{linkId, 12, 21}};
    frame();
    // Near the input end: the drag then starts from the output.
    NodeGraphCurve curve = NodeGraphWidget::LinkCurve(pinPosition(12), pinPosition(21), NodeGraphPinKind_Output, 0.02f);
    const ImVec2 onLink = NodeGraphWidget::CurvePoint(curve, 0.75f);

    // Without the modifier a click selects the link.
    click(onLink);
    EXPECT_FALSE(detached);
    EXPECT_EQ(NodeGraphWidget::GetCurrentLayout()->selectedLinks, std::vector<int64_t>{linkId});
    EXPECT_GT(linkVertices(), 0);

    detach = true;
    ui.mouseMove(onLink.x, onLink.y);
    ui.mouseDown(0);
    frame();
    EXPECT_TRUE(detached);
    EXPECT_EQ(linkVertices(), 0) << "the detached link is not drawn in that frame";
    EXPECT_EQ(detachedLink, linkId);
    NodeGraphLayout* layout = NodeGraphWidget::GetCurrentLayout();
    EXPECT_EQ(layout->interaction, NodeGraphInteraction_DragLink);
    EXPECT_EQ(layout->pins.records[size_t(layout->startPin)].id, 12);
    detach = false;
    // The caller removes the link; released over empty canvas only "dropped" is raised.
    links.clear();
    ui.mouseMove(700, 600);
    frame();
    ui.mouseUp(0);
    frame();
    EXPECT_EQ(events, uint32_t(NodeGraphEvent_LinkDropped));
    EXPECT_FALSE(created);
}

// The x of every vertical grid line of the last frame, from the canvas's left
// edge: the middles of the groups of grid coloured vertices that end a line
// at the canvas's bottom.
std::vector<float> gridColumns()
{
    ImGuiWindow* canvas = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string(window->Name).rfind("graph/scrolling_region", 0) == 0)
            canvas = window;
    }
    if (!canvas)
        return {};
    const ImVec2 origin = canvas->DC.CursorStartPos;
    // A line's pixel centre is half a pixel in.
    const float bottom = canvas->Pos.y + canvas->Size.y + 0.5f;
    const ImU32 colour = NodeGraphWidget::GetStyle().colours[NodeGraphColour_GridLine];
    std::vector<float> xs;
    for (const ImDrawVert& v : canvas->DrawList->VtxBuffer) {
        if (v.col == colour && std::fabs(v.pos.y - bottom) < 0.25f)
            xs.push_back(v.pos.x - origin.x - 0.5f);
    }
    std::sort(xs.begin(), xs.end());
    std::vector<float> columns;
    size_t first = 0;
    for (size_t i = 1; i <= xs.size(); ++i) {
        if (i == xs.size() || xs[i] - xs[i - 1] > 4.0f) {
            float sum = 0.0f;
            for (size_t j = first; j < i; ++j)
                sum += xs[j];
            columns.push_back(sum / float(i - first));
            first = i;
        }
    }
    return columns;
}

TEST_F(NodeGraphWidgetTest, MiddleDragPansEveryNodeAndTheGrid)
{
    // Grid lines every 32 units from `offset`.
    auto expectColumnsFrom = [](float offset) {
        const std::vector<float> columns = gridColumns();
        ASSERT_GE(columns.size(), 30u);
        EXPECT_NEAR(columns.front(), offset, 0.01f) << "the first line";
        for (float x : columns)
            EXPECT_NEAR(std::remainder(x - offset, 32.0f), 0.0f, 0.01f) << x << " from " << offset;
    };
    expectColumnsFrom(0.0f);
    const float before = nodeRect(1).Min.x;
    drag(ImVec2(600, 500), ImVec2(700, 500), 2);
    frame();
    EXPECT_FLOAT_EQ(NodeGraphWidget::GetCurrentLayout()->panning.x, 100.0f);
    EXPECT_FLOAT_EQ(nodeRect(1).Min.x, before + 100.0f);
    EXPECT_FLOAT_EQ(nodeOrigin(1).x, 100.0f);
    expectColumnsFrom(4.0f);  // 100 modulo 32
}

TEST_F(NodeGraphWidgetTest, UndeclaredNodeIsForgottenAndLeavesTheSelection)
{
    click(nodeRect(1).GetCenter());
    ASSERT_EQ(selected(), std::vector<int32_t>{1});

    nodes[0].declared = false;
    frame();
    frame();
    EXPECT_EQ(NodeGraphWidget::FindNode(1), -1);
    // Its freed slot may now hold another node: the selection must not point there.
    EXPECT_TRUE(selected().empty());
    nodes.push_back({4, "Node D", ImVec2(600, 400), 41, 42});
    frame();
    EXPECT_TRUE(selected().empty());
}

// A press on a node lying over a link goes to the node: the node is selected
// and dragged, the link is not selected.
TEST_F(NodeGraphWidgetTest, APressOnANodeOverALinkGoesToTheNode)
{
    links = {{(int64_t(12) << 32) | 21, 12, 21}};
    frame();
    // Node C moved onto the middle of the link from A to B.
    const ImVec2 middle = (pinPosition(12) + pinPosition(21)) * 0.5f;
    const ImRect c = nodeRect(3);
    NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(3)).origin += middle - c.GetCenter();
    frame();
    frame();
    ASSERT_TRUE(nodeRect(3).Contains(middle));

    const ImVec2 before = nodeOrigin(3);
    drag(middle, middle + ImVec2(0, 40));
    EXPECT_EQ(selected(), std::vector<int32_t>{3});
    EXPECT_TRUE(NodeGraphWidget::GetCurrentLayout()->selectedLinks.empty());
    EXPECT_FLOAT_EQ(nodeOrigin(3).y, before.y + 40.0f);
}

// A link is drawn only between pins declared in the frame: one to a hidden
// node gets no record and makes no record for the hidden pin. A link dragged
// from a pin whose node goes away before the release creates nothing.
TEST_F(NodeGraphWidgetTest, LinksKeepToThePinsOfTheFrame)
{
    NodeGraphLayout* layout = NodeGraphWidget::GetCurrentLayout();
    const int64_t toHidden = (int64_t(12) << 32) | 31;
    links = {{toHidden, 12, 31}};
    nodes[2].declared = false;
    frame();
    frame();
    EXPECT_EQ(layout->links.Find(toHidden), -1);
    EXPECT_EQ(layout->pins.Find(31), -1);
    int drawn = 0;
    const ImU32 linkColour = NodeGraphWidget::GetStyle().colours[NodeGraphColour_Link];
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
            drawn += v.col == linkColour;
    }
    EXPECT_EQ(drawn, 0);

    links.clear();
    const ImVec2 start = pinPosition(12);
    const ImVec2 end = pinPosition(21);
    ui.mouseMove(start.x, start.y);
    frame();
    ui.mouseDown(0);
    frame();
    ASSERT_EQ(layout->interaction, NodeGraphInteraction_DragLink);
    nodes[0].declared = false;  // node A, the drag's start, is deleted
    ui.mouseMove(end.x, end.y);
    frame();
    frame();
    ui.mouseUp(0);
    frame();
    EXPECT_FALSE(created);
    EXPECT_EQ(layout->interaction, NodeGraphInteraction_None);
}

// The pointer's movement up to a press does not move the node it presses,
// nor the canvas: only what it moves while held does.
TEST_F(NodeGraphWidgetTest, TheMovementBeforeAPressMovesNoNode)
{
    ui.mouseMove(900, 600);
    frame();
    const ImVec2 grab = nodeRect(1).GetCenter();
    const ImVec2 before = nodeOrigin(1);
    // Moved and pressed within one frame, as a slow frame reads them.
    ui.mouseMove(grab.x, grab.y);
    ui.mouseDown(0);
    frame();
    EXPECT_EQ(selected(), std::vector<int32_t>{1});
    EXPECT_FLOAT_EQ(nodeOrigin(1).x, before.x);
    EXPECT_FLOAT_EQ(nodeOrigin(1).y, before.y);
    ui.mouseMove(grab.x + 15.0f, grab.y);
    frame();
    ui.mouseUp(0);
    frame();
    EXPECT_FLOAT_EQ(nodeOrigin(1).x, before.x + 15.0f);
    EXPECT_FLOAT_EQ(nodeOrigin(1).y, before.y);

    ui.mouseMove(900, 600);
    frame();
    ui.mouseMove(950, 620);
    ui.mouseDown(2);
    frame();
    EXPECT_EQ(NodeGraphWidget::GetCurrentLayout()->interaction, NodeGraphInteraction_Pan);
    EXPECT_FLOAT_EQ(NodeGraphWidget::GetCurrentLayout()->panning.x, 0.0f);
    ui.mouseMove(970, 620);
    frame();
    ui.mouseUp(2);
    frame();
    EXPECT_FLOAT_EQ(NodeGraphWidget::GetCurrentLayout()->panning.x, 20.0f);
    EXPECT_FLOAT_EQ(NodeGraphWidget::GetCurrentLayout()->panning.y, 0.0f);
}

}  // namespace
