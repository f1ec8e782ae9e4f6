/*
 * Implements the timeline model behind the sequencer widget: one SequenceItem per project and per
 * component, owned by two maps, plus a row list of raw pointers into those items that
 * RebuildRowList refills from the project list. Every constructed Sequence adds itself to a
 * process-wide list. A component-destroy callback, registered once, walks that list so each
 * sequence drops the rows and the item of a dying component. The widget callbacks index rows by
 * position and answer with neutral values for a row or clip out of range. GetActiveProjects reads
 * the global timeline's project ranges to pick which projects play at a frame.
 */
#include "app/sequence.h"

#include "app/keyframes.h"
#include "engine/log.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/project.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

Sequence* globalSequence = nullptr;
ShiftHeldQuery SequencerShiftHeld = nullptr;

bool export_variables = false;
bool syncToAudio = false;
bool preview_selected_layer = false;
std::string audio_track_name;
int32_t editFrame = 0;
bool musicStarted = false;
bool musicPaused = false;
uint32_t musicStream = 0;

namespace {

// Matches Sequence's default frame_end of 300, so a new item's single clip covers the whole
// default timeline.
constexpr FrameRange kNewItemRange{0, 300};
// Extra pixels per keyed parameter of an open component row.
constexpr int kLaneHeight = 15;

// ---- Colours: packed as the UI packs them, red in the lowest byte ----

uint32_t packChannel(float value)
{
    // Clamps, then rounds to the nearest step: 0.5 gives 127.5 + 0.5, truncated to 128, and 1.0
    // gives 255.
    return uint32_t(int(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f));
}

uint32_t packColour(float r, float g, float b, float a)
{
    // Alpha goes in the top byte, so opaque white packs to 0xFFFFFFFF.
    return packChannel(r) | packChannel(g) << 8 | packChannel(b) << 16 | packChannel(a) << 24;
}

// The UI's own HSV conversion, so timeline colours match its colour pickers.
uint32_t packHsv(float h, float s, float v)
{
    float r = v;
    float g = v;
    float b = v;
    // At zero saturation the colour is a grey, with every channel left at v.
    if (s != 0.0f) {
        // Scales the hue into sixths, so i is the sector and f the position within it; for example
        // h = 0.5 gives 3.0, which is sector 3 with f = 0.
        h = std::fmod(h, 1.0f) / (60.0f / 360.0f);
        int i = int(h);
        float f = h - float(i);
        float p = v * (1.0f - s);
        float q = v * (1.0f - s * f);
        float t = v * (1.0f - s * (1.0f - f));
        switch (i) {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        // Sector 5 lands here, as does any index the switch does not list.
        default: r = v; g = p; b = q; break;
        }
    }
    return packColour(r, g, b, 1.0f);
}

float categoryHue(const EngineComponent* component)
{
    // Spreads the categories over the hue circle in sevenths; for example, category 3 gives a hue
    // of about 0.43.
    return float(ComponentTypeInfoFor(component->typeId).category) / 7.0f;
}

const uint32_t kProjectColour = packColour(0.8f, 0.6f, 0.45f, 1.0f);

// ---- Every live sequence hears of destroyed components ----

// Never freed: components of static objects die during static destruction.
std::vector<Sequence*>& liveSequences()
{
    // Created on the first call, so a Sequence constructed during static initialisation still
    // finds the list.
    static auto* sequences = new std::vector<Sequence*>;
    return *sequences;
}

void onComponentDestroyed(EngineComponent* component)
{
    // A sequence that never held the component returns from ForgetComponent at its first lookup.
    for (Sequence* sequence : liveSequences())
        sequence->ForgetComponent(component);
}

std::unique_ptr<SequenceItem> newItem(int32_t type, std::vector<FrameRange> ranges)
{
    auto item = std::make_unique<SequenceItem>();
    item->type = type;
    item->ranges = std::move(ranges);
    return item;
}

}  // namespace

// ---- Sequence ----

Sequence::Sequence()
{
    // Only the first Sequence ever constructed registers the destroy callback; later sequences are
    // reached through liveSequences.
    static bool hooksRegistered = false;
    if (!hooksRegistered) {
        hooksRegistered = true;
        ComponentAddDestroyCallback(onComponentDestroyed);
    }
    // Paired with the erase in the destructor, so the callback stops reaching a sequence once it
    // is destroyed.
    liveSequences().push_back(this);
}

Sequence::~Sequence()
{
    std::erase(liveSequences(), this);
}

SequenceItem& Sequence::FindOrAddProjectItem(Project* project)
{
    // operator[] inserts an empty pointer for an unknown project, and the branch below fills it.
    // Nothing in this file erases project items.
    std::unique_ptr<SequenceItem>& item = projectItems[project];
    if (!item) {
        item = newItem(0, {kNewItemRange});
        item->project = project;
    }
    return *item;
}

