// Loading a timeline file whose one track holds many keys, written in frame
// order and in the reverse order: the time should grow with the number of
// keys alike for both, not with its square for one of them.

#include "app/keyframes.h"
#include "app/sequence.h"
#include "app/sequencer_file.h"
#include "engine/data.h"
#include "graph/component.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "support/bench_work.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Registers one float parameter, "Gain", with default 0.5 and range 0 to 2, in its own parameter
// tree. It fixes the component and parameter ids at 1001 and 2002, the ids the generated timeline
// file names.
class BenchComponent : public EngineComponent {
public:
    BenchComponent() : EngineComponent(36, "keyed")
    {
        tree = std::make_unique<CvarTreeNode>(name, nullptr);
        // Registration goes into whichever tree is current, so this one is made current before the
        // register call and its branch is popped after.
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterFloat(&gain, "Gain", 0.5f, 0.0f, 2.0f);
        CvarTreePopBranch();
        tree->owner = this;
        uuid = 1001;
        gain.uuid = 2002;
    }
    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnParameterChanged(Cvar*) override {}

    Cvar gain;
    std::unique_ptr<CvarTreeNode> tree;
};

// Builds a JSON timeline with one component and one parameter track holding the given number of
// keys. For example, 3 descending keys give frames 2, 1, 0 with v0 = (frame % 7) * 0.5, that is
// 1.0, 0.5 and 0.0. The first key has no leading comma.
std::string timelineText(int64_t keys, bool descending)
{
    std::string text = R"({"components": [{"uuid": 1001, "cvars": [{"uuid": 2002, "keyframes": [)";
    for (int64_t k = 0; k < keys; ++k) {
        const int64_t frame = descending ? keys - 1 - k : k;
        text += fmt::format("{}{{\"frame\": {}, \"v0\": {}, \"v1\": 0.0, \"v2\": 0.0, \"v3\": 0.0}}",
                            k ? ", " : "", frame, double(frame % 7) * 0.5);
    }
    return text + "]}]}]}";
}

// The file is written once, outside the timed loop. Each iteration clears the tracks with timing
// paused, so every load starts empty. After the loop, the run fails unless the gain track holds
// exactly the given number of keys.
void BM_LoadTimeline(benchmark::State& state)
{
    const int64_t keys = state.range(0);
    const bool descending = state.range(1) != 0;
    dataSetBasePath(benchWorkFolder());
    const std::string path = "timeline.json";
    {
        FILE* file = std::fopen(dataJoinPath(path).c_str(), "wb");
        const std::string text = timelineText(keys, descending);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    Project* project = CreateProject("bench");
    ProjectList = {project};
    MakeProjectCurrent(project);
    auto* component = new BenchComponent();
    project->components->push_back(component);
    for (auto _ : state) {
        state.PauseTiming();
        keyframeTracks.clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(SequencerManager::Load(path));
    }
    if (FindKeyframeTrack(&component->gain) == nullptr ||
        FindKeyframeTrack(&component->gain)->keys.size() != size_t(keys))
        state.SkipWithError("the keys were not all loaded");
    keyframeTracks.clear();
    project->components->clear();
    delete component;
    ProjectList.clear();
    state.SetLabel(descending ? "descending" : "in order");
}

}  // namespace

// Three sizes times two orders give six cases, each timed once per repetition over three
// repetitions.
BENCHMARK(BM_LoadTimeline)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

BENCHMARK_MAIN();
