/*
 * Draws a node graph inside an ImGui child window and turns mouse gestures into selection, node
 * dragging, panning, box selection and link events that the caller polls after the frame. All
 * calls share one process-wide WidgetState that holds the style, this frame's hover and press
 * results, and a pointer to the current NodeGraphLayout, whose node, pin and link records are
 * looked up by id from frame to frame. A frame runs BeginCanvas, then for each node BeginNodeBox,
 * an optional BeginHeader/EndHeader, its BeginPin/EndPin pairs and EndNodeBox, then SubmitLink for
 * links whose pins were declared, then EndCanvas, and then the event queries. Nodes are painted as
 * each one closes and links only in EndCanvas, so a link gives up hover to any node or pin under
 * the mouse. The interaction state machine in updateInteraction runs last.
 */
#include "editor/node_graph_widget.h"

#include <cmath>
#include <memory>

namespace {

// One saved colour slot value; PopColour restores these in the reverse order they were pushed.
struct ColourOverride {
    int32_t slot;
    ImU32 previous;
};

// The fields from currentNode to mouseInCanvas hold per-frame results: BeginCanvas resets or
// resamples them, and the event queries read them until the next BeginCanvas.
struct WidgetState {
    std::unique_ptr<NodeGraphLayout> defaultLayout;
    // Never null, because SetCurrentLayout and DestroyLayout both fall back to defaultLayout.
    NodeGraphLayout* layout = nullptr;
    NodeGraphStyle style;
    std::vector<ColourOverride> colourStack;
    // Points at a flag the caller owns. When the flag is set at the moment a link is pressed, the
    // link is detached instead of selected.
    const bool* detachModifier = nullptr;

    ImVec2 canvasOrigin;
    ImRect canvasRect;
    ImDrawList* drawList = nullptr;

    // Record slots, not ids, of the node and pin being declared between their Begin and End calls;
    // -1 outside them.
    int currentNode = -1;
    int currentPin = -1;
    int hoveredNode = -1;
    int hoveredLink = -1;
    int hoveredPin = -1;
    // Slot of the link detached this frame. That link is not drawn, and IsLinkDetached reports it.
    int detachedLink = -1;
    // Slot of the topmost node under the mouse, taken from the previous frame's paint order.
    int topNode = -1;
    // NodeGraphEvent bits raised this frame.
    uint32_t events = 0;