SequenceItem& Sequence::FindOrAddComponentItem(EngineComponent* component)
{
    // The item stays in the map until ForgetComponent erases it when the component is destroyed.
    std::unique_ptr<SequenceItem>& item = componentItems[component];
    if (!item) {
        item = newItem(component->typeId, {kNewItemRange});
        item->component = component;
    }
    return *item;
}

SequenceItem* Sequence::FindComponentItem(const EngineComponent* component)
{
    auto found = componentItems.find(component);
    return found == componentItems.end() ? nullptr : found->second.get();
}

void Sequence::RebuildRowList(Project* project)
{
    // Rows only point into the two maps, so clearing the list frees no item.
    rows.clear();
    for (Project* listed : ProjectList) {
        SequenceItem& projectItem = FindOrAddProjectItem(listed);
        projectItem.indent = 0;
        rows.push_back(&projectItem);
        // Only the given project gets component rows beneath it; every other project shows as a
        // single row. A null project lists no components.
        if (listed != project)
            continue;
        for (EngineComponent* component : *listed->components) {
            // A component with no keyed parameter gets no row, but any item it already has is
            // kept.
            if (!CvarTreeAny(component->GetParameterTree(), HasKeyframes))
                continue;
            SequenceItem& componentItem = FindOrAddComponentItem(component);
            // Indent and project are reset on every rebuild. GetClip uses project to copy that
            // project's ranges onto the row.
            componentItem.indent = 0;
            componentItem.project = listed;
            componentItem.component = component;
            rows.push_back(&componentItem);
        }
    }
}

void Sequence::ForgetComponent(const EngineComponent* component)
{
    auto found = componentItems.find(component);
    if (found == componentItems.end())
        return;
    const SequenceItem* item = found->second.get();
    // Walks backwards so that an erase does not shift the indices still to be visited. Every
    // occurrence of the item is removed. The selection moves down once for each removal above it;
    // for example, with row 5 selected and the item at row 2, row 4 ends up selected.
    for (size_t i = rows.size(); i-- > 0;) {
        if (rows[i] != item)
            continue;
        rows.erase(rows.begin() + ptrdiff_t(i));
        if (selectedRow == int32_t(i)) {
            selectedRow = -1;
            selectedClip = -1;
        } else if (selectedRow > int32_t(i)) {
            --selectedRow;
        }
    }
    // Erased only after the loop, because until then rows held raw pointers into this item.
    componentItems.erase(found);
}

SequenceItem* Sequence::rowItem(int row)
{
    // A negative or past-the-end row gives null, which each widget callback turns into a neutral
    // answer.
    if (row < 0 || size_t(row) >= rows.size())
        return nullptr;
    return rows[size_t(row)];
}

FrameRange* Sequence::rowRange(int row, int clip)
{
    SequenceItem* item = rowItem(row);
    if (!item || clip < 0 || size_t(clip) >= item->ranges.size())
        return nullptr;
    return &item->ranges[size_t(clip)];
}

// ---- Widget interface ----

int Sequence::FirstFrame()
{
    return 0;
}

int Sequence::LastFrame()
{
    return frame_end;
}

int Sequence::RowCount()
{
    return int(rows.size());
}

void Sequence::OnClipMoved(int row, int, int delta)
{
    if (!SequencerShiftHeld || !SequencerShiftHeld())
        return;
    const SequenceItem* moved = rowItem(row);
    // Only a project row's clip carries keys; dragging a component row's clip moves the clip
    // alone. The index of the moved clip is ignored.
    if (!moved || moved->component)
        return;
    // The component rows are those of the selected project: the window lists
    // them under its row.
    std::vector<Cvar*> parameters;
    for (const SequenceItem* item : rows) {
        if (!item->component)
            continue;
        // Every keyed parameter of every listed component row shifts by the clip's delta; a
        // project clip dragged 20 frames to the right moves each key 20 frames later.
        for (Cvar* parameter : CvarTreeCollect(parameters, item->component->GetParameterTree(), -1)) {
            if (HasKeyframes(parameter))
                ShiftKeyframes(parameter, delta);
        }
    }
}

void Sequence::SetClipStart(int row, int clip, int frame)
{
    // A row or clip index out of range is ignored without any report.
    if (FrameRange* range = rowRange(row, clip))
        range->start = frame;
}

void Sequence::SetClipEnd(int row, int clip, int frame)
{
    if (FrameRange* range = rowRange(row, clip))
        range->end = frame;
}

int Sequence::RowTypeCount()
{
    return 9;
}

const char* Sequence::RowTypeName(int type)
{
    return ComponentTypeInfoFor(type).key.c_str();
}

