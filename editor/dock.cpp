/*
 * A tiled docking layer built on Dear ImGui internals. Each DockSpace keeps a binary tree in a
 * flat node vector with its root at 0: split nodes divide their rectangle along one axis by a
 * ratio, and leaves hold named windows shown as tabs. Each frame dockSpaceOverViewport or
 * dockSpaceInWindow lays the tree out, handles splitter drags and forces the position and size of
 * every docked window, recording a placement for each. dockEndFrame, run after those windows were
 * begun, hides the windows that are not shown, moves in the ones that did not exist yet and fixes
 * the display order. Spaces register themselves, and the "Dock" settings handler saves and
 * restores each registered layout as line text.
 */
#include "editor/dock.h"

#include "engine/log.h"

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <utility>

namespace {

// ---- Registry and per-frame placements ----

std::vector<DockSpace*>& registeredSpaces()
{
    // Filled by the DockSpace constructor and emptied by its destructor. findSpace answers the
    // first space with an id, so a later space with the same id is never found.
    static std::vector<DockSpace*> spaces;
    return spaces;
}

DockSpace* findSpace(std::string_view id)
{
    for (DockSpace* space : registeredSpaces()) {
        if (space->id == id)
            return space;
    }
    return nullptr;
}

// Where a space put a window this frame.
struct Placement {
    ImGuiID window = 0;
    ImGuiWindow* host = nullptr;  // null for a space over the viewport
    ImVec2 pos;
    ImVec2 size;
    bool shown = false;    // the window is its region's visible tab
    bool applied = false;  // the window existed when the space ran
};

struct FrameState {
    // Placements and hosts are dropped lazily on the first call in a new frame, so data left by a
    // frame that never reached dockEndFrame does not leak into the next.
    int frame = -1;
    std::vector<Placement> placements;
    std::vector<ImGuiWindow*> viewportHosts;
};

FrameState& frameState()
{
    static FrameState state;
    if (state.frame != ImGui::GetFrameCount()) {
        state.frame = ImGui::GetFrameCount();
        state.placements.clear();
        state.viewportHosts.clear();
    }
    return state;
}

DockWindow makeWindow(std::string_view name)
{
    DockWindow window;
    window.name = std::string(name);
    // The hash of the full name, "##" part included, is what FindWindowByID is later asked for.
    window.id = ImHashStr(window.name.c_str());
    return window;
}

// The node holding the window, or -1.
int32_t nodeHolding(const std::vector<DockNode>& nodes, std::string_view name)
{
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (const DockWindow& window : nodes[i].windows) {
            if (window.name == name)
                return int32_t(i);
        }
    }
    return -1;
}

// Follows first children down to a leaf; the vector must not be empty and its child indices must
// be valid.
int32_t firstLeaf(const std::vector<DockNode>& nodes, int32_t index = 0)
{
    while (nodes[size_t(index)].split != DockSplit::None)
        index = nodes[size_t(index)].children[0];
    return index;
}

// Ratios stay strictly between 0 and 1, as the settings text requires. A
// region this thin is drawn at its smallest size anyway, so a text's ratio
// beyond these bounds is read as the bound: what is written then reads back.
constexpr float kMinRatio = 0.001f;
constexpr float kMaxRatio = 0.999f;

int axisOf(DockSplit split)
{
    return split == DockSplit::Columns ? 0 : 1;
}

// ---- Layout ----

// The first child's extent along the axis: the ratio of the room left after
// the gap, kept so that both children stay at least kDockMinRegion wide when
// there is room for that.
float firstExtent(const DockNode& node, float room)
{
    // The bounds are never inverted: with room 40 and kDockMinRegion at least 20, least is 20 and
    // the first child gets exactly 20 whatever the ratio is.
    float least = std::min(kDockMinRegion, room * 0.5f);
    return std::clamp(std::floor(room * node.ratio), least, std::max(least, room - least));
}