    // Sampled once in BeginCanvas, so every part of the frame sees the same button edges.
    bool leftPressed = false;
    bool leftReleased = false;
    bool middlePressed = false;
    bool leftDown = false;
    bool middleDown = false;
    bool mouseInCanvas = false;
};

// Created on first use with the dark colours and a default layout, and never freed, so it stays
// valid for every later call.
WidgetState& state()
{
    static WidgetState* s = [] {
        auto* created = new WidgetState;
        NodeGraphWidget::StyleColoursDark(created->style);
        created->defaultLayout = std::make_unique<NodeGraphLayout>();
        created->layout = created->defaultLayout.get();
        return created;
    }();
    return *s;
}

NodeGraphLayout& layout()
{
    return *state().layout;
}

ImU32 packed(int r, int g, int b, int a)
{
    return IM_COL32(r, g, b, a);
}

float distanceSquared(ImVec2 a, ImVec2 b)
{
    float dx = a.x - b.x;
    float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Orders the corners so that a box dragged up or to the left still has Min below Max.
ImRect normalised(const ImRect& box)
{
    return ImRect(ImMin(box.Min, box.Max), ImMax(box.Min, box.Max));
}

// Edges that only touch do not count: two rects that meet at x = 10 give false.
bool overlapsStrictly(const ImRect& a, const ImRect& b)
{
    return a.Min.x < b.Max.x && a.Max.x > b.Min.x && a.Min.y < b.Max.y && a.Max.y > b.Min.y;
}

// A cubic Bézier lies inside the convex hull of its control points, so this box holds the whole
// curve and serves as a cheap hover and visibility test.
ImRect controlBounds(const NodeGraphCurve& curve)
{
    ImRect bounds(curve.p0, curve.p0);
    bounds.Add(curve.p1);
    bounds.Add(curve.p2);
    bounds.Add(curve.p3);
    return bounds;
}

// Ids whose records are gone (Find gives a negative slot) are only dropped from the list.
void clearNodeSelection(NodeGraphLayout& l)
{
    for (int32_t id : l.selectedNodes) {
        int slot = l.nodes.Find(id);
        if (slot >= 0)
            l.nodes.records[size_t(slot)].selected = false;
    }
    l.selectedNodes.clear();
}

void clearLinkSelection(NodeGraphLayout& l)
{
    for (int64_t id : l.selectedLinks) {
        int slot = l.links.Find(id);
        if (slot >= 0)
            l.links.records[size_t(slot)].selected = false;
    }
    l.selectedLinks.clear();
}

// The selected flag guards the list, so selectedNodes holds each id once, in the order the nodes
// were selected.
void selectNode(NodeGraphLayout& l, int slot)
{
    NodeGraphNode& node = l.nodes.records[size_t(slot)];
    if (node.selected)
        return;
    node.selected = true;
    l.selectedNodes.push_back(node.id);
}

void selectLink(NodeGraphLayout& l, int slot)
{
    NodeGraphLink& link = l.links.records[size_t(slot)];
    if (link.selected)
        return;
    link.selected = true;
    l.selectedLinks.push_back(link.id);
}

// Passes the start pin's kind, so LinkCurve orients the curve from output to input whichever way
// round the link was submitted.
NodeGraphCurve linkCurveOf(const NodeGraphLayout& l, const NodeGraphLink& link)
{
    const NodeGraphPin& start = l.pins.records[size_t(link.startPin)];
    const NodeGraphPin& end = l.pins.records[size_t(link.endPin)];
    return NodeGraphWidget::LinkCurve(start.position, end.position, start.kind, state().style.linkSegmentsPerLength);
}

// ---- Painting ----

void paintNode(int slot)
{
    // Runs from EndNodeBox after the node's content and pins were declared. It registers the
    // node's hit button, records the paint order, paints the background and pins, sets the pin
    // positions, and starts a link drag or a node drag on a press.
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    NodeGraphNode& node = l.nodes.records[size_t(slot)];
    const NodeGraphStyle& style = s.style;
    ImDrawList* drawList = s.drawList;
    const ImVec2 mouse = ImGui::GetIO().MousePos;

    ImGui::PushID(node.id);
    // The button covers the whole node, at least 1x1 because ImGui rejects a zero size. This makes
    // the node a hovered item, so EndCanvas does not start panning or box select over it.
    ImGui::SetCursorScreenPos(node.rect.Min);
    ImGui::InvisibleButton("node", ImMax(node.rect.GetSize(), ImVec2(1.0f, 1.0f)));
    // Overlapping buttons would all answer the first one's hover: the node
    // drawn on top takes it.
    const bool hovered = slot == s.topNode && s.mouseInCanvas && node.rect.Contains(mouse) &&
                         ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    ImGui::PopID();
    // The next BeginCanvas scans this list backwards to find topNode.
    l.paintOrder.push_back(slot);

    ImU32 fill = node.fill;
    ImU32 header = node.header;
    // Selected takes precedence over hovered.
    if (node.selected) {
        fill = node.fillSelected;
        header = node.headerSelected;
    } else if (hovered) {
        fill = node.fillHovered;
        header = node.headerHovered;
    }

    // Nothing of a node outside the canvas would be seen.
    const bool visible = overlapsStrictly(node.rect, s.canvasRect);
    if (visible) {
        drawList->AddRectFilled(node.rect.Min, node.rect.Max, fill, node.cornerRounding, ImDrawFlags_RoundCornersAll);
        if (node.headerContentRect.GetHeight() > 0.0f) {
            // The header band starts one padding above and to the left of the header content and
            // spans the node's full width. Only its top corners are rounded, so it fits the node's
            // rounded top.
            ImVec2 headerMin(node.headerContentRect.Min.x - node.paddingX, node.headerContentRect.Min.y - node.paddingY);
            ImVec2 headerMax(headerMin.x + node.rect.GetWidth(), node.headerContentRect.Max.y + node.paddingY);
            drawList->AddRectFilled(headerMin, headerMax, header, node.cornerRounding, ImDrawFlags_RoundCornersTop);
        }
        if (style.flags & NodeGraphStyleFlags_NodeBorder)
            drawList->AddRect(node.rect.Min, node.rect.Max, node.border, node.cornerRounding,
                              ImDrawFlags_RoundCornersAll, 1.0f);
    }

    const float hoverRadiusSquared = style.pinHoverRadius * style.pinHoverRadius;
    for (int pinSlot : node.pinSlots) {
        NodeGraphPin& pin = l.pins.records[size_t(pinSlot)];
        // Input pins sit pinOffset to the left of the node and output pins pinOffset to the right.
        // With rect.Min.x 310 and offset 4, an input pin's x is 306.
        pin.position.x = pin.kind == NodeGraphPinKind_Input ? node.rect.Min.x - style.pinOffset
                                                            : node.rect.Max.x + style.pinOffset;
        pin.position.y = 0.5f * (pin.itemRect.Min.y + pin.itemRect.Max.y);
        ImU32 colour = pin.colour;
        // A press within pinHoverRadius starts a link drag whatever the current interaction is.
        // Pins are tested before the node, so the node-drag check below then sees DragLink and
        // does not start.
        if (s.mouseInCanvas && distanceSquared(mouse, pin.position) < hoverRadiusSquared) {
            s.hoveredPin = pinSlot;
            colour = pin.hoveredColour;
            if (s.leftPressed) {
                l.interaction = NodeGraphInteraction_DragLink;
                l.startPin = pinSlot;
                l.endPin = -1;
                l.detaching = false;
                s.events |= NodeGraphEvent_LinkStarted;
            }
        }
        // Pin positions are updated even for nodes off the canvas, so links to those nodes still
        // end in the right place.
        if (visible)
            NodeGraphWidget::PaintPinShape(drawList, pin.position, pin, colour);
    }

    if (hovered) {
        s.hoveredNode = slot;
        if (s.leftPressed && l.interaction == NodeGraphInteraction_None) {
            l.interaction = NodeGraphInteraction_DragNodes;
            // Pressing an unselected node selects only that node, unless Shift is held, which adds
            // it instead. Pressing a node that is already selected keeps the selection, so the
            // whole group drags.
            if (!node.selected) {
                if (!ImGui::GetIO().KeyShift) {
                    clearNodeSelection(l);
                    clearLinkSelection(l);
                }
                selectNode(l, slot);
            }
        }
    }
}

// Called from paintLinks on a press over a link when no node or pin is under the mouse. A link
// drag that is already under way keeps precedence.
void clickLink(int slot)
{
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    if (l.interaction == NodeGraphInteraction_DragLink)
        return;
    NodeGraphLink& link = l.links.records[size_t(slot)];
    if (s.detachModifier && *s.detachModifier) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        const ImVec2 startPosition = l.pins.records[size_t(link.startPin)].position;
        const ImVec2 endPosition = l.pins.records[size_t(link.endPin)].position;
        // The user holds the near end; the drag starts from the far one.
        bool startIsFar = distanceSquared(mouse, startPosition) > distanceSquared(mouse, endPosition);
        l.interaction = NodeGraphInteraction_DragLink;
        // With the mouse 10 px from the end pin and 190 px from the start pin, startIsFar is true.
        // The drag then starts at the start pin, and the end follows the mouse.
        l.startPin = startIsFar ? link.startPin : link.endPin;
        l.endPin = -1;
        l.detaching = true;
        // The link stays in the layout; the caller learns of the detach through IsLinkDetached.
        s.detachedLink = slot;
        return;
    }
    // A plain click selects only this link and clears the node selection. LinkClicked lasts until
    // the button is released.
    l.interaction = NodeGraphInteraction_LinkClicked;
    clearNodeSelection(l);
    clearLinkSelection(l);
    selectLink(l, slot);
}

// Runs in EndCanvas after every node, so hoveredNode and hoveredPin are final here. Draws each
// in-use link whose pins are set and tests it for hover.
void paintLinks()
{
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    const NodeGraphStyle& style = s.style;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Links lie behind the nodes and pins a press is meant for.
    const bool mayHover = s.mouseInCanvas && s.hoveredNode < 0 && s.hoveredPin < 0;
    const float hoverSquared = style.linkHoverDistance * style.linkHoverDistance;
    // The canvas grown by the line thickness, so the stroke of a link lying just outside the
    // canvas is still drawn.
    const ImRect visibleArea(s.canvasRect.Min - ImVec2(style.linkThickness, style.linkThickness),
                             s.canvasRect.Max + ImVec2(style.linkThickness, style.linkThickness));

    for (size_t slot = 0; slot < l.links.records.size(); ++slot) {
        if (!l.links.inUse[slot])
            continue;
        NodeGraphLink& link = l.links.records[slot];
        if (link.startPin < 0 || link.endPin < 0)
            continue;
        NodeGraphCurve curve = linkCurveOf(l, link);
        ImRect bounds = controlBounds(curve);
        bool hovered = false;
        if (mayHover) {
            // The bounds test rejects distant links cheaply before the sampled closest-point
            // search runs.
            ImRect grown = bounds;
            grown.Expand(style.linkHoverDistance);
            if (grown.Contains(mouse) &&
                distanceSquared(NodeGraphWidget::ClosestPointOnCurve(curve, mouse), mouse) < hoverSquared) {
                hovered = true;
                // When links overlap, each one under the mouse is tested in slot order, and
                // hoveredLink ends as the last of them.
                s.hoveredLink = int(slot);
                if (s.leftPressed)
                    clickLink(int(slot));
            }
        }
        // A detached link is left undrawn this frame; the drag preview in updateInteraction takes
        // its place.
        if (s.detachedLink == int(slot) || !overlapsStrictly(bounds, visibleArea))
            continue;
        ImU32 colour = link.selected ? link.selectedColour : hovered ? link.hoveredColour : link.colour;
        s.drawList->AddBezierCubic(curve.p0, curve.p1, curve.p2, curve.p3, colour, style.linkThickness,
                                   curve.segments);
    }
}

// Either direction counts, so a drag from an input back to an output it already joins finds no
// candidate.
bool pinsLinked(const NodeGraphLayout& l, int a, int b)
{
    for (size_t slot = 0; slot < l.links.records.size(); ++slot) {
        if (!l.links.inUse[slot])
            continue;
        const NodeGraphLink& link = l.links.records[slot];
        if ((link.startPin == a && link.endPin == b) || (link.startPin == b && link.endPin == a))
            return true;
    }
    return false;
}

// Rebuilds both selections from scratch on every frame of the drag, so shrinking the box deselects
// whatever left it. Nodes count when their rect strictly overlaps the box; links count when
// CurveTouchesRect says so.
void boxSelect()
{
    NodeGraphLayout& l = layout();
    const ImRect box = normalised(l.box);
    clearNodeSelection(l);
    for (size_t slot = 0; slot < l.nodes.records.size(); ++slot) {
        if (l.nodes.inUse[slot] && overlapsStrictly(l.nodes.records[slot].rect, box))
            selectNode(l, int(slot));
    }
    clearLinkSelection(l);
    for (size_t slot = 0; slot < l.links.records.size(); ++slot) {
        if (!l.links.inUse[slot])
            continue;
        const NodeGraphLink& link = l.links.records[slot];
        if (link.startPin >= 0 && link.endPin >= 0 && NodeGraphWidget::CurveTouchesRect(linkCurveOf(l, link), box))
            selectLink(l, int(slot));
    }
}

// Advances the layout's interaction after this frame's hover and press handling. Drags check only
// the button state, not mouseInCanvas, so they keep running when the mouse leaves the canvas.
void updateInteraction()
{
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    const ImGuiIO& io = ImGui::GetIO();
    switch (l.interaction) {
    case NodeGraphInteraction_DragNodes:
        // The press frame's own movement happened before the grab.
        if (s.leftDown && !s.leftPressed) {
            for (int32_t id : l.selectedNodes) {
                int slot = l.nodes.Find(id);
                // The moved origin takes effect next frame, since this frame's nodes were already
                // placed. A selected node whose draggable is false stays put.
                if (slot >= 0 && l.nodes.records[size_t(slot)].draggable)
                    l.nodes.records[size_t(slot)].origin += io.MouseDelta;
            }
        }
        if (s.leftReleased)
            l.interaction = NodeGraphInteraction_None;
        break;
    case NodeGraphInteraction_LinkClicked:
        if (s.leftReleased)
            l.interaction = NodeGraphInteraction_None;
        break;
    case NodeGraphInteraction_DragLink: {
        // BeginCanvas sets startPin to -1 when its pin record is recycled.
        if (l.startPin < 0) {
            l.interaction = NodeGraphInteraction_None;
            break;
        }
        const NodeGraphPin& start = l.pins.records[size_t(l.startPin)];
        int candidate = -1;
        if (s.hoveredPin >= 0 && s.hoveredPin != l.startPin) {
            const NodeGraphPin& pin = l.pins.records[size_t(s.hoveredPin)];
            // A candidate must be on another node, of the opposite kind, and not already linked to
            // the start pin. Otherwise the preview follows the mouse, and a release only drops the
            // link.
            if (pin.nodeSlot != start.nodeSlot && pin.kind != start.kind && !pinsLinked(l, l.startPin, s.hoveredPin))
                candidate = s.hoveredPin;
        }
        ImVec2 end = candidate >= 0 ? l.pins.records[size_t(candidate)].position : io.MousePos;
        NodeGraphCurve curve = NodeGraphWidget::LinkCurve(start.position, end, start.kind, s.style.linkSegmentsPerLength);
        // Drawn after the nodes and links, so the preview lies on top of them.
        s.drawList->AddBezierCubic(curve.p0, curve.p1, curve.p2, curve.p3, s.style.colours[NodeGraphColour_Link],
                                   s.style.linkThickness, curve.segments);
        if (s.leftReleased) {
            // On release, startPin and endPin stay set so that IsLinkCreated can resolve them to
            // ids.
            if (candidate >= 0) {
                l.endPin = candidate;
                s.events |= NodeGraphEvent_LinkCreated;
            } else {
                s.events |= NodeGraphEvent_LinkDropped;
            }
            l.interaction = NodeGraphInteraction_None;
        }
        break;
    }
    case NodeGraphInteraction_Pan:
        // While the middle button is held, the view moves by the mouse delta, skipping the press
        // frame as node drags do. BeginNodeBox adds panning to every node's position.
        if (!s.middleDown)
            l.interaction = NodeGraphInteraction_None;
        else if (!s.middlePressed)
            l.panning += io.MouseDelta;
        break;
    case NodeGraphInteraction_BoxSelect: {
        // Min stays at the press point, and Max follows the mouse.
        l.box.Max = io.MousePos;
        boxSelect();
        ImRect box = normalised(l.box);
        s.drawList->AddRectFilled(box.Min, box.Max, s.style.colours[NodeGraphColour_BoxSelector]);
        s.drawList->AddRect(box.Min, box.Max, s.style.colours[NodeGraphColour_BoxSelectorOutline], 0.0f, 0, 1.0f);
        if (s.leftReleased)
            l.interaction = NodeGraphInteraction_None;
        break;
    }
    case NodeGraphInteraction_None:
        break;
    }
}

}  // namespace

