// One frame of graph work for graphs of 1,000 and 10,000 components (and
// 30,000, to show the cost per component levelling off once the graph no
// longer fits in the caches): evaluation (sources first, value links copied
// into parameters, Update), the scene hierarchy, the dependency order and the
// pass descriptions. Prints the time per component ("per_component"); the
// target is at most 0.5 us, the same from 1,000 to 30,000 components.
//
// The graph is built of blocks of ten: a head feeding a chain of four and a
// fan-out of five consumers. Every third component draws a render item; every
// sixth is the parent of the item-drawing component three before it; every
// tenth adds per-frame work that waits for an item; a stand-in scene player
// schedules each item in the "Geometry" and "Deferred" passes.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "graph/value_output.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class BenchNode : public EngineComponent {
public:
    BenchNode(std::string name, bool root, bool item)
        : EngineComponent(36, std::move(name)), m_root(root), m_item(item)
    {
        tree = std::make_unique<CvarTreeNode>(this->name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterVec3(&offset, "Offset", {0.0f, 0.0f, 0.0f});
        CvarTreePopBranch();
        tree->owner = this;
        value.values = {1.0f, 2.0f, 3.0f};
        value.mask = 0b111;
        AddOutput("value", PinType::Value)->payload = &value;
        AddInput("in", {PinType::Value}, true);
        offset.graphExposed = 1;
        ToggleParameterInput(&offset);
        if (m_item) {
            AddChildPin();
            AddEntityPin();
        }
    }

    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    bool GetTransformHandles(Cvar** p, Cvar** r, Cvar** s) override
    {
        *p = *r = *s = &offset;
        return m_item;
    }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return !m_root; }
    void OnParameterChanged(Cvar*) override { ++changes; }

    void Update(RenderList& list, const Timestep&) override
    {
        if (m_item) {
            Matrix matrix = Matrix::Identity();
            matrix.m[3] = offset.value[0];
            list.items.emplace_back([](Camera*, const Matrix*, Renderer::Pass, const Timestep&) {}, this, matrix);
        }
        if (functionWaitsFor)
            list.functions.push_back(PassEntry{[](Camera*, const Timestep&) {}, this,
                                               {{functionWaitsFor, Renderer::Deferred}}});
    }

    Cvar offset;
    std::unique_ptr<CvarTreeNode> tree;
    ValueOutput value;
    EngineComponent* functionWaitsFor = nullptr;
    int changes = 0;

private:
    bool m_root;
    bool m_item;
};

class BenchPlayer : public EngineComponent {
public:
    BenchPlayer() : EngineComponent(0, "player"), m_tree("player", nullptr) { m_tree.owner = this; }

    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return false; }

    void RegisterPasses(RenderList& list, std::vector<RenderItemPass>& sequence) override
    {
        for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Deferred}) {
            for (RenderItem& item : list.items) {
                RenderItemPass entry;
                entry.item = &item;
                entry.pass = pass;
                sequence.push_back(entry);
            }
        }
    }

private:
    CvarTreeNode m_tree;
};

struct BenchGraph {
    explicit BenchGraph(int count)
    {
        project = CreateProject("bench");
        MakeProjectCurrent(project);
        project->components->push_back(new BenchPlayer);
        std::vector<BenchNode*> nodes;
        for (int i = 0; i < count; ++i) {
            const int inBlock = i % 10;
            const bool root = inBlock == 4 || inBlock >= 5;
            auto* node = new BenchNode("node" + std::to_string(i), root, i % 3 == 0);
            nodes.push_back(node);
            project->components->push_back(node);
            const int head = i - inBlock;
            if (inBlock >= 1 && inBlock <= 4)
                node->FindInput("Offset")->connections.push_back(nodes[size_t(i - 1)]->outputs[0]->id);
            else if (inBlock >= 5)
                node->FindInput("in")->connections.push_back(nodes[size_t(head)]->outputs[0]->id);
            if (i % 6 == 3)
                node->childPin->connections.push_back(nodes[size_t(i - 3)]->entityPin->id);
            if (inBlock == 5)
                node->functionWaitsFor = nodes[size_t(i - i % 3)];
        }
    }
    ~BenchGraph()
    {
        for (EngineComponent* component : *project->components)
            delete component;
        project->components->clear();
    }

    Project* project = nullptr;
};

void BM_GraphFrame(benchmark::State& state)
{
    const int count = int(state.range(0));
    BenchGraph graph(count);
    RenderList list;
    std::vector<RenderItemPass> ordered;
    size_t entries = 0;
    for (auto _ : state) {
        evaluate_project_graph(list, Timestep{1.0f, 0.016f, 0});
        build_render_item_order(ordered, *CurrentComponents, list);
        describe_render_item_passes(ordered);
        entries = ordered.size();
        benchmark::DoNotOptimize(RenderPassDescriptions.data());
        ordered.clear();
        list.Clear();
    }
    state.counters["entries"] = double(entries);
    state.counters["per_component"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Evaluation alone, without ordering and descriptions.
void BM_GraphEvaluation(benchmark::State& state)
{
    const int count = int(state.range(0));
    BenchGraph graph(count);
    RenderList list;
    for (auto _ : state) {
        evaluate_project_graph(list, Timestep{1.0f, 0.016f, 0});
        benchmark::DoNotOptimize(list.items.data());
        list.Clear();
    }
    state.counters["per_component"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_GraphFrame)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphEvaluation)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
