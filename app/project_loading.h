#pragma once
// Start-up's two loading steps: the global rendering resources and parameters
// (setup_global_ctx), then every project behind the loading screen
// (fx_setup_ctx): resources, the graph (or a default one) and the timeline.

#include "app/app_state.h"

#include <cstdint>

GlobalDemoContext setup_global_ctx(uint32_t width, uint32_t height);
GlobalDemoContext fx_setup_ctx(uint32_t width, uint32_t height);

// The loader picture with the white progress strip, presented at once.
// `progress` is the filled fraction, 0 to 1.
void PresentLoadingScreen(float progress);

// The graph of a project without "graph.json": a scene player named
// "Sceneplayer" over a scene with one camera, a voxelizer named "Voxelizer"
// and a ray tracer named "Raytracer", appended to the current component list.
// A component whose class cannot be made yet is left out.
void BuildDefaultGraph(uint32_t renderWidth, uint32_t renderHeight);