void layoutNode(DockSpace& space, int32_t index, ImVec2 min, ImVec2 max)
{
    DockNode& node = space.nodes[size_t(index)];
    node.min = min;
    node.max = max;
    if (node.split == DockSplit::None)
        return;
    int axis = axisOf(node.split);
    // The splitter gap is taken out before the ratio applies; a region smaller than the gap leaves
    // a room of 0.
    float room = std::max(0.0f, max[axis] - min[axis] - kDockSplitterSize);
    float first = firstExtent(node, room);
    ImVec2 firstMax = max;
    ImVec2 secondMin = min;
    // The second child starts after the gap, and both children are laid out again recursively, so
    // every rectangle below this node is recomputed.
    firstMax[axis] = min[axis] + first;
    secondMin[axis] = min[axis] + first + kDockSplitterSize;
    layoutNode(space, node.children[0], min, firstMax);
    layoutNode(space, node.children[1], secondMin, max);
}

// ---- Interaction and drawing inside the host window ----

ImRect splitterRect(const DockSpace& space, const DockNode& node)
{
    const DockNode& first = space.nodes[size_t(node.children[0])];
    if (node.split == DockSplit::Columns)
        return ImRect(ImVec2(first.max.x, node.min.y), ImVec2(first.max.x + kDockSplitterSize, node.max.y));
    return ImRect(ImVec2(node.min.x, first.max.y), ImVec2(node.max.x, first.max.y + kDockSplitterSize));
}

