// Parameter trees: writing and reading their JSON form, and declaring
// components' parameters. Each figure is also given per parameter
// ("per_param"); doubling the size should about double the time.

#include "bench/support/bench_main.h"
#include "engine/data.h"
#include "graph/component.h"
#include "graph/cvar_json.h"
#include "graph/cvar_register.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times parameter-tree work with Google Benchmark: serialising a tree to JSON text, loading that
// text into an empty tree or into one whose parameters are already declared, saving and reloading
// a file, and declaring components' parameters either fresh or over trees that were loaded first.
// Tree builds synthetic trees of a chosen size, BenchComponent declares parameters the way
// components do through the current-branch global, and perParameter turns each case's time into a
// per-parameter figure. Building and destroying objects inside the loops runs with timing paused,
// so only the operation under study is measured. kParamsPerComponent sets both BenchComponent's
// array size and the branch width of non-flat trees.
constexpr int kParamsPerComponent = 10;

// Declares ten parameters of mixed kinds, one of them in a sub-branch, the way
// component factories do.
class BenchComponent : public EngineComponent {
public:
    explicit BenchComponent(const std::string& name) : EngineComponent(36, name)
    {
        // The component's tree is a root node (no parent) and becomes the current branch, so every
        // registration below that names no node lands in it.
        tree = std::make_unique<CvarTreeNode>(name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterFloat(&params[0], "Strength", 0.5f, 0.0f, 2.0f);
        CvarTreeRegisterInt(&params[1], "Count", 3);
        CvarTreeRegisterColor(&params[2], "Color", {1.0f, 0.5f, 0.25f, 1.0f});
        CvarTreeRegisterVec3(&params[3], "Position", {1.0f, 2.0f, 3.0f});
        CvarTreeRegisterBool(&params[4], "Enabled", 1.0f);
        CvarTreeRegisterResource(&params[5], "Texture", "textures/noise.png", 15);
        CvarTreeRegisterVec2(&params[6], "Scale", {1.0f, 1.0f});
        CvarTreeRegisterText(&params[7], "Program", "outColor *= params.param1;");
        // Phase and Mode go one level down, under a Details branch of the component's tree.
        CvarTreePushBranch("Details");
        CvarTreeRegisterFloat(&params[8], "Phase", 0.25f, 0.0f, 1.0f);
        CvarTreeRegisterEnum(&params[9], "Mode", kModes, 1);
        CvarTreePopBranch();
        CvarTreePopBranch();
        // The owner is set only after all ten parameters are registered.
        tree->owner = this;
    }
    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    // Three mode names followed by nullptr. BM_DeclareComponentsOverLoaded uses this list again.
    static constexpr const char* kModes[] = {"A", "B", "C", nullptr};
    // Ten slots, matching kParamsPerComponent; params[i] holds the i-th registration above.
    Cvar params[kParamsPerComponent];
    // The component owns its tree; GetParameterTree hands out a non-owning pointer.
    std::unique_ptr<CvarTreeNode> tree;
};

// A tree of `count` parameters: component-shaped branches under one node, or
// one flat branch.
struct Tree {
    Tree(int count, bool flat)
    {
        node = std::make_unique<CvarTreeNode>("Bench", nullptr);
        cvars = std::make_unique<Cvar[]>(size_t(count));
        CvarTreeNode* branch = node.get();
        for (int i = 0; i < count; ++i) {
            // In the non-flat shape a new child branch opens at every tenth index, so 10000
            // parameters make 1000 branches (c0, c10, c20, …) of ten each. The flat shape keeps
            // every parameter under the root.
            if (!flat && i % kParamsPerComponent == 0)
                branch = node->AdoptChild(std::make_unique<CvarTreeNode>("c" + std::to_string(i), node.get()));
            std::string name = "param" + std::to_string(i);
            Cvar* cvar = &cvars[size_t(i)];
            // Kinds rotate with i % 4. For example, i = 5 gives 5 % 4 = 1, so a Vec3 {1.5, 5,
            // -0.25}; i = 7 gives a resource "textures/t7.png".
            switch (i % 4) {
            case 0:
                CvarTreeRegisterFloat(cvar, name, float(i) * 0.1f, 0.0f, 1.0f, 2, branch);
                break;
            case 1:
                CvarTreeRegisterVec3(cvar, name, {1.5f, float(i), -0.25f}, 2, branch);
                break;
            case 2:
                CvarTreeRegisterColor(cvar, name, {0.1f, 0.2f, 0.3f, 1.0f}, 2, branch);
                break;
            default:
                CvarTreeRegisterResource(cvar, name, "textures/t" + std::to_string(i) + ".png", 15, 2, branch);
                break;
            }
            // Each parameter gets a distinct uuid, 1000 + i, so i = 7 gets 1007.
            cvar->uuid = 1000 + uint64_t(i);
        }
    }
    std::unique_ptr<CvarTreeNode> node;
    std::unique_ptr<Cvar[]> cvars;
};

void perParameter(benchmark::State& state, int64_t params)
{
    // kIsIterationInvariantRate multiplies params by the iteration count and divides by elapsed
    // time, and kInvert flips the result, so per_param reads as time per parameter rather than
    // parameters per second.
    state.SetItemsProcessed(state.iterations() * params);
    state.counters["per_param"] =
        benchmark::Counter(double(params), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TreeToJson(benchmark::State& state)
{
    // range(0) is the parameter count; a nonzero range(1) selects the flat shape.
    Tree tree(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(CvarTreeToJson(tree.node.get()));
    perParameter(state, state.range(0));
}

// Into an empty branch: every parameter becomes a loader-made record.
void BM_TreeLoadIntoEmpty(benchmark::State& state)
{
    Tree tree(int(state.range(0)), state.range(1) != 0);
    // The text is serialised once, outside the timed loop, and every iteration parses the same
    // string.
    std::string text = CvarTreeToJson(tree.node.get());
    for (auto _ : state) {
        // Creating the fresh target and destroying it afterwards are both paused, so only the load
        // itself is timed.
        state.PauseTiming();
        auto target = std::make_unique<CvarTreeNode>("Bench", nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize(CvarTreeLoadFromJson(text, 2, target.get()));
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    perParameter(state, state.range(0));
}

// Into a tree that declared every parameter: values only.
void BM_TreeLoadIntoDeclared(benchmark::State& state)
{
    Tree tree(int(state.range(0)), state.range(1) != 0);
    std::string text = CvarTreeToJson(tree.node.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(CvarTreeLoadFromJson(text, 2, tree.node.get()));
    perParameter(state, state.range(0));
}

// Whole files under the assets folder (written through a temporary and a rename).
void BM_TreeSaveAndLoadFile(benchmark::State& state)
{
    // The folder is named after the process id, so two bench processes running at once get
    // separate folders.
    std::string folder = (std::filesystem::temp_directory_path() / ("params_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    // The trailing slash is added here, so data paths such as "variables.json" resolve inside the
    // folder.
    dataSetBasePath(folder + "/");
    Tree tree(int(state.range(0)), false);
    for (auto _ : state) {
        CvarTreeSave(tree.node.get(), "variables.json");
        // Each iteration saves the file and then reads it back from disk into the same tree that
        // wrote it.
        CvarTreeLoadFromJson(dataLoadFile("variables.json").view(), 2, tree.node.get());
    }
    // The folder is removed only after the loop, once every iteration has finished with the file.
    std::filesystem::remove_all(folder);
    perParameter(state, state.range(0));
}

void BM_DeclareComponents(benchmark::State& state)
{
    int64_t count = state.range(0);
    std::vector<std::unique_ptr<BenchComponent>> components;
    // Reserving up front keeps vector reallocation out of the timed pushes.
    components.reserve(size_t(count));
    for (auto _ : state) {
        for (int64_t i = 0; i < count; ++i)
            components.push_back(std::make_unique<BenchComponent>("component" + std::to_string(i)));
        state.PauseTiming();
        // Destroying the components is paused, so only construction, and with it declaration, is
        // timed.
        components.clear();
        state.ResumeTiming();
    }
    perParameter(state, count * kParamsPerComponent);
}

// The graph-load order: a loaded tree first, then declarations that claim its
// loader-made records.
void BM_DeclareComponentsOverLoaded(benchmark::State& state)
{
    int64_t count = state.range(0);
    BenchComponent sample("sample");
    // The sample's tree is serialised once; every loaded tree below is parsed from this text.
    std::string text = CvarTreeToJson(sample.tree.get());
    std::vector<std::unique_ptr<CvarTreeNode>> loaded;
    std::vector<std::unique_ptr<BenchComponent>> components;
    for (auto _ : state) {
        // Untimed set-up: each of the count loaded trees is parsed from the text, and each
        // component is built. A component's constructor already declares into its own tree, so
        // that work stays out of the timing too.
        state.PauseTiming();
        for (int64_t i = 0; i < count; ++i) {
            loaded.push_back(std::make_unique<CvarTreeNode>("sample", nullptr));
            CvarTreeLoadFromJson(text, 2, loaded.back().get());
            components.push_back(std::make_unique<BenchComponent>("sample"));
        }
        state.ResumeTiming();
        for (int64_t i = 0; i < count; ++i) {
            CvarTreeNode* tree = loaded[size_t(i)].get();
            Cvar* p = components[size_t(i)]->params;
            // Timed: every parameter is declared again, this time naming the loaded tree
            // explicitly, so each declaration meets a record the loader made.
            CvarTreeRegisterFloat(&p[0], "Strength", 0.5f, 0.0f, 2.0f, 2, tree);
            CvarTreeRegisterInt(&p[1], "Count", 3, 2, tree);
            CvarTreeRegisterColor(&p[2], "Color", {1.0f, 0.5f, 0.25f, 1.0f}, 2, tree);
            CvarTreeRegisterVec3(&p[3], "Position", {1.0f, 2.0f, 3.0f}, 2, tree);
            CvarTreeRegisterBool(&p[4], "Enabled", 1.0f, 2, tree);
            CvarTreeRegisterResource(&p[5], "Texture", "textures/noise.png", 15, 2, tree);
            CvarTreeRegisterVec2(&p[6], "Scale", {1.0f, 1.0f}, 2, tree);
            CvarTreeRegisterText(&p[7], "Program", "", 2, tree);
            // The Details branch is entered through the current-branch global, so it is pointed at
            // the loaded tree before the push.
            cvarTreeCurrent = tree;
            CvarTreePushBranch("Details");
            CvarTreeRegisterFloat(&p[8], "Phase", 0.25f, 0.0f, 1.0f);
            CvarTreeRegisterEnum(&p[9], "Mode", BenchComponent::kModes, 1);
            CvarTreePopBranch();
        }
        state.PauseTiming();
        components.clear();
        loaded.clear();
        // After the loaded trees are destroyed the global would point into freed memory, so it
        // goes back to the root before the next iteration or case.
        cvarTreeCurrent = &cvarTreeRoot;
        state.ResumeTiming();
    }
    perParameter(state, count * kParamsPerComponent);
}

}  // namespace

// ArgsProduct runs every pairing: 10000 and 20000 parameters, each in both shapes, for four runs
// per case.
BENCHMARK(BM_TreeToJson)->ArgsProduct({{10000, 20000}, {0, 1}})->ArgNames({"params", "flat"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeLoadIntoEmpty)->ArgsProduct({{10000, 20000}, {0, 1}})->ArgNames({"params", "flat"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeLoadIntoDeclared)->ArgsProduct({{10000, 20000}, {0, 1}})->ArgNames({"params", "flat"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeSaveAndLoadFile)->Arg(10000)->Arg(20000)->ArgName("params")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeclareComponents)->Arg(1000)->Arg(2000)->ArgName("components")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeclareComponentsOverLoaded)->Arg(1000)->Arg(2000)->ArgName("components")->Unit(benchmark::kMillisecond);

// The save lines of the file benchmark would flood the console.
int main(int argc, char** argv)
{
    // benchQuietMain is the entry point in place of Google Benchmark's default main.
    return benchQuietMain(argc, argv);
}
