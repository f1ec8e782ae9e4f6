/*
 * Draws the GPUQueries window from a GpuQueriesInput. DrawGpuQueriesWindow gathers the live frame
 * timer, texture cache, shader stage cache counters and collected GPU rows.
 * DrawGpuQueriesWindowWith turns these into text lines and an indented, colour-coded list. The
 * filter checkboxes write into one process-wide state, which gpuQueriesRowShown reads for the
 * rows.
 */
#include "editor/gpu_queries_window.h"

#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/timer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace {

// Thresholds are in nanoseconds, like GpuTimingRow averages: 100000 ns is 0.1 ms and 500000 ns is
// 0.5 ms.
constexpr uint64_t kFilter01Ns = 100000;
constexpr uint64_t kFilter05Ns = 500000;
constexpr float kIndentStep = 20.0f;

float milliseconds(uint64_t nanoseconds)
{
    return float(double(nanoseconds) / 1000000.0);
}

}  // namespace

GpuQueriesWindowState& gpuQueriesWindowState()
{
    static GpuQueriesWindowState state;
    return state;
}

std::string gpuQueriesFrameLine(const TimerNode* frameTimer)
{
    if (!frameTimer)
        return "Timer not found";
    char line[256];
    std::snprintf(line, sizeof(line), "<%s>: %6.3f(%6.1ffps),AVG:%6.3f(%6.1ffps),TOT:%.3f", frameTimer->name.c_str(),
                  double(frameTimer->last), 1.0 / double(frameTimer->last), double(frameTimer->average),
                  1.0 / double(frameTimer->average), frameTimer->sum);
    return line;
}

std::string gpuQueriesTextureLine(const std::vector<GFXAPI::CachedTexture>& cachedTextures)
{
    uint64_t total = 0;
    uint64_t inUse = 0;
    for (const GFXAPI::CachedTexture& entry : cachedTextures) {
        if (!entry.texture)
            continue;
        const GFXAPI::Texture& texture = *entry.texture;
        // Widening to 64 bits before the multiply keeps large images from overflowing: a 4096 x
        // 4096 texture at 4 bytes per pixel counts 67,108,864 bytes.
        const uint64_t bytes =
            uint64_t(GFXAPI::imgBytesForImageType(texture.imageType)) * texture.width * texture.height;
        total += bytes;
        if (entry.inUse)
            inUse += bytes;
    }
    // Sizes are decimal megabytes truncated by integer division, so 1,500,000 bytes shows as 1;
    // the count also includes entries with no texture.
    return fmt::format("Volatile Textures: {0}/{1}MB {2} Textures", inUse / 1000000, total / 1000000,
                       cachedTextures.size());
}

bool gpuQueriesRowShown(const GpuTimingRow& row, const GpuQueriesWindowState& state)
{
    if (!row.name)
        return false;
    // An average exactly at a threshold is hidden; with both filters on, the 0.5 ms one decides.
    if (state.filter01 && row.average <= kFilter01Ns)
        return false;
    return !(state.filter05 && row.average <= kFilter05Ns);
}

ImVec4 gpuQueriesRowColour(float averageMs)
{
    // Red rises and green falls linearly over 0 to 10 ms: 2.5 ms gives (0.25, 0.75, 0.6), and 10
    // ms or more gives full red and no green.
    return ImVec4(std::clamp(averageMs / 10.0f, 0.0f, 1.0f), std::clamp(1.0f - averageMs / 10.0f, 0.0f, 1.0f), 0.6f,
                  1.0f);
}

void DrawGpuQueriesWindowWith(const GpuQueriesInput& input)
{
    GpuQueriesWindowState& state = gpuQueriesWindowState();
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    // The background colour is pushed before Begin so the window takes it, and it is popped only
    // after End.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.3f));
    ImGui::Begin("GPUQueries", &state.open);
    ImGui::PushID("GPUQueries");

    ImGui::TextUnformatted(gpuQueriesFrameLine(input.frameTimer).c_str());
    // A null texture list is shown as an empty one, reporting 0/0MB and 0 textures.
    static const std::vector<GFXAPI::CachedTexture> none;
    ImGui::TextUnformatted(gpuQueriesTextureLine(input.cachedTextures ? *input.cachedTextures : none).c_str());
    ImGui::Text("Cache Hits:%u Misses:%u", input.cacheHits, input.cacheMisses);
    ImGui::Checkbox(">0.1ms Filter", &state.filter01);
    ImGui::SameLine();
    ImGui::Checkbox(">0.5ms Filter", &state.filter05);

    float innerTotal = 0.0f;
    for (uint32_t i = 0; input.rows && i < input.rowCount; ++i) {
        const GpuTimingRow& row = input.rows[i];
        const float average = milliseconds(row.average);
        if (gpuQueriesRowShown(row, state)) {
            const float indent = float(row.depth + 1) * kIndentStep;
            ImGui::PushStyleColor(ImGuiCol_Text, gpuQueriesRowColour(average));
            ImGui::Indent(indent);
            ImGui::Text("%s : ms:%.4f [%.4f]", row.name, double(average), double(milliseconds(row.maximum)));
            ImGui::Unindent(indent);
            ImGui::PopStyleColor();
        }
        // Rows deeper than 2 are summed whether or not the filters hide them.
        if (row.depth > 2)
            innerTotal += average;
    }
    ImGui::Text("Total Inner: ms:%.4f", double(innerTotal));

    ImGui::PopID();
    ImGui::End();
    ImGui::PopStyleColor();
}

void DrawGpuQueriesWindow()
{
    GpuQueriesInput input;
    input.frameTimer = timerFindNode("frame");
    input.cachedTextures = &GFXAPI::textureCache;
    input.cacheHits = shaderStageCacheHits;
    input.cacheMisses = shaderStageCacheMisses;
    input.rows = gpuQueryCollect(&input.rowCount);
    DrawGpuQueriesWindowWith(input);
}
