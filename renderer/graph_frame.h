#pragma once
// One frame of the current project's graph: reset the renderer's per-frame
// counters, begin the deferred frame, evaluate the graph into a RenderList,
// order it, describe the order for the editor and run it pass by pass.

#include "engine/timestep.h"
#include "graph/render_list.h"

#include <vector>

class EngineComponent;

// Evaluates, orders and executes the graph of CurrentProject into the current
// GBufferSet. Called by the layer compositor once per active project.
void process_graph_frame(const Timestep& timestep);

// Runs an ordered sequence: pass entries under their profile scope
// "FUN:{owner}:Function"; "Shadowmap" items once per cascade framebuffer of a
// shadow-casting light; "Deferred" items into the current set's
// "deferred_deep" (or "deferred_particles" for target 2), not at all without
// that target; "Geometry" items by a plain call. Items of other passes are
// drawn by the scene player's stages.
void execute_render_item_passes(const std::vector<RenderItemPass>& ordered, const Timestep& timestep);

