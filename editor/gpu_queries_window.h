#pragma once
// The "GPUQueries" window: the frame time, the memory of the cached work
// textures, the shader stage cache's hits and misses, and the GPU scope
// timings indented by depth and coloured by cost.

#include "engine/api/texture.h"

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

struct TimerNode;
struct GpuTimingRow;

struct GpuQueriesWindowState {
    bool open = true;
    bool filter01 = true;  // ">0.1ms Filter": hides rows of 0.1 ms or less
    bool filter05 = true;  // ">0.5ms Filter": hides rows of 0.5 ms or less
};
GpuQueriesWindowState& gpuQueriesWindowState();

// What one frame of the window shows; DrawGpuQueriesWindow reads the live ones.
struct GpuQueriesInput {
    const TimerNode* frameTimer = nullptr;  // null: "Timer not found"
    const std::vector<GFXAPI::CachedTexture>* cachedTextures = nullptr;
    uint32_t cacheHits = 0;
    uint32_t cacheMisses = 0;
    const GpuTimingRow* rows = nullptr;
    uint32_t rowCount = 0;
};

// The first three lines, as shown.
std::string gpuQueriesFrameLine(const TimerNode* frameTimer);
std::string gpuQueriesTextureLine(const std::vector<GFXAPI::CachedTexture>& cachedTextures);
// Whether a row is listed under the filters, and its text colour.
bool gpuQueriesRowShown(const GpuTimingRow& row, const GpuQueriesWindowState& state);
ImVec4 gpuQueriesRowColour(float averageMs);

void DrawGpuQueriesWindowWith(const GpuQueriesInput& input);
void DrawGpuQueriesWindow();
