#pragma once
// An immediate-mode node-graph control drawn into Dear ImGui draw lists. Every
// frame the caller opens a canvas, declares each node with its header and
// pins, declares the links by the ids of their two pins, closes the canvas and
// then reads the frame's events. Between frames the widget keeps only what the
// user changes directly: node origins, panning, selections and the click
// interaction in progress. It knows nothing of components: node and pin ids
// are the caller's 32-bit integers, link ids 64-bit ones (two pin ids fit).

// ImVec2 arithmetic; must precede the first inclusion of imgui_internal.h.
#ifndef IMGUI_DEFINE_MATH_OPERATORS
#define IMGUI_DEFINE_MATH_OPERATORS
#endif
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// ---- Style ----

enum NodeGraphColour : int32_t {
    NodeGraphColour_NodeFill = 0,
    NodeGraphColour_NodeFillHovered = 1,
    NodeGraphColour_NodeFillSelected = 2,
    NodeGraphColour_NodeBorder = 3,
    NodeGraphColour_Header = 4,
    NodeGraphColour_HeaderHovered = 5,
    NodeGraphColour_HeaderSelected = 6,
    NodeGraphColour_Link = 7,
    NodeGraphColour_LinkHovered = 8,
    NodeGraphColour_LinkSelected = 9,
    NodeGraphColour_Pin = 10,
    NodeGraphColour_PinHovered = 11,
    NodeGraphColour_BoxSelector = 12,
    NodeGraphColour_BoxSelectorOutline = 13,
    NodeGraphColour_CanvasBackground = 14,
    NodeGraphColour_GridLine = 15,
    NodeGraphColour_Count = 16,
};

enum NodeGraphStyleFlags : uint32_t {
    NodeGraphStyleFlags_NodeBorder = 1,
    NodeGraphStyleFlags_GridLines = 4,
};

struct NodeGraphStyle {
    float gridSpacing = 32.0f;
    float nodeCornerRounding = 4.0f;
    float nodePaddingX = 8.0f;
    float nodePaddingY = 8.0f;
    float linkThickness = 3.0f;
    float linkSegmentsPerLength = 0.02f;
    float linkHoverDistance = 10.0f;
    float pinCircleRadius = 4.0f;
    float pinSquareSide = 7.0f;
    float pinTriangleSide = 9.5f;
    float pinOutlineThickness = 1.0f;
    float pinHoverRadius = 10.0f;
    float pinOffset = 0.0f;  // distance of a pin's centre outside the node edge
    uint32_t flags = NodeGraphStyleFlags_NodeBorder | NodeGraphStyleFlags_GridLines;
    // Packed as ImGui packs them: red in the low byte, then green, blue, alpha.
    ImU32 colours[NodeGraphColour_Count] = {};
};

enum NodeGraphPinKind : int32_t {
    NodeGraphPinKind_Input = 1,
    NodeGraphPinKind_Output = 2,
};

enum NodeGraphPinShape : int32_t {
    NodeGraphPinShape_Circle = 0,
    NodeGraphPinShape_CircleFilled = 1,
    NodeGraphPinShape_Triangle = 2,
    NodeGraphPinShape_TriangleFilled = 3,
    NodeGraphPinShape_Quad = 4,
    NodeGraphPinShape_QuadFilled = 5,
};

enum NodeGraphInteraction : int32_t {
    NodeGraphInteraction_DragNodes = 0,
    NodeGraphInteraction_LinkClicked = 1,
    NodeGraphInteraction_DragLink = 2,
    NodeGraphInteraction_Pan = 3,
    NodeGraphInteraction_BoxSelect = 4,
    NodeGraphInteraction_None = 5,
};

enum NodeGraphEvent : uint32_t {
    NodeGraphEvent_LinkStarted = 1,
    NodeGraphEvent_LinkDropped = 2,
    NodeGraphEvent_LinkCreated = 4,
};

// ---- Records ----

