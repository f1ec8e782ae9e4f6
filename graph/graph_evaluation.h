#pragma once
// Once per frame and project, the graph is evaluated: every root component and,
// depth first, every component it depends on runs once; connected values are
// pushed into the consumers' parameters; each component adds its render items
// and per-frame work to a RenderList; the items of child components are then
// placed under their parents' transforms. The renderer orders and runs the list.

#include "engine/timestep.h"
#include "graph/component.h"
#include "graph/render_list.h"

#include <tsl/robin_map.h>

#include <cstdint>
#include <string>
#include <vector>

// Incremented once per evaluated project graph; a component whose
// lastEvaluated equals it has run in this pass.
extern uint32_t EvaluationStamp;
// Tag -> index of the current project's components, rebuilt by every evaluation.
extern tsl::robin_map<std::string, int32_t> FrameTagMap;
// One text per executed entry of the last ordered sequence, for the editor.
extern std::vector<std::string> RenderPassDescriptions;

// Evaluates C after its sources, unless it already ran under this stamp.
// Sources are searched in the current project's component list. A cycle of
// links is broken at the component met again (a warning, once per component);
// a link whose payload is not of a type the input accepts is ignored (a
// rate-limited warning).
void evaluate_engine_component(RenderList& list, EngineComponent* component, const Timestep& timestep,
                               uint32_t stamp);

// The graph part of one frame of the current project: the tag map, a new
// stamp, every root (IsDependencyOnly false) in list order, then the scene
// hierarchy on the list's items. What the walk reads of each component's
// inputs (their links and parameter bindings) is gathered into flat arrays
// once per frame, a block of components ahead of the walk; pins looked up by
// id come from a table kept while no component's pins change. A component's
// links are read once per frame, at the latest when the walk reaches it, and
// possibly before earlier components' Updates: links an Update changes take
// effect the next frame; pins an Update adds or removes are read again.
void evaluate_project_graph(RenderList& list, const Timestep& timestep);

// ---- Scene hierarchy ----

struct SceneHierarchy {
    struct Slot {
        Matrix* matrix = nullptr;  // the component's last render item's, the one that takes part
        EngineComponent* parent = nullptr;
        bool parentKnown = false;  // `parent` came from the index of "child" links
        bool inProgress = false;
        bool finished = false;
    };
    // One slot per component met in this pass.
    ComponentSlots slots;
    std::vector<Slot> entries;
    // Item owners in the order of their first item.
    std::vector<EngineComponent*> owners;
    // Parents come from one pass over the current list's "child" links, in
    // place of a walk of the list per child.
    bool parentsIndexed = false;

    Slot& SlotOf(EngineComponent* component);
    EngineComponent* ParentOf(EngineComponent* component);
};

// Puts C's item matrix into its parent's frame (parent matrix * C's matrix),
// after the parent's own. A component with an entity pin and a parent but no
// item, or whose parent has none, gets a rate-limited error and keeps its matrix.
void process_engine_component_for_scene_hierarchy(EngineComponent* component, SceneHierarchy& hierarchy);
// The step over a list's items.
void scene_hierarchy_apply(std::vector<RenderItem>& items);

// ---- Descriptions ----

// "RPI:{owner} / {pass}   {x} {y} {z}" for an item, "RFI:{owner} / {pass}" for a pass entry.
std::string describe_render_item_pass(const RenderItemPass& entry);
// Replaces RenderPassDescriptions with one text per entry.
void describe_render_item_passes(const std::vector<RenderItemPass>& ordered);

// For tests: every rate-limited message fires on its next occurrence again.
void ResetEvaluationErrorCounters();
