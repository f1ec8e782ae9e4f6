// Keyframe evaluation: 10,000 keyed parameters evaluated at 1,000 frames spread
// over their keys, as EvaluateKeyframes alone and as ApplyKeyframesAtFrame
// (tree walk, track lookup, write, change notice). "per_param_frame" is the
// time of one parameter at one frame. The key count grows tenfold per row: a
// search shows as a small step per row where a scan would show tenfold (with
// 10,000 tracks the steps are mostly cache misses; the one-track rows show the
// search alone).

#include "app/keyframes.h"
#include "app/sequence.h"
#include "graph/component.h"
#include "graph/cvar_register.h"
#include "graph/project.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kParameters = 10000;
constexpr int kFrames = 1000;
constexpr int kParamsPerComponent = 10;
constexpr int kFramesPerKey = 10;

class BenchComponent : public EngineComponent {
public:
    explicit BenchComponent(const std::string& name) : EngineComponent(36, name)
    {
        tree = std::make_unique<CvarTreeNode>(name, nullptr);
        cvarTreeCurrent = tree.get();
        for (int i = 0; i < kParamsPerComponent; ++i)
            CvarTreeRegisterVec3(&params[i], "Param" + std::to_string(i), {0.0f, 0.0f, 0.0f});
        CvarTreePopBranch();
        tree->owner = this;
    }
    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnParameterChanged(Cvar*) override { ++notices; }

    Cvar params[kParamsPerComponent];
    std::unique_ptr<CvarTreeNode> tree;
    int64_t notices = 0;
};

// One project of 1,000 components with ten keyed parameters each.
struct KeyedProject {
    explicit KeyedProject(int keys)
    {
        project = CreateProject("bench");
        ProjectList = {project};
        MakeProjectCurrent(project);
        for (int c = 0; c < kParameters / kParamsPerComponent; ++c) {
            auto* component = new BenchComponent("c" + std::to_string(c));
            project->components->push_back(component);
            for (Cvar& parameter : component->params) {
                parameters.push_back(&parameter);
                for (int k = 0; k < keys; ++k) {
                    float v = float((k * 7 + c) % 13);
                    SetKeyframeValue(&parameter, k * kFramesPerKey, {v, v * 0.5f, -v, 0.0f});
                }
            }
        }
        lastFrame = keys * kFramesPerKey;
    }
    ~KeyedProject()
    {
        for (EngineComponent* component : *project->components)
            delete component;
        project->components->clear();
        ProjectList.clear();
    }
    int32_t frameAt(int i) const { return int32_t(int64_t(i) * lastFrame / kFrames); }

    Project* project = nullptr;
    std::vector<Cvar*> parameters;
    int32_t lastFrame = 0;
};

void setPerParameterFrame(benchmark::State& state)
{
    double count = double(kParameters) * kFrames;
    state.counters["per_param_frame"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EvaluateKeyframes(benchmark::State& state)
{
    KeyedProject keyed(int(state.range(0)));
    for (auto _ : state) {
        float sum = 0.0f;
        for (int f = 0; f < kFrames; ++f) {
            int32_t frame = keyed.frameAt(f);
            for (const Cvar* parameter : keyed.parameters)
                sum += EvaluateKeyframes(parameter, frame)[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    setPerParameterFrame(state);
}

void BM_ApplyKeyframesAtFrame(benchmark::State& state)
{
    KeyedProject keyed(int(state.range(0)));
    export_variables = true;
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f)
            ApplyKeyframesAtFrame(keyed.frameAt(f));
    }
    export_variables = false;
    setPerParameterFrame(state);
}

// One track, so its keys stay in cache: the cost of the search alone.
void BM_EvaluateOneTrack(benchmark::State& state)
{
    const int keys = int(state.range(0));
    BenchComponent component("one");
    Cvar* parameter = &component.params[0];
    for (int k = 0; k < keys; ++k)
        SetKeyframeValue(parameter, k * kFramesPerKey, {float(k % 5), 0.0f, 0.0f, 0.0f});
    const int64_t lastFrame = int64_t(keys) * kFramesPerKey;
    int64_t step = 0;
    for (auto _ : state) {
        int32_t frame = int32_t((step * 7919) % lastFrame);
        ++step;
        benchmark::DoNotOptimize(EvaluateKeyframes(parameter, frame));
    }
}

}  // namespace

BENCHMARK(BM_EvaluateOneTrack)->RangeMultiplier(10)->Range(10, 100000);
BENCHMARK(BM_EvaluateKeyframes)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyKeyframesAtFrame)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