const char* Sequence::RowLabel(int row)
{
    // One static buffer serves every call, and each call overwrites the last label, so the widget
    // must use the pointer before asking again. Row 3 named Camera gives "[03] Camera".
    static char label[512];
    const SequenceItem* item = rowItem(row);
    // A component name takes precedence over a project name; a missing row gives an empty name.
    const char* name = "";
    if (item && item->component)
        name = item->component->name.c_str();
    else if (item && item->project)
        name = item->project->name.c_str();
    // Longer names are cut at the buffer's end.
    std::snprintf(label, sizeof(label), "[%02d] %s", row, name);
    return label;
}

int Sequence::ClipCount(int row)
{
    const SequenceItem* item = rowItem(row);
    return item ? int(item->ranges.size()) : 0;
}

int Sequence::RowIndent(int row)
{
    const SequenceItem* item = rowItem(row);
    return item ? item->indent : 0;
}

uint32_t Sequence::RowLabelColour(int row)
{
    const SequenceItem* item = rowItem(row);
    // A component label uses its category hue at low saturation and full brightness; every project
    // row shares one fixed warm colour.
    if (item && item->component)
        return packHsv(categoryHue(item->component), 0.3f, 1.0f);
    return kProjectColour;
}

void Sequence::GetClip(int row, int clip, int* start, int* end, int* type, uint32_t* colour)
{
    SequenceItem* item = rowItem(row);
    if (!item)
        return;
    if (colour)
        *colour = item->component ? packHsv(categoryHue(item->component), 0.3f, 0.5f) : kProjectColour;
    // Component rows always show their project's clips.
    if (item->component && item->project) {
        // This call can create the project item, which is one reason GetClip changes state.
        SequenceItem& projectItem = FindOrAddProjectItem(item->project);
        if (&projectItem != item)
            item->ranges = projectItem.ranges;
    }
    // The project may have fewer ranges than the row had a moment ago.
    const FrameRange* range = rowRange(row, clip);
    // A missing range reports 0 to 0 rather than leaving the outputs as they were.
    if (start)
        *start = range ? range->start : 0;
    if (end)
        *end = range ? range->end : 0;
    if (type)
        *type = item->type;
}

int Sequence::RowExtraHeight(int row)
{
    const SequenceItem* item = rowItem(row);
    // A closed row or a project row adds no height.
    if (!item || !item->component || !item->expanded)
        return 0;
    std::vector<Cvar*> parameters;
    CvarTreeCollect(parameters, item->component->GetParameterTree(), -1);
    // For example, an open row with three keyed parameters adds 45 pixels.
    return kLaneHeight * int(std::count_if(parameters.begin(), parameters.end(), HasKeyframes));
}

bool Sequence::ToggleRowExpanded(int row)
{
    SequenceItem* item = rowItem(row);
    if (!item)
        return false;
    // Returns the new state: true when the row is now open.
    item->expanded = item->expanded ? 0 : 1;
    return item->expanded != 0;
}

// ---- The global timeline ----

Sequence* EnsureGlobalSequence()
{
    // Created on first use, by whichever caller comes first; the constructor also puts it in the
    // live list.
    if (!globalSequence)
        globalSequence = new Sequence;  // never destroyed
    return globalSequence;
}

namespace Sequencer {

SequenceItem& GetSequenceItemForProject(Project* project)
{
    Sequence* sequence = EnsureGlobalSequence();
    // Checked before the lookup, because FindOrAddProjectItem would make contains() true.
    if (!sequence->projectItems.contains(project))
        LOG_WARNING("New project added to sequencer <%s>", project->name.c_str());
    return sequence->FindOrAddProjectItem(project);
}

SequenceItem& GetSequenceItemForComponent(EngineComponent* component)
{
    Sequence* sequence = EnsureGlobalSequence();
    // Goes straight to the map rather than through FindOrAddComponentItem, so a new item also
    // keeps type 0.
    std::unique_ptr<SequenceItem>& item = sequence->componentItems[component];
    if (!item) {
        LOG_WARNING("Adding new component to the sequencer:%s", component->name.c_str());
        item = std::make_unique<SequenceItem>();
    }
    return *item;
}

}  // namespace Sequencer

std::vector<Project*> GetActiveProjects(int32_t frame)
{
    const std::vector<Project*> projects = ProjectList;
    std::vector<Project*> active;
    for (Project* project : projects) {
        const SequenceItem& item = Sequencer::GetSequenceItemForProject(project);
        bool inside = std::any_of(item.ranges.begin(), item.ranges.end(), [frame](const FrameRange& range) {
            // Both ends count, so a range of 0 to 300 holds frame 300.
            return range.start <= frame && frame <= range.end;
        });
        if (inside)
            active.push_back(project);
    }
    // Falls back to the first project, so while any project exists one is active. For example, at
    // frame 500 with every range at 0 to 300, only the first project is returned; with no projects
    // the result is empty.
    if (active.empty() && !projects.empty())
        active.push_back(projects.front());
    return active;
}