void dragSplitters(DockSpace& space, int32_t index)
{
    DockNode& node = space.nodes[size_t(index)];
    if (node.split == DockSplit::None)
        return;
    ImRect gap = splitterRect(space, node);
    int axis = axisOf(node.split);
    ImGui::PushID(index);
    ImGui::SetCursorScreenPos(gap.Min);
    // InvisibleButton needs a nonzero size, so the hit area is at least 1 by 1.
    ImGui::InvisibleButton("##splitter", ImMax(gap.GetSize(), ImVec2(1.0f, 1.0f)));
    bool active = ImGui::IsItemActive();
    if (active || ImGui::IsItemHovered())
        ImGui::SetMouseCursor(axis == 0 ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    float delta = ImGui::GetIO().MouseDelta[axis];
    if (active && delta != 0.0f) {
        float room = node.max[axis] - node.min[axis] - kDockSplitterSize;
        if (room > 0.0f) {
            // The new ratio starts from the extent as drawn (after the min-region clamp), not from
            // the stored ratio: an extent of 200 in a room of 400 dragged by +10 gives 0.525. The
            // subtree is laid out again at once, so the gap and the children follow the drag in
            // this same frame.
            node.ratio = std::clamp((firstExtent(node, room) + delta) / room, kMinRatio, kMaxRatio);
            layoutNode(space, index, node.min, node.max);
            gap = splitterRect(space, node);
            ImGui::MarkIniSettingsDirty();
        }
    }
    ImGuiCol colour = active ? ImGuiCol_SeparatorActive
                             : (ImGui::IsItemHovered() ? ImGuiCol_SeparatorHovered : ImGuiCol_Separator);
    ImGui::GetWindowDrawList()->AddRectFilled(gap.Min, gap.Max, ImGui::GetColorU32(colour));
    ImGui::PopID();
    // Called after PopID; child IDs are their indices in the space's node vector, so they stay
    // distinct at this level.
    dragSplitters(space, node.children[0]);
    dragSplitters(space, node.children[1]);
}

// The label Dear ImGui shows for a window name: the text before any "##".
std::string_view visibleLabel(const std::string& name)
{
    // Without "##" find answers npos and substr keeps the whole name.
    size_t hidden = name.find("##");
    return std::string_view(name).substr(0, hidden);
}

// A row of tabs at the top of the region, one per window drawn last frame.
// Answers the index (into node.windows) of the tab shown.
int32_t drawTabs(DockNode& node, const std::vector<int32_t>& live, float height)
{
    ImGuiStyle& style = ImGui::GetStyle();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // Falls back to the first live tab when the stored selection is not drawing; callers pass a
    // non-empty list.
    int32_t shown = std::find(live.begin(), live.end(), node.selected) != live.end() ? node.selected : live.front();
    float x = node.min.x;
    drawList->PushClipRect(node.min, ImVec2(node.max.x, node.min.y + height), true);
    for (int32_t index : live) {
        const std::string& name = node.windows[size_t(index)].name;
        std::string_view label = visibleLabel(name);
        float width = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x + style.FramePadding.x * 2.0f;
        // Each tab is cut to the width left in the region, and is never narrower than 1.
        width = std::max(1.0f, std::min(width, node.max.x - x));
        ImVec2 min(x, node.min.y);
        ImVec2 max(x + width, node.min.y + height);
        ImGui::SetCursorScreenPos(min);
        ImGui::PushID(name.c_str());
        // A click takes effect in the same frame, because shown is updated together with the
        // stored selection.
        if (ImGui::InvisibleButton("##tab", ImVec2(width, height)) && node.selected != index) {
            node.selected = index;
            shown = index;
            ImGui::MarkIniSettingsDirty();
        }
        ImGuiCol colour = index == shown ? ImGuiCol_TabActive
                                         : (ImGui::IsItemHovered() ? ImGuiCol_TabHovered : ImGuiCol_Tab);
        ImGui::PopID();
        drawList->AddRectFilled(min, max, ImGui::GetColorU32(colour), style.TabRounding, ImDrawFlags_RoundCornersTop);
        drawList->AddText(ImVec2(min.x + style.FramePadding.x, min.y + style.FramePadding.y),
                          ImGui::GetColorU32(ImGuiCol_Text), label.data(), label.data() + label.size());
        x += width + 1.0f;
        // Tabs that would start at or beyond the region's right edge are neither drawn nor
        // clickable.
        if (x >= node.max.x)
            break;
    }
    drawList->PopClipRect();
    return shown;
}

void placeWindow(ImGuiWindow* host, const DockWindow& docked, ImVec2 pos, ImVec2 size, bool shown)
{
    Placement placement;
    placement.window = docked.id;
    placement.host = host;
    placement.pos = pos;
    placement.size = ImMax(size, ImVec2(1.0f, 1.0f));  // a zero size would ask for an auto-fit
    placement.shown = shown;
    // A window not created yet keeps applied false, and dockEndFrame moves it once it exists.
    ImGuiWindow* window = ImGui::FindWindowByID(docked.id);
    if (window) {
        placement.applied = true;
        if (window->Pos.x != placement.pos.x || window->Pos.y != placement.pos.y)
            ImGui::SetWindowPos(window, placement.pos);
        if (window->SizeFull.x != placement.size.x || window->SizeFull.y != placement.size.y)
            ImGui::SetWindowSize(window, placement.size);
        // Begin counts this down before it looks: 2 hides the window, and
        // skips its items, for this frame only.
        if (!shown && window->WasActive)
            window->HiddenFramesCanSkipItems = 2;
    }
    // Read back by dockEndFrame, which must run after the docked windows were begun.
    frameState().placements.push_back(placement);
}

void placeLeaves(DockSpace& space, int32_t index, ImGuiWindow* host)
{
    DockNode& node = space.nodes[size_t(index)];
    if (node.split != DockSplit::None) {
        placeLeaves(space, node.children[0], host);
        placeLeaves(space, node.children[1], host);
        return;
    }
    // Windows drawn last frame get tabs. The others are placed too; one that
    // appears while another is shown stays out of sight until it has a tab.
    std::vector<int32_t> live;
    for (size_t i = 0; i < node.windows.size(); ++i) {
        ImGuiWindow* window = ImGui::FindWindowByID(node.windows[i].id);
        if (window && window->WasActive)
            live.push_back(int32_t(i));
    }
    ImVec2 min = node.min;
    // With a single live window there is no tab bar: it is shown and fills the whole region.
    int32_t shown = live.empty() ? -1 : live.front();
    if (live.size() > 1) {
        float height = ImGui::GetFrameHeight();
        shown = drawTabs(node, live, height);
        // The tab row is taken off the top, never pushing the top past the bottom.
        min.y = std::min(node.max.y, min.y + height);
    }
    for (size_t i = 0; i < node.windows.size(); ++i) {
        bool isLive = std::find(live.begin(), live.end(), int32_t(i)) != live.end();
        // A live window is shown only when it is the chosen tab. A window that is not live counts
        // as shown only when nothing in the leaf is live, so a window opened next to a shown one
        // is hidden until it gets its tab next frame.
        placeWindow(host, node.windows[i], min, node.max - min, isLive ? int32_t(i) == shown : live.empty());
    }
}

void runSpace(DockSpace& space, ImVec2 min, ImVec2 max, ImGuiWindow* host)
{
    // Layout comes first so the splitters have rectangles; a drag may lay the tree out again, and
    // placement then uses the final rectangles.
    layoutNode(space, 0, min, max);
    dragSplitters(space, 0);
    placeLeaves(space, 0, host);
}

// ---- Settings text ----

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// These bounds stop recursion depth and node growth on malformed settings text.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxNodes = 256;

class LayoutParser {
public:
    explicit LayoutParser(std::string_view text)
    {
        // Blank lines are skipped and a trailing '\r' is stripped, so CRLF text reads the same as
        // LF text.
        while (!text.empty()) {
            size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!line.empty())
                m_lines.push_back(line);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        }
    }

    bool parse(std::vector<DockNode>& nodes)
    {
        // The text must hold exactly one tree: the root must parse and every line must be used, so
        // trailing lines fail the whole read.
        if (node(0) < 0 || m_next != m_lines.size())
            return false;
        nodes = std::move(m_nodes);
        return true;
    }

private:
    int32_t node(int depth)
    {
        if (m_next >= m_lines.size() || depth > kMaxDepth || m_nodes.size() >= kMaxNodes)
            return -1;
        std::string_view line = m_lines[m_next++];
        int32_t index = int32_t(m_nodes.size());
        // The node is reserved before its children, so nodes come out in preorder with the root at
        // 0; on any failure the whole vector is thrown away.
        m_nodes.emplace_back();
        if (startsWith(line, "Split=")) {
            std::string_view value = line.substr(6);
            size_t comma = value.find(',');
            std::string_view kind = value.substr(0, comma);
            DockSplit split = kind == "Columns" ? DockSplit::Columns
                              : kind == "Rows"  ? DockSplit::Rows
                                                : DockSplit::None;
            double ratio = 0.0;
            // The ratio must be finite and strictly between 0 and 1; it is then pulled into
            // [kMinRatio, kMaxRatio], so 0.0005 becomes 0.001.
            if (split == DockSplit::None || comma == std::string_view::npos ||
                !number(value.substr(comma + 1), ratio) || !(ratio > 0.0 && ratio < 1.0))
                return -1;
            int32_t first = node(depth + 1);
            // The second child is parsed only when the first one succeeded.
            int32_t second = first < 0 ? -1 : node(depth + 1);
            if (second < 0)
                return -1;
            // The reference is taken only now, because emplace_back in the recursive calls may
            // have reallocated m_nodes.
            DockNode& parsed = m_nodes[size_t(index)];
            parsed.split = split;
            parsed.ratio = float(std::clamp(ratio, double(kMinRatio), double(kMaxRatio)));
            parsed.children[0] = first;
            parsed.children[1] = second;
            return index;
        }
        if (!startsWith(line, "Leaf="))
            return -1;
        int32_t selected = 0;
        std::string_view value = line.substr(5);
        auto result = std::from_chars(value.data(), value.data() + value.size(), selected);
        // The whole value must be a non-negative integer. It is not checked against the window
        // count; drawTabs falls back to the first live tab.
        if (result.ec != std::errc() || result.ptr != value.data() + value.size() || selected < 0)
            return -1;
        m_nodes[size_t(index)].selected = selected;
        // Window lines belong to the Leaf line above them; the first other line starts the next
        // node.
        while (m_next < m_lines.size() && startsWith(m_lines[m_next], "Window=")) {
            std::string_view name = m_lines[m_next++].substr(7);
            // A window lives in one place; a repeated name keeps its first.
            if (!name.empty() && nodeHolding(m_nodes, name) < 0)
                m_nodes[size_t(index)].windows.push_back(makeWindow(name));
        }
        return index;
    }

    static bool number(std::string_view text, double& value)
    {
        auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars may read "inf" or "nan", and isfinite turns those away.
        return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(value);
    }

    std::vector<std::string_view> m_lines;
    size_t m_next = 0;
    std::vector<DockNode> m_nodes;
};