namespace NodeGraphWidget {

// ---- Process-wide state ----

void Init()
{
    // Replaces the default layout with an empty one and makes it current, freeing the old default.
    // It also resets the style, the colour overrides and the detach modifier.
    WidgetState& s = state();
    s.style = NodeGraphStyle();
    StyleColoursDark(s.style);
    s.colourStack.clear();
    s.defaultLayout = std::make_unique<NodeGraphLayout>();
    s.layout = s.defaultLayout.get();
    s.detachModifier = nullptr;
    s.canvasRect = ImRect();
}

ImVec2 CanvasSize()
{
    return state().canvasRect.GetSize();
}

NodeGraphStyle& GetStyle()
{
    return state().style;
}

void StyleColoursDark(NodeGraphStyle& style)
{
    // Arguments are red, green, blue and alpha. The hovered and selected node fills share one
    // value, as do the hovered and selected headers.
    ImU32* c = style.colours;
    c[NodeGraphColour_NodeFill] = packed(50, 50, 50, 255);
    c[NodeGraphColour_NodeFillHovered] = packed(75, 75, 75, 255);
    c[NodeGraphColour_NodeFillSelected] = packed(75, 75, 75, 255);
    c[NodeGraphColour_NodeBorder] = packed(100, 100, 100, 255);
    c[NodeGraphColour_Header] = packed(41, 74, 122, 255);
    c[NodeGraphColour_HeaderHovered] = packed(66, 150, 250, 255);
    c[NodeGraphColour_HeaderSelected] = packed(66, 150, 250, 255);
    c[NodeGraphColour_Link] = packed(61, 133, 224, 200);
    c[NodeGraphColour_LinkHovered] = packed(66, 150, 250, 255);
    c[NodeGraphColour_LinkSelected] = packed(66, 150, 250, 255);
    c[NodeGraphColour_Pin] = packed(53, 150, 250, 180);
    c[NodeGraphColour_PinHovered] = packed(53, 150, 250, 255);
    c[NodeGraphColour_BoxSelector] = packed(61, 133, 224, 30);
    c[NodeGraphColour_BoxSelectorOutline] = packed(61, 133, 224, 150);
    c[NodeGraphColour_CanvasBackground] = packed(40, 40, 50, 200);
    c[NodeGraphColour_GridLine] = packed(200, 200, 200, 40);
}

void SetLinkDetachModifier(const bool* modifier)
{
    // The pointer is kept rather than the value, so the flag is read again at each press on a
    // link.
    state().detachModifier = modifier;
}

NodeGraphLayout* CreateLayout()
{
    // The caller owns the result and frees it through DestroyLayout, which NodeGraphLayoutDeleter
    // calls.
    return new NodeGraphLayout;
}

void DestroyLayout(NodeGraphLayout* destroyed)
{
    // If the layout being destroyed is current, the default takes its place first, so layout()
    // never refers to freed memory.
    WidgetState& s = state();
    if (s.layout == destroyed)
        s.layout = s.defaultLayout.get();
    delete destroyed;
}

void SetCurrentLayout(NodeGraphLayout* current)
{
    WidgetState& s = state();
    // Null selects the default layout.
    s.layout = current ? current : s.defaultLayout.get();
}

NodeGraphLayout* GetCurrentLayout()
{
    return state().layout;
}

// ---- Records ----

int FindOrCreateNode(int32_t id)
{
    return layout().nodes.FindOrCreate(id);
}

int FindOrCreatePin(int32_t id)
{
    return layout().pins.FindOrCreate(id);
}

int FindOrCreateLink(int64_t id)
{
    return layout().links.FindOrCreate(id);
}

int FindNode(int32_t id)
{
    return layout().nodes.Find(id);
}

NodeGraphNode& NodeAt(int slot)
{
    // Indexes without a check, so slot must be a non-negative value from FindNode or
    // FindOrCreateNode.
    return layout().nodes.records[size_t(slot)];
}

void AddToNodeSelection(int32_t nodeId)
{
    // Creates the record when the id is new, so a selection can be set before the node is first
    // drawn. Selecting the same node twice has no further effect.
    NodeGraphLayout& l = layout();
    selectNode(l, l.nodes.FindOrCreate(nodeId));
}

// ---- Canvas ----

void BeginCanvas()
{
    // Every later call of the frame depends on the state set here: the per-frame results are
    // reset, the mouse is sampled, the canvas child window is opened and the grid is drawn.
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    s.events = 0;
    s.currentNode = -1;
    s.currentPin = -1;
    s.hoveredNode = -1;
    s.hoveredLink = -1;
    s.hoveredPin = -1;
    s.detachedLink = -1;
    s.topNode = -1;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Scanning the paint order in reverse puts the node painted last, which lies on top, first.
    // The rects come from the previous frame, which is also when the hit buttons were laid out.
    for (auto it = l.paintOrder.rbegin(); it != l.paintOrder.rend(); ++it) {
        if (size_t(*it) < l.nodes.records.size() && l.nodes.records[size_t(*it)].rect.Contains(mouse)) {
            s.topNode = *it;
            break;
        }
    }
    l.paintOrder.clear();

    s.leftPressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    s.leftReleased = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    s.middlePressed = ImGui::IsMouseClicked(ImGuiMouseButton_Middle);
    s.leftDown = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    s.middleDown = ImGui::IsMouseDown(ImGuiMouseButton_Middle);

    // A node or link record passed to the callback loses its selection, so it drops out of
    // SelectedNodes and selectedLinks.
    l.nodes.Recycle([&l](NodeGraphNode& node) {
        if (node.selected) {
            node.selected = false;
            std::erase(l.selectedNodes, node.id);
        }
    });
    l.pins.Recycle([&l](NodeGraphPin& pin) {
        // A dragged link whose pin vanished (its node was deleted) ends.
        if (l.startPin >= 0 && &pin == &l.pins.records[size_t(l.startPin)])
            l.startPin = -1;
        if (l.endPin >= 0 && &pin == &l.pins.records[size_t(l.endPin)])
            l.endPin = -1;
    });
    l.links.Recycle([&l](NodeGraphLink& link) {
        if (link.selected) {
            link.selected = false;
            std::erase(l.selectedLinks, link.id);
        }
    });
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1.0f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, s.style.colours[NodeGraphColour_CanvasBackground]);
    // Mouse scrolling is disabled; the view moves only through the layout's panning offset.
    ImGui::BeginChild("scrolling_region", ImVec2(0.0f, 0.0f), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse);

