// One editor frame of the "Resource Manager" listing 1,000 images (two
// thumbnails each, textures already on the GPU so nothing is uploaded) and of
// the "GPUQueries" window with 500 scope rows, in a headless Dear ImGui
// context of 1920 x 1080. Target: each under 1 ms per frame.

#include "editor/gpu_queries_window.h"
#include "editor/resource_manager.h"
#include "engine/api/texture.h"
#include "engine/profiler.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "support/imgui_headless.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace {

void BM_ResourceManagerFrame(benchmark::State& state)
{
    HeadlessImGui ui(1920.0f, 1080.0f);
    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);
    const int images = int(state.range(0));
    std::vector<std::unique_ptr<GFXAPI::Texture>> textures;
    for (int i = 0; i < images; ++i) {
        auto texture = std::make_unique<GFXAPI::Texture>();
        texture->glName = gl::GLuint(i + 1);
        texture->width = 256u << (i % 3);
        texture->height = 256;
        texture->fromFile = true;
        const std::string name = fmt::format("images/image{0:04}.png", i);
        ResourceManagerStorage::AddTexture(CurrentStorage, name, texture.get())->path = name;
        textures.push_back(std::move(texture));
    }
    ResourceManagerState windowState;
    auto draw = [&windowState] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 1080));
        DrawResourceManagerWindow(&windowState);
    };
    ui.frame(draw);
    for (auto _ : state)
        ui.frame(draw);
    for (auto& [name, record] : CurrentStorage->records)
        static_cast<ResourceRecord*>(record)->object = nullptr;
}
BENCHMARK(BM_ResourceManagerFrame)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Argument: 1 with the filters on (half the rows are under 0.1 ms), 0 with
// every row shown.
void BM_GpuQueriesFrame(benchmark::State& state)
{
    HeadlessImGui ui(1920.0f, 1080.0f);
    std::vector<GpuTimingRow> rows(500);
    std::vector<std::string> names;
    for (size_t i = 0; i < rows.size(); ++i)
        names.push_back(fmt::format("Scope {0}", i));
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].name = names[i].c_str();
        rows[i].average = i % 2 ? 50000 : 1000000 + i * 1000;
        rows[i].maximum = rows[i].average * 2;
        rows[i].depth = uint32_t(i % 5);
    }
    GpuQueriesInput input;
    input.rows = rows.data();
    input.rowCount = uint32_t(rows.size());
    gpuQueriesWindowState().filter01 = gpuQueriesWindowState().filter05 = state.range(0) != 0;
    auto draw = [&input] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 1080));
        DrawGpuQueriesWindowWith(input);
    };
    ui.frame(draw);
    for (auto _ : state)
        ui.frame(draw);
}
BENCHMARK(BM_GpuQueriesFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
