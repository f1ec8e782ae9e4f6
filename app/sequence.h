#pragma once
// The timeline: which projects are shown at which frame (frame ranges per
// project, 100 frames per second), the rows of the sequencer widget, and the
// timeline settings and music state shared by the frame callback, the
// sequencer window and the editor.

#include "app/sequencer_interface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class EngineComponent;
struct Cvar;
struct Project;

// Both ends included.
struct FrameRange {
    int32_t start = 0;
    int32_t end = 0;
};

struct SequenceItem {
    int32_t type = 0;  // component type id for a component item, else 0
    std::vector<FrameRange> ranges;
    uint8_t expanded = 1;  // the row shows its parameter lanes
    int32_t indent = 0;
    EngineComponent* component = nullptr;
    // A project item's project; for a component item, the project under
    // whose row it was last listed.
    Project* project = nullptr;
};

// Names the key of that parameter's track at that frame. The parameter is
// named by its unique id, so a selection never points at a destroyed one.
struct KeySelectionEntry {
    uint64_t parameterUuid = 0;
    int32_t frame = 0;
};

class Sequence : public ImSequencer::SequenceInterface {
public:
    Sequence();
    ~Sequence() override;
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    // ---- Item lookups (silent; the item lives as long as what it names) ----
    // A new project item has one range, 0 to 300.
    SequenceItem& FindOrAddProjectItem(Project* project);
    // A new component item has the component's type and one range, 0 to 300.
    SequenceItem& FindOrAddComponentItem(EngineComponent* component);
    // Null when the component has no item.
    SequenceItem* FindComponentItem(const EngineComponent* component);

    // Every project in list order; right under `project`'s row, its
    // components that carry keyframes.
    void RebuildRowList(Project* project);

    // ---- Widget interface ----
    int FirstFrame() override;
    int LastFrame() override;
    int RowCount() override;
    // With Shift held on a project row, moves the keys of every component
    // row by the delta.
    void OnClipMoved(int row, int clip, int delta) override;
    void SetClipStart(int row, int clip, int frame) override;
    void SetClipEnd(int row, int clip, int frame) override;
    int RowTypeCount() override;
    const char* RowTypeName(int type) override;
    const char* RowLabel(int row) override;
    int ClipCount(int row) override;
    int RowIndent(int row) override;
    uint32_t RowLabelColour(int row) override;
    // A component row first takes over its project's ranges.
    void GetClip(int row, int clip, int* start, int* end, int* type, uint32_t* colour) override;
    int RowExtraHeight(int row) override;
    bool ToggleRowExpanded(int row) override;
    void DrawRowDetails(int row, ImDrawList* drawList, const ImRect& clipRect, const ImRect& legendRect,
                        const ImRect& clippingRect, const ImRect& legendClippingRect, bool hovered) override;
    void DrawRowSummary(int row, ImDrawList* drawList, const ImRect& clipRect, const ImRect& clippingRect,
                        bool hovered) override;

    // Drops everything that refers to the component.
    void ForgetComponent(const EngineComponent* component);

    int32_t frame_end = 300;
    int32_t fps = 100;
    std::vector<SequenceItem*> rows;
    std::unordered_map<const EngineComponent*, std::unique_ptr<SequenceItem>> componentItems;
    std::unordered_map<const Project*, std::unique_ptr<SequenceItem>> projectItems;
    std::vector<KeySelectionEntry> keySelection;
    float keyDragOrigin[2] = {0.0f, 0.0f};
    int32_t frame_current = 0;
    int32_t selectedRow = -1;
    int32_t selectedClip = -1;
    int32_t view_frame_start = 0;
    float view_frame_range = 0.3f;  // pixels per frame
    uint8_t expanded = 1;
    uint8_t export_time_to_global = 0;
    int32_t loop_start = 0;
    int32_t loop_end = 0;
    uint8_t loop = 0;
    uint8_t printDebugVariables = 0;

private:
    SequenceItem* rowItem(int row);
    FrameRange* rowRange(int row, int clip);
    // The parameter of a component row with that unique id; null when none.
    Cvar* findRowParameter(uint64_t uuid);
    bool isKeySelected(const Cvar* parameter, int32_t frame) const;
    void deleteSelectedKeys();
    void dragSelectedKeys(int32_t frameDelta);
};

// The one timeline; none until project loading or the editor makes it.
extern Sequence* globalSequence;
// The timeline, made when there is none yet.
Sequence* EnsureGlobalSequence();

// ---- Lookups that report new entries (on the global timeline) ----
namespace Sequencer {
// Logs "New project added to sequencer <name>" when the item is new.
SequenceItem& GetSequenceItemForProject(Project* project);
// Logs "Adding new component to the sequencer:name" and adds a plain item
// (no range, no component) when the component has none.
SequenceItem& GetSequenceItemForComponent(EngineComponent* component);
}  // namespace Sequencer

// The projects whose ranges hold the frame (both ends included), in project
// list order; the first project alone when none does.
std::vector<Project*> GetActiveProjects(int32_t frame);

// The modifier state of the UI; clip moves carry keys only with Shift held.
// Answers false until the editor installs its own query.
using ShiftHeldQuery = bool (*)();
extern ShiftHeldQuery SequencerShiftHeld;

// ---- Timeline settings and music state ----
extern bool export_variables;        // keyframes are written into the parameters
extern bool syncToAudio;             // the frame follows the music position
extern bool preview_selected_layer;  // the editor previews the selected project
extern std::string audio_track_name; // music file, relative to the assets folder
extern int32_t editFrame;            // the editing frame as the rest of the program sees it
extern bool musicStarted;
extern bool musicPaused;
extern uint32_t musicStream;  // 0 until a stream was created