    s.canvasOrigin = ImGui::GetCursorScreenPos();
    s.canvasRect = ImRect(s.canvasOrigin, s.canvasOrigin + ImGui::GetWindowSize());
    s.drawList = ImGui::GetWindowDrawList();
    // Over the canvas and not over another window; a pressed node button does
    // not count as blocking.
    s.mouseInCanvas = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                      s.canvasRect.Contains(ImGui::GetIO().MousePos);

    if (s.style.flags & NodeGraphStyleFlags_GridLines) {
        const float spacing = s.style.gridSpacing;
        const ImVec2 size = s.canvasRect.GetSize();
        const ImU32 colour = s.style.colours[NodeGraphColour_GridLine];
        if (spacing > 0.0f) {
            // Lines sit at positions equal to panning modulo spacing: with spacing 32 and
            // panning.x 70, they fall at 6, 38, 70 and so on from the canvas origin.
            for (float x = std::fmod(l.panning.x, spacing); x < size.x; x += spacing)
                s.drawList->AddLine(ImVec2(s.canvasOrigin.x + x, s.canvasRect.Min.y),
                                    ImVec2(s.canvasOrigin.x + x, s.canvasRect.Max.y), colour, 1.0f);
            for (float y = std::fmod(l.panning.y, spacing); y < size.y; y += spacing)
                s.drawList->AddLine(ImVec2(s.canvasRect.Min.x, s.canvasOrigin.y + y),
                                    ImVec2(s.canvasRect.Max.x, s.canvasOrigin.y + y), colour, 1.0f);
        }
    }
}