void appendNode(const DockSpace& space, int32_t index, std::string& out)
{
    const DockNode& node = space.nodes[size_t(index)];
    if (node.split != DockSplit::None) {
        // The shortest text that reads back as the same float.
        char ratio[32];
        const auto written = std::to_chars(ratio, ratio + sizeof ratio, node.ratio);
        out += node.split == DockSplit::Columns ? "Split=Columns," : "Split=Rows,";
        out.append(ratio, written.ptr);
        out += '\n';
        appendNode(space, node.children[0], out);
        appendNode(space, node.children[1], out);
        return;
    }
    // Preorder output: for example "Split=Columns,0.25", then "Leaf=0" and "Window=A", then
    // "Leaf=0" and "Window=B" for the second child.
    out += "Leaf=" + std::to_string(node.selected) + '\n';
    for (const DockWindow& window : node.windows)
        out += "Window=" + window.name + '\n';
}

// Sections read since the settings text began, applied once it is all read.
struct PendingSection {
    std::string id;
    std::string text;
};

// A deque, so the pointer settingsReadOpen hands back stays valid while later sections are added
// at the back.
std::deque<PendingSection>& pendingSections()
{
    static std::deque<PendingSection> sections;
    return sections;
}

void settingsReadInit(ImGuiContext*, ImGuiSettingsHandler*)
{
    pendingSections().clear();
}

