// One frame of graph work for graphs of 1,000 and 10,000 components (and
// 30,000, to show the cost per component levelling off once the graph no
// longer fits in the caches): evaluation (sources first, value links copied
// into parameters, Update), the scene hierarchy, the dependency order and the
// pass descriptions. Prints the time per component ("per_component"); the
// target is at most 0.5 us, the same from 1,000 to 30,000 components.
//
// BM_AgainstLinearWalks times the same graph's evaluation with its scene
// hierarchy, and its dependency order, against the same work done with the
// walks the graph's design gives: every link's source and every linked
// output found by walking the component list and its pins, the hierarchy
// through a map of item matrices and each child's walk for its parent, and
// the order built in a plain list by walking it for every dependency. The
// two run in turn in one process, frame after frame; the counters are the
// medians in processor time ("*_us") and their ratios.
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

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// A synthetic component with a three-float value output and a vec3 Offset parameter that a link
// can feed; built as an item node it also takes a child and an entity pin and draws one render
// item per frame whose matrix follows Offset.
class BenchNode : public EngineComponent {
public:
    BenchNode(std::string name, bool root, bool item)
        : EngineComponent(36, std::move(name)), m_root(root), m_item(item)
    {
        // cvarTreeCurrent points at the node's own tree so that Offset is registered into it; the
        // branch is popped right after.
        tree = std::make_unique<CvarTreeNode>(this->name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterVec3(&offset, "Offset", {0.0f, 0.0f, 0.0f});
        CvarTreePopBranch();
        // The owner lets a parameter change reach this node, as walkEvaluate reads tree->owner.
        tree->owner = this;
        value.values = {1.0f, 2.0f, 3.0f};
        // All three mask bits are set, so a consumer copying this output writes x, y and z of its
        // parameter.
        value.mask = 0b111;
        AddOutput("value", PinType::Value)->payload = &value;
        AddInput("in", {PinType::Value}, true);
        offset.graphExposed = 1;
        // Exposing Offset and toggling it gives the node the Offset input that BenchGraph links
        // along each chain.
        ToggleParameterInput(&offset);
        // Only item nodes get the child and entity pins that BenchGraph's parent links use.
        if (m_item) {
            AddChildPin();
            AddEntityPin();
        }
    }

    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    // All three handles are the Offset cvar; the return value says whether the node has a
    // transform at all.
    bool GetTransformHandles(Cvar** p, Cvar** r, Cvar** s) override
    {
        *p = *r = *s = &offset;
        return m_item;
    }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    // Only root nodes are evaluated for their own sake; the others run when a root's links pull
    // them in.
    bool IsDependencyOnly() override { return !m_root; }
    void OnParameterChanged(Cvar*) override { ++changes; }

    // Item nodes add one item with an empty draw callback whose entry 3 is Offset's x; a node with
    // functionWaitsFor also adds a function entry that depends on that component's Deferred pass.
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
    // Set only for position 5 of each block of ten.
    EngineComponent* functionWaitsFor = nullptr;
    // Counts the OnParameterChanged calls.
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
        // The new project is made current, so the later uses of *CurrentComponents see these
        // components.
        project = CreateProject("bench");
        MakeProjectCurrent(project);
        // The player is the first component, so its entries come first when passes are registered
        // in list order.
        project->components->push_back(new BenchPlayer);
        std::vector<BenchNode*> nodes;
        for (int i = 0; i < count; ++i) {
            const int inBlock = i % 10;
            // Block positions 4 to 9 are roots: the chain's end at 4 and the five consumers.
            const bool root = inBlock == 4 || inBlock >= 5;
            auto* node = new BenchNode("node" + std::to_string(i), root, i % 3 == 0);
            nodes.push_back(node);
            project->components->push_back(node);
            const int head = i - inBlock;
            // For the block starting at 20, nodes 21 to 24 each take the previous node's value
            // into Offset, forming the chain 20, 21, 22, 23, 24, while 25 to 29 link their in pin
            // to head 20.
            if (inBlock >= 1 && inBlock <= 4)
                node->FindInput("Offset")->connections.push_back(nodes[size_t(i - 1)]->outputs[0]->id);
            else if (inBlock >= 5)
                node->FindInput("in")->connections.push_back(nodes[size_t(head)]->outputs[0]->id);
            // i % 6 == 3 makes both i and i − 3 multiples of 3, so both are item nodes with the
            // needed pins: node 9 becomes the parent of node 6, node 15 of node 12.
            if (i % 6 == 3)
                node->childPin->connections.push_back(nodes[size_t(i - 3)]->entityPin->id);
            // The awaited item is the nearest multiple of 3 at or below i, already built: i = 25
            // waits for 24, i = 15 for itself, i = 5 for 3.
            if (inBlock == 5)
                node->functionWaitsFor = nodes[size_t(i - i % 3)];
        }
    }
    ~BenchGraph()
    {
        // Every component, the player included, is deleted and the list emptied, so the project
        // holds no pointers to them.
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
    // One frame per iteration: evaluation, the dependency order and the pass descriptions.
    for (auto _ : state) {
        evaluate_project_graph(list, Timestep{1.0f, 0.016f, 0});
        build_render_item_order(ordered, *CurrentComponents, list);
        describe_render_item_passes(ordered);
        entries = ordered.size();
        benchmark::DoNotOptimize(RenderPassDescriptions.data());
        // Order and list are emptied so that each iteration starts from the same state.
        ordered.clear();
        list.Clear();
    }
    state.counters["entries"] = double(entries);
    // The iteration-invariant rate is count × iterations / time and kInvert turns it into time per
    // component: 10,000 components at 4 ms a frame give 0.4 us.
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

// ---- The same work with the design's walks ----

OutputPin* walkForOutput(const std::vector<EngineComponent*>& components, int32_t id)
{
    // A linear search over every output of every component, so each lookup costs the whole graph's
    // pin count; null when no pin has the id.
    for (EngineComponent* component : components) {
        for (OutputPin* pin : component->allOutputs) {
            if (pin->id == id)
                return pin;
        }
    }
    return nullptr;
}

void walkEvaluate(const std::vector<EngineComponent*>& components, RenderList& list, EngineComponent* component,
                  const Timestep& timestep, uint32_t stamp)
{
    // The stamp marks components already run this frame, so a source shared by several consumers,
    // such as a block's head, runs once.
    if (component->lastEvaluated == stamp)
        return;
    // First every linked source is evaluated, depth first, before this component reads any value.
    for (const InputPin* pin : component->allInputs) {
        for (int32_t id : pin->connections) {
            // Without a loader's index this walks the list and its pins.
            EngineComponent* source = FindComponentByPinId(id);
            if (source && source->lastEvaluated != stamp)
                walkEvaluate(components, list, source, timestep, stamp);
        }
    }
    // Only inputs tied to a parameter and linked take a value, and only from their first link.
    for (const InputPin* pin : component->allInputs) {
        if (!pin->parameter || pin->connections.empty())
            continue;
        const OutputPin* output = walkForOutput(components, pin->connections.front());
        if (!output || !output->payload)
            continue;
        const auto* value = static_cast<const ValueOutput*>(output->payload);
        const size_t count = value->values.size();
        // Outputs of zero or more than three values are skipped; for one to three, each mask bit
        // decides one component: mask 0b101 writes x and z and leaves y.
        if (count < 1 || count > 3)
            continue;
        for (size_t i = 0; i < count; ++i) {
            if (value->mask & (1u << i))
                pin->parameter->value[i] = value->values[i];
        }
        // The change goes to the tree's owner, or when the tree has none, to the owner found from
        // its parent tree.
        CvarTreeNode* tree = component->GetParameterTree();
        EngineComponent* owner = tree ? tree->owner : nullptr;
        if (!owner && tree && tree->parent)
            owner = CvarTreeNode::FindOwner(tree->parent);
        if (owner)
            owner->OnParameterChanged(pin->parameter);
    }
    // Update runs only once all inputs are set, and the stamp is written after it.
    component->Update(list, timestep);
    component->lastEvaluated = stamp;
}

// Combines a component's item matrix with its parent's, parents first: the recursion finishes the
// parent's chain before the child, so each parent's matrix already carries its ancestors.
void walkHierarchy(EngineComponent* component, std::unordered_map<EngineComponent*, Matrix*>& matrices,
                   std::unordered_set<EngineComponent*>& finished)
{
    // Components without an entity pin or without a parent keep their matrix as it is.
    if (finished.count(component) || !component->entityPin)
        return;
    EngineComponent* parent = component->FindParent();
    if (!parent)
        return;
    if (!finished.count(parent))
        walkHierarchy(parent, matrices, finished);
    const auto own = matrices.find(component);
    const auto parents = matrices.find(parent);
    // Only when both have an item matrix; the product is written over the child's own matrix.
    if (own != matrices.end() && parents != matrices.end())
        Matrix::Multiply(*own->second, *own->second, *parents->second);
    finished.insert(component);
}

void walkEvaluateFrame(const std::vector<EngineComponent*>& components, RenderList& list, const Timestep& timestep)
{
    FrameTagMap = gather_engine_component_tags();
    // A fresh stamp each frame makes the last frame's marks stale, so every component can run
    // again.
    const uint32_t stamp = ++EvaluationStamp;
    for (EngineComponent* component : components) {
        if (!component->IsDependencyOnly())
            walkEvaluate(components, list, component, timestep, stamp);
    }
    std::unordered_map<EngineComponent*, Matrix*> matrices;
    // When an owner has several items, the last one's matrix is the one composed.
    for (RenderItem& item : list.items)
        matrices[item.owner] = &item.matrix;
    std::unordered_set<EngineComponent*> finished;
    // The unordered visit order does not matter: walkHierarchy finishes parents first, and
    // finished stops a matrix from being composed twice.
    for (const auto& [owner, matrix] : matrices)
        walkHierarchy(owner, matrices, finished);
}

bool matches(const RenderItemPass& entry, const RenderItemDependency& dependency)
{
    // Function entries have no item, so they never satisfy a dependency.
    return entry.item && entry.item->owner == dependency.owner && entry.pass == dependency.pass;
}

// Places an entry in order after everything it depends on, by recursing into the entries that
// match each dependency; placed stops repeated work.
void walkInsert(RenderItemPass& entry, std::vector<RenderItemPass>& all, std::vector<RenderItemPass*>& order)
{
    if (entry.placed)
        return;
    const std::vector<RenderItemDependency>* dependencies =
        entry.item ? &entry.item->dependencies : entry.passEntry ? &entry.passEntry->dependencies : nullptr;
    // An entry with neither an item nor a pass entry is never placed.
    if (!dependencies)
        return;
    // For each dependency the whole list is scanned, so the cost grows with entries times
    // dependencies.
    for (const RenderItemDependency& dependency : *dependencies) {
        for (RenderItemPass& other : all) {
            if (!other.placed && matches(other, dependency))
                walkInsert(other, all, order);
        }
        // The recursion can reach and place this entry itself; then it is done.
        if (entry.placed)
            return;
    }
    // Items, and entries without dependencies, go at the end of the order.
    if (entry.item || dependencies->empty()) {
        entry.placed = true;
        order.push_back(&entry);
        return;
    }
    // A function entry goes right after the first position where matches counted from the start
    // reach its dependency count: one waiting on (node 24, Deferred) lands after node 24's
    // Deferred entry, not after its Geometry one.
    int64_t remaining = int64_t(dependencies->size());
    for (size_t i = 0; i < order.size(); ++i) {
        for (const RenderItemDependency& dependency : *dependencies)
            remaining -= matches(*order[i], dependency) ? 1 : 0;
        if (remaining <= 0) {
            order.insert(order.begin() + std::ptrdiff_t(i) + 1, &entry);
            break;
        }
    }
    entry.placed = true;
}

void walkOrder(std::vector<RenderItemPass>& out, const std::vector<EngineComponent*>& components, RenderList& list)
{
    std::vector<RenderItemPass> all;
    all.reserve(1024);
    for (EngineComponent* component : components)
        component->RegisterPasses(list, all);
    // Each function gets an entry pointing into list.functions, so the list must stay unchanged
    // until out has been used.
    for (PassEntry& function : list.functions) {
        RenderItemPass entry;
        entry.passEntry = &function;
        entry.pass = Renderer::Function;
        all.push_back(entry);
    }
    // order holds pointers into all, which is complete by now and does not grow again, so the
    // pointers stay valid.
    std::vector<RenderItemPass*> order;
    order.reserve(1024);
    for (RenderItemPass& entry : all)
        walkInsert(entry, all, order);
    out.clear();
    for (const RenderItemPass* entry : order)
        out.push_back(*entry);
}

double processMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// Upper median: {3, 1, 2, 4} sorts to 1, 2, 3, 4 and index 2 gives 3; an empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_AgainstLinearWalks(benchmark::State& state)
{
    const int count = int(state.range(0));
    BenchGraph graph(count);
    RenderList list;
    std::vector<RenderItemPass> ordered;
    std::vector<double> times[4];  // evaluation, order: ours, then the walks
    size_t entries[2] = {};
    const Timestep timestep{1.0f, 0.016f, 0};
    for (auto _ : state) {
        // Ours runs first, then the walks, on the same graph in each iteration, so drift over the
        // run touches both alike.
        for (int walks = 0; walks < 2; ++walks) {
            double start = processMicroseconds();
            if (walks)
                walkEvaluateFrame(*CurrentComponents, list, timestep);
            else
                evaluate_project_graph(list, timestep);
            const double evaluated = processMicroseconds();
            if (walks)
                walkOrder(ordered, *CurrentComponents, list);
            else
                build_render_item_order(ordered, *CurrentComponents, list);
            // times[2 w] holds evaluation and times[2 w + 1] ordering, with w = 1 for the walks.
            times[walks * 2].push_back(evaluated - start);
            times[walks * 2 + 1].push_back(processMicroseconds() - evaluated);
            entries[walks] = ordered.size();
            benchmark::DoNotOptimize(ordered.data());
            ordered.clear();
            list.Clear();
        }
    }
    // Only the last iteration's lengths are compared.
    if (entries[0] != entries[1])
        state.SkipWithError("the two orders differ in length");
    const double ours[2] = {median(times[0]), median(times[1])};
    const double walked[2] = {median(times[2]), median(times[3])};
    state.counters["evaluation_us"] = ours[0];
    state.counters["evaluation_walks_us"] = walked[0];
    // A ratio above 1 means the walks take longer.
    state.counters["evaluation_x"] = walked[0] / ours[0];
    state.counters["order_us"] = ours[1];
    state.counters["order_walks_us"] = walked[1];
    state.counters["order_x"] = walked[1] / ours[1];
}

}  // namespace

// Fifteen iterations give fifteen samples per median, which is then the eighth smallest.
BENCHMARK(BM_AgainstLinearWalks)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphFrame)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphEvaluation)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);

// Defines main, which runs the registered benchmarks.
BENCHMARK_MAIN();