void EndCanvas()
{
    // Closes the frame: paints the links, lets a press on empty canvas start panning or box
    // select, runs the interaction, and pops the child window, colour and style vars that
    // BeginCanvas pushed.
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    paintLinks();

    if ((s.leftPressed || s.middlePressed) && s.hoveredNode < 0 && s.hoveredLink < 0 && s.hoveredPin < 0 &&
        !ImGui::IsAnyItemHovered() && s.mouseInCanvas) {
        // If both buttons go down in the same frame, the middle button wins and panning starts.
        if (s.middlePressed) {
            l.interaction = NodeGraphInteraction_Pan;
        } else {
            l.interaction = NodeGraphInteraction_BoxSelect;
            l.box.Min = ImGui::GetIO().MousePos;
            l.box.Max = l.box.Min;
        }
    }
    updateInteraction();

    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::EndGroup();
    // EndPin rebuilds the pin lists each frame. Clearing them here means a node that is not drawn
    // next frame has no stale pins to reposition.
    for (size_t slot = 0; slot < l.nodes.records.size(); ++slot)
        l.nodes.records[slot].pinSlots.clear();
}

void BeginNodeBox(int32_t nodeId)
{
    // Colours and metrics are read from the style on every call, so a PushColour made before a
    // node affects only the nodes declared while it is pushed.
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    int slot = l.nodes.FindOrCreate(nodeId);
    s.currentNode = slot;
    NodeGraphNode& node = l.nodes.records[size_t(slot)];
    const ImU32* c = s.style.colours;
    node.id = nodeId;
    node.fill = c[NodeGraphColour_NodeFill];
    node.fillHovered = c[NodeGraphColour_NodeFillHovered];
    node.fillSelected = c[NodeGraphColour_NodeFillSelected];
    node.border = c[NodeGraphColour_NodeBorder];
    node.header = c[NodeGraphColour_Header];
    node.headerHovered = c[NodeGraphColour_HeaderHovered];
    node.headerSelected = c[NodeGraphColour_HeaderSelected];
    node.cornerRounding = s.style.nodeCornerRounding;
    node.paddingX = s.style.nodePaddingX;
    node.paddingY = s.style.nodePaddingY;
    node.headerContentRect = ImRect();

    // With canvas origin (200,100), panning (10,0), origin (100,50) and padding (8,8), the content
    // starts at (318,158).
    ImGui::SetCursorScreenPos(s.canvasOrigin + l.panning + node.origin + ImVec2(node.paddingX, node.paddingY));
    // Content goes to channel 1, and EndNodeBox paints the background on channel 0. After the
    // merge, the background lies under the content even though it was painted later.
    s.drawList->ChannelsSplit(2);
    s.drawList->ChannelsSetCurrent(1);
    ImGui::PushID(nodeId);
    ImGui::BeginGroup();
}

