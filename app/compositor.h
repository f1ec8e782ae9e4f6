#pragma once
// One frame: the frame callback picks the time (clock, timeline or music) and
// ends a player run after 310 s, the frame function renders, and the layer compositor
// renders every active project in turn into the GBufferSet of its position,
// lending the layers of earlier projects to the later ones' storages.

#include "app/app_state.h"
#include "engine/timestep.h"

#include <cstdint>
#include <vector>

struct GBufferSet;
struct ImageBuffer;
struct Project;
struct ResourceRecord;

// A project's layer as later projects of the same frame read it:
// "layer/{0}", "layer/{0}/color" and "layer/{0}/depth". Owned here, never by
// a storage: storages only borrow them during a frame.
struct LayerRecords {
    ImageBuffer* buffer = nullptr;
    ResourceRecord* color = nullptr;
    ResourceRecord* depth = nullptr;
};

// Null until the project was first active.
const LayerRecords* FindLayerRecords(const Project* project);
// The GBufferSet of each position among a frame's active projects.
const std::vector<GBufferSet*>& LayerGBufferSets();

// The frame's Timestep: delta is time minus the previous time, 0 on the first
// call and when the time goes back.
Timestep NextTimestep(float time);

// Keeps the context for every later frame.
void SetFrameContext(const GlobalDemoContext& context);

void OnFrame();
void RenderFrame(float time);
void CompositeProjectLayers(const GlobalDemoContext& context, float time);

// The time OnFrame renders: the music position or the timeline's frame when
// the timeline drives the time, else the program clock. The player goes on
// with the clock once its music has played to its end.
float FrameTime();

// The editor frame's file-change scan is due when more than 10 ms (a steady
// clock's seconds) passed since the last one, whose time `lastScan` holds
// (negative before the first); a due scan's time is recorded there.
bool HotReloadScanDue(double now, double* lastScan);

// For tests: forget the previous time, so the next frame is a first frame,
// and the end of the music.
void ResetFrameTime();