void* settingsReadOpen(ImGuiContext*, ImGuiSettingsHandler*, const char* name)
{
    // Called once per [Dock][id] section; Dear ImGui passes the returned pointer to
    // settingsReadLine for each line of that section.
    return &pendingSections().emplace_back(PendingSection{name, {}});
}

void settingsReadLine(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line)
{
    std::string& text = static_cast<PendingSection*>(entry)->text;
    // The lines are joined back with newlines into the text that dockLayoutFromText parses.
    text += line;
    text += '\n';
}

void settingsApplyAll(ImGuiContext*, ImGuiSettingsHandler*)
{
    for (const PendingSection& section : pendingSections()) {
        // A section whose id matches no registered space is dropped.
        if (DockSpace* space = findSpace(section.id))
            dockLayoutFromText(*space, section.text);
    }
    pendingSections().clear();
}

void settingsWriteAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out)
{
    for (const DockSpace* space : registeredSpaces()) {
        // Writes the header that comes back as the section name in settingsReadOpen, and ends each
        // section with a blank line.
        out->appendf("[%s][%s]\n", handler->TypeName, space->id.c_str());
        std::string text = dockLayoutToText(*space);
        out->append(text.c_str(), text.c_str() + text.size());
        out->append("\n");
    }
}

}  // namespace

// ---- DockSpace ----

DockSpace::DockSpace(std::string spaceId) : id(std::move(spaceId)), nodes(1)
{
    // The space's address is kept in the registry until its destructor removes it.
    registeredSpaces().push_back(this);
}

DockSpace::~DockSpace()
{
    std::vector<DockSpace*>& spaces = registeredSpaces();
    spaces.erase(std::remove(spaces.begin(), spaces.end(), this), spaces.end());
}

// ---- Building ----

int32_t dockSplit(DockSpace& space, int32_t leaf, DockSplit split, float ratio)
{
    // Two nodes are added at the end: the leaf's windows and selection move to the first, and the
    // second starts as an empty leaf. The answer is the first index; the second is that plus one.
    // References are taken after the resize, which may reallocate.
    int32_t first = int32_t(space.nodes.size());
    space.nodes.resize(space.nodes.size() + 2);
    DockNode& node = space.nodes[size_t(leaf)];
    DockNode& child = space.nodes[size_t(first)];
    child.windows = std::move(node.windows);
    child.selected = node.selected;
    node.windows.clear();
    node.selected = 0;
    node.split = split;
    node.ratio = std::clamp(ratio, kMinRatio, kMaxRatio);
    node.children[0] = first;
    node.children[1] = first + 1;
    return first;
}

void dockAddWindow(DockSpace& space, int32_t leaf, std::string_view window)
{
    // Window names are unique across a space; a name already docked anywhere in it is left where
    // it is.
    if (dockFindWindow(space, window) < 0)
        space.nodes[size_t(leaf)].windows.push_back(makeWindow(window));
}

int32_t dockFindWindow(const DockSpace& space, std::string_view window)
{
    return nodeHolding(space.nodes, window);
}

bool dockShowWindow(std::string_view window)
{
    // Only the first registered space holding the window is changed, and only its stored tab
    // selection.
    for (DockSpace* space : registeredSpaces()) {
        const int32_t leaf = dockFindWindow(*space, window);
        if (leaf < 0)
            continue;
        DockNode& node = space->nodes[size_t(leaf)];
        // The search always finds the name, since dockFindWindow just matched it in this leaf.
        const int32_t index = int32_t(std::find_if(node.windows.begin(), node.windows.end(),
                                                   [&](const DockWindow& w) { return w.name == window; }) -
                                      node.windows.begin());
        if (node.selected != index) {
            node.selected = index;
            ImGui::MarkIniSettingsDirty();
        }
        return true;
    }
    return false;
}

