// "graph.json": saving and loading a graph of N components with 2N links
// (each component reads the two before it, so the graph is one long chain of
// dependencies). Figures are also given per component ("per_component");
// doubling N should about double the time. The components rebuild nothing,
// so the load figure is the loader's own work (parsing, creation, links,
// resolution, parameters, and its log lines).

#include "bench/support/bench_main.h"
#include "engine/data.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar_register.h"
#include "graph/graph_manager.h"
#include "graph/project.h"
#include "graph/resource_storage.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// The factory in BenchFolder is registered under this same type id, so components saved by
// BM_GraphSave and read back by BM_GraphLoad are created as BenchComponent.
constexpr int32_t kBenchType = 36;  // "Primitive"

// Five parameters, one input that takes several links, one output.
class BenchComponent : public EngineComponent {
public:
    // The parameter tree is made current before any registration, so the five parameters land in
    // this component's own tree. Phase is registered between the Details push and its pop, which
    // places it under that branch.
    explicit BenchComponent(const std::string& name) : EngineComponent(kBenchType, name)
    {
        tree = std::make_unique<CvarTreeNode>(name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterFloat(&params[0], "Strength", 0.5f, 0.0f, 2.0f);
        CvarTreeRegisterColor(&params[1], "Color", {1.0f, 0.5f, 0.25f, 1.0f});
        CvarTreeRegisterVec3(&params[2], "Position", {1.0f, 2.0f, 3.0f});
        CvarTreeRegisterResource(&params[3], "Texture", "textures/noise.png", 15);
        CvarTreePushBranch("Details");
        CvarTreeRegisterFloat(&params[4], "Phase", 0.25f, 0.0f, 1.0f);
        CvarTreePopBranch();
        CvarTreePopBranch();
        tree->owner = this;
        // The third argument lets this one input take several links; buildGraph connects two to
        // it.
        AddInput("in", {PinType::Value}, true);
        AddOutput("out", PinType::Value);
    }
    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    // Hands the loader a raw owning pointer; clearProject is what deletes it.
    static EngineComponent* create(const std::string& name) { return new BenchComponent(name); }

    Cvar params[5];
    std::unique_ptr<CvarTreeNode> tree;
};

// Deletes every component and clears the storage listener lists. It runs before each build, before
// each timed load and after each benchmark, so every load starts from an empty project.
void clearProject()
{
    for (EngineComponent* component : *CurrentComponents)
        delete component;
    CurrentComponents->clear();
    CurrentStorage->modifiedListeners.clear();
    CurrentStorage->replacedListeners.clear();
}

void buildGraph(int64_t count)
{
    clearProject();
    for (int64_t i = 0; i < count; ++i) {
        auto* component = new BenchComponent("component" + std::to_string(i));
        // Positions and the first parameter vary by index, so the saved file holds distinct values
        // rather than the same record N times.
        component->editorPosition = {float(i % 7) * 40.0f, float(i) * 3.0f};
        component->params[0].value[0] = float(i) * 0.001f;
        CurrentComponents->push_back(component);
    }
    for (int64_t i = 0; i < count; ++i) {
        EngineComponent* component = (*CurrentComponents)[size_t(i)];
        for (int64_t back : {1, 2}) {
            // The index wraps around, so the first components read from the last. For count 500,
            // component 0 reads 499 and 498, and component 1 reads 0 and 499.
            int64_t source = (i - back + count) % count;
            // Links are made by the source's output id, and every component gets exactly two.
            component->ConnectInput("in", (*CurrentComponents)[size_t(source)]->outputs[0]->id);
        }
    }
}

// Gives each process its own temporary folder and points the data base path at it. That is how
// dataJoinPath and Load("graph.json") resolve there. The destructor deletes the folder.
struct BenchFolder {
    BenchFolder()
    {
        path = (std::filesystem::temp_directory_path() / ("graph_file_bench_" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(path);
        dataSetBasePath(path + "/");
        // A project is created only on the first run and then shared by every later benchmark run.
        if (!CurrentProject)
            MakeProjectCurrent(CreateProject("bench"));
        ComponentTypeSetFactory(kBenchType, BenchComponent::create);
    }
    ~BenchFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

// perComponent: the counter is N per iteration taken as a rate and then inverted. It reports
// seconds per component, not components per second.
void perComponent(benchmark::State& state)
{
    state.SetComplexityN(state.range(0));
    state.counters["per_component"] = benchmark::Counter(
        double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GraphSave(benchmark::State& state)
{
    BenchFolder folder;
    buildGraph(state.range(0));
    std::string path = dataJoinPath("graph.json");
    // Each iteration overwrites the same file.
    for (auto _ : state)
        benchmark::DoNotOptimize(GraphManager::Save(path));
    clearProject();
    perComponent(state);
}

void BM_GraphLoad(benchmark::State& state)
{
    BenchFolder folder;
    buildGraph(state.range(0));
    // Saved once, outside the timed loop, so each timed iteration measures only the load.
    GraphManager::Save(dataJoinPath("graph.json"));
    for (auto _ : state) {
        // Timing pauses so that deleting the previous load's components is not counted.
        state.PauseTiming();
        clearProject();
        state.ResumeTiming();
        benchmark::DoNotOptimize(GraphManager::Load("graph.json"));
    }
    clearProject();
    perComponent(state);
}

void sizes(benchmark::internal::Benchmark* bench)
{
    // Each size doubles the last, which lets the O(N) fit show whether time grows linearly.
    for (int count : {500, 1000, 2000, 4000, 8000})
        bench->Arg(count);
    bench->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

}  // namespace

BENCHMARK(BM_GraphSave)->Apply(sizes);
BENCHMARK(BM_GraphLoad)->Apply(sizes);

// The loader logs several lines per component.
int main(int argc, char** argv)
{
    return benchQuietMain(argc, argv);
}