void EndNodeBox()
{
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    ImGui::EndGroup();
    ImGui::PopID();
    NodeGraphNode& node = l.nodes.records[size_t(s.currentNode)];
    // Continuing the BeginNodeBox example, the group grown by padding gives a rect Min of
    // (310,150): canvas origin plus panning plus origin.
    node.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    node.rect.Expand(ImVec2(node.paddingX, node.paddingY));
    s.drawList->ChannelsSetCurrent(0);
    paintNode(s.currentNode);
    s.drawList->ChannelsMerge();
    s.currentNode = -1;
}

void BeginHeader()
{
    // Belongs between BeginNodeBox and EndNodeBox, before the body content.
    ImGui::BeginGroup();
}

void EndHeader()
{
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    ImGui::EndGroup();
    NodeGraphNode& node = l.nodes.records[size_t(s.currentNode)];
    // paintNode paints the header band from this rect. BeginNodeBox empties it, so a node without
    // a header gets no band.
    node.headerContentRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImRect titleBar = node.headerContentRect;
    titleBar.Expand(ImVec2(node.paddingX, node.paddingY));
    // Registers the padded title area as an ImGui item with its own id.
    ImGui::ItemAdd(titleBar, ImGui::GetID("title_bar"));
    // The body starts one paddingY below the header band. Counting the top padding and the band's
    // lower padding, that is origin.y plus the header height plus 3 × paddingY.
    ImGui::SetCursorScreenPos(
        s.canvasOrigin + l.panning +
        ImVec2(node.origin.x + node.paddingX, node.origin.y + node.headerContentRect.GetHeight() + 3.0f * node.paddingY));
}