// ---- Every frame ----

void dockSpaceOverViewport(DockSpace& space)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The host covers the viewport work area; NoBringToFrontOnFocus keeps it from rising above the
    // docked windows when clicked.
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoSavedSettings;
    std::string hostName = "##DockHost" + space.id;
    ImGui::Begin(hostName.c_str(), nullptr, flags);
    // The style values are read by Begin, so they are popped right after it.
    ImGui::PopStyleVar(3);
    frameState().viewportHosts.push_back(ImGui::GetCurrentWindow());
    // A null host means the placements of this space are never raised above a host in
    // dockEndFrame.
    runSpace(space, viewport->WorkPos, viewport->WorkPos + viewport->WorkSize, nullptr);
    ImGui::End();
}

void dockSpaceInWindow(DockSpace& space)
{
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 size = ImMax(ImGui::GetContentRegionAvail(), ImVec2(1.0f, 1.0f));
    runSpace(space, min, min + size, ImGui::GetCurrentWindow());
    // The splitters and tabs moved the cursor, so it goes back to the start and Dummy reserves the
    // whole area in the host's layout.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(size);
}

void dockEndFrame()
{
    FrameState& state = frameState();
    // Hosts over the viewport go to the back, behind every docked window.
    for (ImGuiWindow* host : state.viewportHosts)
        ImGui::BringWindowToDisplayBack(host);
    for (const Placement& placement : state.placements) {
        ImGuiWindow* window = ImGui::FindWindowByID(placement.window);
        // Windows not begun this frame are left as they are.
        if (!window || !window->Active)
            continue;
        if (!placement.applied) {
            // Drawn where its own code put it: out of sight until it is in place.
            ImGui::SetWindowPos(window, placement.pos);
            ImGui::SetWindowSize(window, placement.size);
            window->Hidden = true;
        } else if (!placement.shown) {
            window->Hidden = true;
        }
        // For a space inside a window, a shown docked window must sit above its host, or the host
        // would cover it.
        if (placement.host && placement.shown &&
            ImGui::FindWindowDisplayIndex(window) < ImGui::FindWindowDisplayIndex(placement.host))
            ImGui::BringWindowToDisplayFront(window);
    }
    state.placements.clear();
    state.viewportHosts.clear();
}

// ---- Settings text ----

void dockSetupContext()
{
    // Docked windows take their size from the space, so resizing from window edges is turned off
    // for the whole context.
    ImGui::GetIO().ConfigWindowsResizeFromEdges = false;
    // The handler is added once per context.
    if (ImGui::FindSettingsHandler("Dock"))
        return;
    ImGuiSettingsHandler handler;
    handler.TypeName = "Dock";
    handler.TypeHash = ImHashStr("Dock");
    handler.ReadInitFn = settingsReadInit;
    handler.ReadOpenFn = settingsReadOpen;
    handler.ReadLineFn = settingsReadLine;
    handler.ApplyAllFn = settingsApplyAll;
    handler.WriteAllFn = settingsWriteAll;
    ImGui::GetCurrentContext()->SettingsHandlers.push_back(handler);
}

std::string dockLayoutToText(const DockSpace& space)
{
    std::string text;
    appendNode(space, 0, text);
    return text;
}

bool dockLayoutFromText(DockSpace& space, std::string_view text)
{
    std::vector<DockNode> nodes;
    if (!LayoutParser(text).parse(nodes)) {
        LOG_WARNING("Dock layout <%s> in the settings is not valid; the layout stays as it was", space.id.c_str());
        return false;
    }
    // Windows of the current layout that the text does not mention go into the text's first leaf,
    // so none is lost.
    int32_t leaf = firstLeaf(nodes);
    for (const DockNode& node : space.nodes) {
        for (const DockWindow& window : node.windows) {
            if (nodeHolding(nodes, window.name) < 0)
                nodes[size_t(leaf)].windows.push_back(window);
        }
    }
    // The tree is replaced as a whole, so node indices obtained earlier, such as those from
    // dockSplit, no longer hold.
    space.nodes = std::move(nodes);
    return true;
}
