#pragma once
// Docking for Dear ImGui 1.86, which has none of its own. A dock space fills a
// rectangle (the whole display, or the rest of a window) and lays named
// windows out in the leaves of a splitter tree: the splitters between regions
// drag, and windows that share a region become tabs. The windows keep their
// own Begin/End: the space places them by name before they are drawn and
// hides the tabs not shown. Layouts travel in Dear ImGui's settings text as
// "[Dock][<id>]" sections, so every settings file of the library carries them.
//
//   DockSpace space("Main");                 // once
//   int32_t left = dockSplit(space, 0, DockSplit::Columns, 0.25f);
//   dockAddWindow(space, left, "Tools");
//   dockAddWindow(space, left + 1, "Scene");
//   ...
//   ImGui::NewFrame();
//   dockSpaceOverViewport(space);             // every frame, before the windows
//   ImGui::Begin("Tools"); ... ImGui::End();
//   dockEndFrame();                           // after the last window

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class DockSplit : uint8_t {
    None,     // a leaf: a region holding windows
    Columns,  // first child on the left, second on the right
    Rows,     // first child on top, second below
};

struct DockWindow {
    std::string name;
    ImGuiID id = 0;  // Dear ImGui's id of a window of that name
};

struct DockNode {
    DockSplit split = DockSplit::None;
    float ratio = 0.5f;  // the first child's share of the room both children share
    int32_t children[2] = {-1, -1};
    std::vector<DockWindow> windows;  // a leaf's windows, in tab order
    int32_t selected = 0;             // a leaf's tab shown
    ImVec2 min;                       // where the last layout put the node
    ImVec2 max;
};

class DockSpace {
public:
    // One leaf, empty. The id names the space in the settings text.
    explicit DockSpace(std::string id);
    ~DockSpace();
    DockSpace(const DockSpace&) = delete;
    DockSpace& operator=(const DockSpace&) = delete;

    const std::string id;
    std::vector<DockNode> nodes;  // nodes[0] is the root
};

// Gap between two regions, where the splitter is.
constexpr float kDockSplitterSize = 4.0f;
// No region is made narrower than this by a splitter while there is room.
constexpr float kDockMinRegion = 32.0f;

// ---- Building a layout ----
// Splits a leaf in two; its windows go to the first child. Answers the first
// child's index; the second child's is one more.
int32_t dockSplit(DockSpace& space, int32_t leaf, DockSplit split, float ratio);
// Appends a window to a leaf unless the space already holds it.
void dockAddWindow(DockSpace& space, int32_t leaf, std::string_view window);
// The leaf holding the window, or -1.
int32_t dockFindWindow(const DockSpace& space, std::string_view window);
// Makes the window the tab its region shows from the next frame on, in
// whichever space holds it; false when none does.
bool dockShowWindow(std::string_view window);

// ---- Every frame ----
// Over the whole display, behind every other window. Call after NewFrame and
// before the docked windows are drawn.
void dockSpaceOverViewport(DockSpace& space);
// Over the rest of the current window's content region.
void dockSpaceInWindow(DockSpace& space);
// After the frame's last window: windows seen for the first time are put in
// place (and shown from the next frame), and the windows of a space stay in
// front of the window that hosts it.
void dockEndFrame();

// ---- Settings text ----
// Once per context, before its first frame: its settings text carries every
// dock space, and windows resize from their corner grip only (the gaps between
// regions belong to the splitters).
void dockSetupContext();
// The lines of a "[Dock][<id>]" section.
std::string dockLayoutToText(const DockSpace& space);
// Replaces the layout with one read from such lines. Windows of the old layout
// that the text leaves out go to its first leaf. False, with the layout
// unchanged and a warning logged, for text that is not a layout.
bool dockLayoutFromText(DockSpace& space, std::string_view text);