void BeginPin(int32_t pinId, int32_t kind, int32_t shape)
{
    // A pin declared outside a node box gets nodeSlot -1 and is added to no node's pin list, so
    // paintNode never positions it.
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    ImGui::BeginGroup();
    ImGui::PushID(pinId);
    int slot = l.pins.FindOrCreate(pinId);
    s.currentPin = slot;
    NodeGraphPin& pin = l.pins.records[size_t(slot)];
    pin.id = pinId;
    pin.nodeSlot = s.currentNode;
    pin.kind = kind;
    pin.shape = shape;
    pin.colour = s.style.colours[NodeGraphColour_Pin];
    pin.hoveredColour = s.style.colours[NodeGraphColour_PinHovered];
}

void EndPin()
{
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    ImGui::PopID();
    ImGui::EndGroup();
    NodeGraphPin& pin = l.pins.records[size_t(s.currentPin)];
    // Only the vertical middle of this rect is used; the pin's x comes from the node's edge in
    // paintNode.
    pin.itemRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (s.currentNode >= 0)
        l.nodes.records[size_t(s.currentNode)].pinSlots.push_back(s.currentPin);
    s.currentPin = -1;
}

void SubmitLink(int64_t linkId, int32_t startPinId, int32_t endPinId)
{
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    int start = l.pins.Find(startPinId);
    int end = l.pins.Find(endPinId);
    // An end that was not declared this frame has no position to draw to.
    if (!l.pins.Used(start) || !l.pins.Used(end))
        return;
    int slot = l.links.FindOrCreate(linkId);
    NodeGraphLink& link = l.links.records[size_t(slot)];
    link.id = linkId;
    link.startPin = start;
    link.endPin = end;
    // Like nodes and pins, a link takes its colours from the style at the moment it is submitted.
    link.colour = s.style.colours[NodeGraphColour_Link];
    link.hoveredColour = s.style.colours[NodeGraphColour_LinkHovered];
    link.selectedColour = s.style.colours[NodeGraphColour_LinkSelected];
}

void PushColour(int32_t slot, ImU32 colour)
{
    // The override lasts until the matching PopColour. Nested pushes of the same slot unwind in
    // order.
    WidgetState& s = state();
    s.colourStack.push_back({slot, s.style.colours[slot]});
    s.style.colours[slot] = colour;
}

void PopColour()
{
    WidgetState& s = state();
    // Popping an empty stack does nothing.
    if (s.colourStack.empty())
        return;
    const ColourOverride& top = s.colourStack.back();
    s.style.colours[top.slot] = top.previous;
    s.colourStack.pop_back();
}

// ---- Events ----

uint32_t Events()
{
    return state().events;
}

bool IsLinkStarted(int32_t* startPinId)
{
    // True only on the press frame. Reports the pin's id rather than its slot, and gives false
    // when the start pin was recycled.
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    if (!(s.events & NodeGraphEvent_LinkStarted) || l.startPin < 0)
        return false;
    if (startPinId)
        *startPinId = l.pins.records[size_t(l.startPin)].id;
    return true;
}

bool IsLinkDropped()
{
    return (state().events & NodeGraphEvent_LinkDropped) != 0;
}

bool IsLinkCreated(int32_t* startPinId, int32_t* endPinId)
{
    WidgetState& s = state();
    NodeGraphLayout& l = layout();
    // True only on the release frame, with both pins resolved to ids for the caller to link.
    if (!(s.events & NodeGraphEvent_LinkCreated) || l.startPin < 0 || l.endPin < 0)
        return false;
    if (startPinId)
        *startPinId = l.pins.records[size_t(l.startPin)].id;
    if (endPinId)
        *endPinId = l.pins.records[size_t(l.endPin)].id;
    return true;
}

bool IsLinkDetached(int64_t* linkId)
{
    WidgetState& s = state();
    // True only on the press frame of a detach, because BeginCanvas clears detachedLink.
    if (s.detachedLink < 0)
        return false;
    if (linkId)
        *linkId = layout().links.records[size_t(s.detachedLink)].id;
    return true;
}

bool IsNodeHovered(int32_t* nodeId)
{
    WidgetState& s = state();
    // paintNode sets hoveredNode only for the topmost node under the mouse.
    if (s.hoveredNode < 0)
        return false;
    if (nodeId)
        *nodeId = layout().nodes.records[size_t(s.hoveredNode)].id;
    return true;
}

const std::vector<int32_t>& SelectedNodes()
{
    // Ids in the order the nodes were selected.
    return layout().selectedNodes;
}

// ---- Geometry ----

