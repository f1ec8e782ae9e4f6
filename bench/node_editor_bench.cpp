// One editor frame of the node editor over a graph of 2,000 components and
// 4,000 links, in a headless Dear ImGui context at 1920 x 1080: drawing every
// node, pin and link into the draw lists and hit-testing them under a moving
// pointer. Two arrangements: "spread" (a 50 x 40 grid of which one screen is
// in view, as a large project looks) and "in_view" (every node and link on
// screen at once). "Widget" declares the same nodes straight to the
// node-graph widget; "Editor" runs the whole "Simple node editor" window.
// Target: under 4 ms per frame.

#include "editor/node_editor.h"
#include "editor/node_graph_widget.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "support/imgui_headless.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kNodes = 2000;
constexpr int kColumns = 50;

class BenchComponent : public EngineComponent {
public:
    explicit BenchComponent(std::string name) : EngineComponent(36, std::move(name))
    {
        tree = std::make_unique<CvarTreeNode>(this->name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterFloat(&gain, "Gain", 0.5f, 0.0f, 2.0f);
        CvarTreePopBranch();
        tree->owner = this;
        value = AddOutput("value", PinType::Value);
        aux = AddOutput("aux", PinType::Value);
        in = AddInput("in", {PinType::Value}, true);
        side = AddInput("side", {PinType::Value}, false);
    }
    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    Cvar gain;
    std::unique_ptr<CvarTreeNode> tree;
    OutputPin* value;
    OutputPin* aux;
    InputPin* in;
    InputPin* side;
};

struct Scene {
    explicit Scene(bool inView)
    {
        project = CreateProject("bench");
        MakeProjectCurrent(project);
        const float stepX = inView ? 38.0f : 200.0f;
        const float stepY = inView ? 26.0f : 150.0f;
        for (int i = 0; i < kNodes; ++i) {
            auto* c = new BenchComponent(fmt::format("Node {}", i));
            c->editorPosition = {float(i % kColumns) * stepX, float(i / kColumns) * stepY};
            project->components->push_back(c);
            components.push_back(c);
        }
        // Two links into every node: its left neighbour, and one a row and a bit back.
        for (int i = 0; i < kNodes; ++i) {
            components[size_t(i)]->in->connections = {components[size_t((i + kNodes - 1) % kNodes)]->value->id};
            components[size_t(i)]->side->connections = {components[size_t((i + kNodes - 53) % kNodes)]->aux->id};
        }
    }
    ~Scene()
    {
        for (EngineComponent* c : *project->components)
            delete c;
        project->components->clear();
    }

    Project* project;
    std::vector<BenchComponent*> components;
};

// The pointer sweeps the canvas so hover tests see nodes, pins and links.
ImVec2 pointerAt(int64_t frame)
{
    return ImVec2(40.0f + float((frame * 37) % 1800), 80.0f + float((frame * 23) % 950));
}

// Large draw lists need vertex offsets, which the OpenGL 3 back end offers.
void likeTheRenderer(HeadlessImGui& ui)
{
    ui.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

void beginWindow()
{
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
}

void declareNodes(const Scene& scene)
{
    NodeGraphWidget::BeginCanvas();
    for (BenchComponent* c : scene.components) {
        NodeGraphWidget::BeginNodeBox(c->id);
        NodeGraphWidget::BeginHeader();
        ImGui::TextUnformatted(c->name.c_str());
        ImGui::Text("%s[%s]", "", "Primitive");
        NodeGraphWidget::EndHeader();
        for (const InputPin* pin : c->allInputs) {
            NodeGraphWidget::BeginPin(pin->id, NodeGraphPinKind_Input, NodeGraphPinShape_Circle);
            ImGui::TextUnformatted(pin->name.c_str());
            NodeGraphWidget::EndPin();
        }
        for (const OutputPin* pin : c->allOutputs) {
            NodeGraphWidget::BeginPin(pin->id, NodeGraphPinKind_Output, NodeGraphPinShape_Circle);
            ImGui::TextUnformatted(pin->name.c_str());
            NodeGraphWidget::EndPin();
        }
        NodeGraphWidget::EndNodeBox();
    }
    for (BenchComponent* c : scene.components) {
        for (const InputPin* pin : c->allInputs) {
            for (int32_t link : pin->connections)
                NodeGraphWidget::SubmitLink(int64_t(uint64_t(uint32_t(link)) << 32 | uint32_t(pin->id)), link, pin->id);
        }
    }
    NodeGraphWidget::EndCanvas();
}

// Frames with the pointer moving, after one that lays everything out.
void runFrames(benchmark::State& state, HeadlessImGui& ui, const std::function<void()>& draw)
{
    int64_t frame = 0;
    ui.frame(draw);
    for (auto _ : state) {
        const ImVec2 at = pointerAt(frame++);
        ui.mouseMove(at.x, at.y);
        ui.frame(draw);
    }
    state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
    NodeGraphWidget::Init();
}

void Widget(benchmark::State& state)
{
    HeadlessImGui ui(1920.0f, 1080.0f);
    likeTheRenderer(ui);
    NodeGraphWidget::Init();
    Scene scene(state.range(0) != 0);
    for (BenchComponent* c : scene.components)
        NodeGraphWidget::NodeAt(NodeGraphWidget::FindOrCreateNode(c->id)).origin =
            ImVec2(c->editorPosition.x, c->editorPosition.y);
    runFrames(state, ui, [&] {
        beginWindow();
        ImGui::Begin("graph", nullptr, ImGuiWindowFlags_NoTitleBar);
        declareNodes(scene);
        ImGui::End();
    });
}

void Editor(benchmark::State& state)
{
    HeadlessImGui ui(1920.0f, 1080.0f);
    likeTheRenderer(ui);
    NodeGraphWidget::Init();
    Scene scene(state.range(0) != 0);
    NodeEditor editor;
    runFrames(state, ui, [&] {
        beginWindow();
        DrawNodeEditorWindow(&editor);
    });
}

}  // namespace

BENCHMARK(Widget)->ArgName("in_view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Editor)->ArgName("in_view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