struct NodeGraphNode {
    int32_t id = 0;
    ImVec2 origin{100.0f, 100.0f};  // canvas units, before panning
    ImRect headerContentRect;       // screen
    ImRect rect;                    // screen, padding included
    ImU32 fill = 0;
    ImU32 fillHovered = 0;
    ImU32 fillSelected = 0;
    ImU32 border = 0;
    ImU32 header = 0;
    ImU32 headerHovered = 0;
    ImU32 headerSelected = 0;
    float cornerRounding = 0.0f;
    float paddingX = 0.0f;
    float paddingY = 0.0f;
    std::vector<int> pinSlots;  // rebuilt each frame
    bool draggable = true;
    bool selected = false;  // mirrors the layout's selection
};

struct NodeGraphPin {
    int32_t id = 0;
    int nodeSlot = -1;
    ImRect itemRect;
    int32_t kind = 0;
    int32_t shape = NodeGraphPinShape_CircleFilled;
    ImVec2 position;  // screen, computed each frame
    ImU32 colour = 0;
    ImU32 hoveredColour = 0;
};

struct NodeGraphLink {
    int64_t id = 0;
    int startPin = -1;
    int endPin = -1;
    ImU32 colour = 0;
    ImU32 hoveredColour = 0;
    ImU32 selectedColour = 0;
    bool selected = false;  // mirrors the layout's selection
};

// Records by caller id, in stable slots. The id map is kept sorted by id and
// searched by halves; a freed id keeps its entry with slot -1. A slot that was
// not used during the last frame is freed at the next canvas start and may be
// handed to another id (it keeps its previous occupant's values).
template <class Record, class Id>
struct NodeGraphPool {
    std::vector<Record> records;
    std::vector<uint8_t> inUse;
    std::vector<int> freeList;
    std::vector<std::pair<Id, int>> idMap;

    // -1 when the id has no slot.
    int Find(Id id) const
    {
        auto found = Entry(id);
        return found != idMap.end() && found->first == id ? found->second : -1;
    }

    // The slot of the id, made when absent; marked in use for this frame.
    int FindOrCreate(Id id)
    {
        auto found = Entry(id);
        const bool known = found != idMap.end() && found->first == id;
        if (known && found->second >= 0) {
            inUse[size_t(found->second)] = 1;
            return found->second;
        }
        int slot;
        if (!freeList.empty()) {
            slot = freeList.back();
            freeList.pop_back();
        } else {
            if (records.size() == records.capacity()) {
                size_t grown = std::max<size_t>(8, records.capacity() + records.capacity() / 2);
                records.reserve(grown);
                inUse.reserve(grown);
            }
            records.emplace_back();
            inUse.push_back(0);
            slot = int(records.size()) - 1;
        }
        records[size_t(slot)].id = id;
        inUse[size_t(slot)] = 1;
        if (known)
            found->second = slot;
        else
            idMap.insert(found, {id, slot});
        return slot;
    }

    bool Used(int slot) const { return slot >= 0 && size_t(slot) < inUse.size() && inUse[size_t(slot)] != 0; }

    // Frees every slot not used since the last call (calling `freed` for each,
    // in slot order) and clears the in-use flags.
    template <class OnFreed>
    void Recycle(OnFreed freed)
    {
        freeList.clear();
        for (size_t slot = 0; slot < inUse.size(); ++slot) {
            if (inUse[slot])
                continue;
            // A slot already free may name an id that has a new slot since.
            auto mapped = Entry(records[slot].id);
            if (mapped != idMap.end() && mapped->first == records[slot].id && mapped->second == int(slot)) {
                freed(records[slot]);
                mapped->second = -1;
            }
            freeList.push_back(int(slot));
        }
        std::fill(inUse.begin(), inUse.end(), uint8_t(0));
    }

private:
    // The first entry of the map whose id is not below `id`, by halving. The
    // half is chosen by a select rather than a jump: which half holds the id
    // is a coin toss the branch predictor loses at every other step.
    template <class Map>
    static auto EntryIn(Map& map, Id id)
    {
        auto first = map.begin();
        size_t count = map.size();
        if (count == 0)
            return first;
        while (count > 1) {
            const size_t half = count / 2;
            first = first[std::ptrdiff_t(half)].first < id ? first + std::ptrdiff_t(half) : first;
            count -= half;
        }
        return first->first < id ? first + 1 : first;
    }
    auto Entry(Id id) const { return EntryIn(idMap, id); }
    auto Entry(Id id) { return EntryIn(idMap, id); }
};