NodeGraphCurve LinkCurve(ImVec2 start, ImVec2 end, int32_t startKind, float segmentsPerLength)
{
    // The swap makes p0 the output end every time, so p1 leans right out of the output and p2
    // leans left into the input.
    if (startKind == NodeGraphPinKind_Input)
        std::swap(start, end);
    const float length = std::sqrt(distanceSquared(start, end));
    NodeGraphCurve curve;
    curve.p0 = start;
    // From (0,0) to (200,0) the length is 200, so p1 is (50,0) and p2 is (150,0). With
    // segmentsPerLength 0.1 that gives 20 segments, and any curve shorter than 50 px gets the
    // minimum of 5.
    curve.p1 = start + ImVec2(0.25f * length, 0.0f);
    curve.p2 = end - ImVec2(0.25f * length, 0.0f);
    curve.p3 = end;
    curve.segments = std::max(5, int(length * segmentsPerLength));
    return curve;
}

ImVec2 CurvePoint(const NodeGraphCurve& c, float t)
{
    // Cubic Bézier in Bernstein form; at t = 0.5 the weights are 0.125, 0.375, 0.375 and 0.125.
    const float u = 1.0f - t;
    const float w0 = u * u * u;
    const float w1 = 3.0f * u * u * t;
    const float w2 = 3.0f * u * t * t;
    const float w3 = t * t * t;
    return ImVec2(w0 * c.p0.x + w1 * c.p1.x + w2 * c.p2.x + w3 * c.p3.x,
                  w0 * c.p0.y + w1 * c.p1.y + w2 * c.p2.y + w3 * c.p3.y);
}

ImVec2 ClosestPointOnCurve(const NodeGraphCurve& curve, ImVec2 point)
{
    // Approximates the curve by curve.segments straight pieces and keeps the nearest point over
    // all of them, so the accuracy follows the segment count chosen by LinkCurve.
    ImVec2 previous = curve.p0;
    ImVec2 closest = curve.p0;
    float best = distanceSquared(point, closest);
    for (int i = 1; i <= curve.segments; ++i) {
        ImVec2 current = CurvePoint(curve, float(i) / float(curve.segments));
        ImVec2 onSegment = ImLineClosestPoint(previous, current, point);
        float d = distanceSquared(point, onSegment);
        if (d < best) {
            best = d;
            closest = onSegment;
        }
        previous = current;
    }
    return closest;
}

bool SegmentTouchesRect(ImVec2 a, ImVec2 b, const ImRect& box)
{
    // Counts only the segment's end points lying inside the box.
    return box.Contains(a) || box.Contains(b);
}

bool CurveTouchesRect(const NodeGraphCurve& curve, const ImRect& box)
{
    // The first test uses the box spanned by the end points only, not the control points.
    const ImRect between(ImMin(curve.p0, curve.p3), ImMax(curve.p0, curve.p3));
    if (!overlapsStrictly(box, between))
        return false;
    if (box.Contains(curve.p0) || box.Contains(curve.p3))
        return true;
    ImVec2 previous = curve.p0;
    // The sampled points follow the same division as ClosestPointOnCurve.
    for (int i = 1; i <= curve.segments; ++i) {
        ImVec2 current = CurvePoint(curve, float(i) / float(curve.segments));
        if (SegmentTouchesRect(previous, current, box))
            return true;
        previous = current;
    }
    return false;
}

void PaintPinShape(ImDrawList* drawList, ImVec2 p, const NodeGraphPin& pin, ImU32 colour)
{
    // Sizes come from the style rather than from the pin; an unknown shape draws nothing.
    const NodeGraphStyle& style = state().style;
    constexpr int kCircleSegments = 7;
    switch (pin.shape) {
    case NodeGraphPinShape_Circle:
    case NodeGraphPinShape_CircleFilled:
        // Circles with zero alpha or no radius are skipped.
        if ((colour & IM_COL32_A_MASK) == 0 || style.pinCircleRadius <= 0.0f)
            return;
        if (pin.shape == NodeGraphPinShape_Circle)
            // ImGui strokes circles half a pixel inside the radius.
            drawList->AddCircle(p, style.pinCircleRadius, colour, kCircleSegments, style.pinOutlineThickness);
        else
            drawList->AddCircleFilled(p, style.pinCircleRadius, colour, kCircleSegments);
        return;
    case NodeGraphPinShape_Triangle:
    case NodeGraphPinShape_TriangleFilled: {
        const float side = style.pinTriangleSide;
        // An equilateral triangle with sides of length side, pointing right, with its centroid at
        // p: the tip lies side/√3 to the right of p, and the vertical left edge lies side/(2√3) to
        // the left of it.
        ImVec2 a(p.x - 0.28867513f * side, p.y - 0.5f * side);
        ImVec2 b(p.x + 0.57735026f * side, p.y);
        ImVec2 c(p.x - 0.28867513f * side, p.y + 0.5f * side);
        if (pin.shape == NodeGraphPinShape_Triangle)
            drawList->AddTriangle(a, b, c, colour, 2.0f * style.pinOutlineThickness);
        else
            drawList->AddTriangleFilled(a, b, c, colour);
        return;
    }
    case NodeGraphPinShape_Quad:
    case NodeGraphPinShape_QuadFilled: {
        // A square of side pinSquareSide centred on p.
        const ImVec2 half(0.5f * style.pinSquareSide, 0.5f * style.pinSquareSide);
        if (pin.shape == NodeGraphPinShape_Quad)
            drawList->AddRect(p - half, p + half, colour, 0.0f, 0, style.pinOutlineThickness);
        else
            drawList->AddRectFilled(p - half, p + half, colour);
        return;
    }
    default:
        return;
    }
}

}  // namespace NodeGraphWidget