struct NodeGraphLayout {
    NodeGraphPool<NodeGraphNode, int32_t> nodes;
    NodeGraphPool<NodeGraphPin, int32_t> pins;
    NodeGraphPool<NodeGraphLink, int64_t> links;
    ImVec2 panning{0.0f, 0.0f};
    // Node slots in last frame's painting order: the last one is on top.
    std::vector<int> paintOrder;
    // Ids, not slots: a recycled slot may belong to another node next frame.
    // Nodes and links forgotten at a canvas start leave the selections.
    std::vector<int32_t> selectedNodes;
    std::vector<int64_t> selectedLinks;
    NodeGraphInteraction interaction = NodeGraphInteraction_None;
    int startPin = -1;
    int endPin = -1;
    bool detaching = false;
    ImRect box;  // selection box, as dragged (min may exceed max)
};

// A link's cubic: from the output side to the input side.
struct NodeGraphCurve {
    ImVec2 p0, p1, p2, p3;
    int segments = 5;
};

namespace NodeGraphWidget {

// ---- Process-wide state ----

// Resets the widget: style defaults with the dark colours, a fresh default
// layout made current, no link-detach modifier.
void Init();
NodeGraphStyle& GetStyle();
void StyleColoursDark(NodeGraphStyle& style);
// Clicking a link while *modifier is true detaches it; null: never.
void SetLinkDetachModifier(const bool* modifier);

// The caller owns the layouts it creates (the default one stays the widget's).
NodeGraphLayout* CreateLayout();
void DestroyLayout(NodeGraphLayout* layout);
void SetCurrentLayout(NodeGraphLayout* layout);
NodeGraphLayout* GetCurrentLayout();

// ---- Records of the current layout ----

int FindOrCreateNode(int32_t id);
int FindOrCreatePin(int32_t id);
int FindOrCreateLink(int64_t id);
// -1 when the layout holds no record of that id.
int FindNode(int32_t id);
NodeGraphNode& NodeAt(int slot);
void AddToNodeSelection(int32_t nodeId);
// The size of the canvas last begun; none before the first.
ImVec2 CanvasSize();

// ---- One frame ----

void BeginCanvas();
void EndCanvas();
void BeginNodeBox(int32_t nodeId);
void EndNodeBox();
void BeginHeader();
void EndHeader();
void BeginPin(int32_t pinId, int32_t kind, int32_t shape);
void EndPin();
// After all nodes, before EndCanvas. Links whose pins were not declared in
// this frame are not drawn.
void SubmitLink(int64_t linkId, int32_t startPinId, int32_t endPinId);
void PushColour(int32_t slot, ImU32 colour);
void PopColour();

// ---- Events of the last frame (read after EndCanvas) ----

uint32_t Events();
bool IsLinkStarted(int32_t* startPinId);
bool IsLinkDropped();
bool IsLinkCreated(int32_t* startPinId, int32_t* endPinId);
bool IsLinkDetached(int64_t* linkId);
bool IsNodeHovered(int32_t* nodeId);
const std::vector<int32_t>& SelectedNodes();

// ---- Geometry (no UI context needed) ----

NodeGraphCurve LinkCurve(ImVec2 start, ImVec2 end, int32_t startKind, float segmentsPerLength);
ImVec2 CurvePoint(const NodeGraphCurve& curve, float t);
// The nearest point of the sampled curve.
ImVec2 ClosestPointOnCurve(const NodeGraphCurve& curve, ImVec2 point);
// True when one of the segment's end points lies inside the box.
bool SegmentTouchesRect(ImVec2 a, ImVec2 b, const ImRect& box);
bool CurveTouchesRect(const NodeGraphCurve& curve, const ImRect& box);
void PaintPinShape(ImDrawList* drawList, ImVec2 position, const NodeGraphPin& pin, ImU32 colour);

}  // namespace NodeGraphWidget
