// One editor frame of the "Node Configuration Editor" showing a component with
// 200 parameters (floats, ints, bools, vectors, colours, enums and texts in
// turn, 20 to a branch), in a headless Dear ImGui context 1920 wide. Argument:
// the display height; at 1080 the rows below the screen are clipped, as in
// the editor; at 8000 every row is drawn. Target: under 1 ms per frame.

#include "editor/inspector.h"
#include "editor/node_editor.h"
#include "editor/ui.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "support/imgui_headless.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kParameters = 200;
const char* const kChoices[] = {"One", "Two", "Three", nullptr};

class BenchComponent : public EngineComponent {
public:
    BenchComponent() : EngineComponent(36, "Bench")
    {
        tree = std::make_unique<CvarTreeNode>(name, nullptr);
        cvarTreeCurrent = tree.get();
        for (int i = 0; i < kParameters; ++i) {
            if (i % 20 == 0 && i > 0) {
                cvarTreeCurrent = tree.get();
                CvarTreePushBranch(fmt::format("Group {0}", i / 20));
            }
            Cvar* c = &parameters[size_t(i)];
            const std::string label = fmt::format("Parameter {0}", i);
            switch (i % 7) {
            case 0: CvarTreeRegisterFloat(c, label, 0.5f, 0.0f, 1.0f); break;
            case 1: CvarTreeRegisterInt(c, label, i); break;
            case 2: CvarTreeRegisterBool(c, label, 1.0f); break;
            case 3: CvarTreeRegisterVec3(c, label, {1.0f, 2.0f, 3.0f}); break;
            case 4: CvarTreeRegisterColor(c, label, {0.2f, 0.4f, 0.6f, 1.0f}); break;
            case 5: CvarTreeRegisterEnum(c, label, kChoices, 1); break;
            default: CvarTreeRegisterText(c, label, "text"); c->textEditor = 0; break;
            }
            c->keyframable = 1;
        }
        cvarTreeCurrent = &cvarTreeRoot;
        tree->owner = this;
    }
    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    std::unique_ptr<Cvar[]> parameters = std::make_unique<Cvar[]>(kParameters);
    std::unique_ptr<CvarTreeNode> tree;
};

void BM_InspectorFrame(benchmark::State& state)
{
    HeadlessImGui ui(1920.0f, float(state.range(0)));
    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);
    auto* component = new BenchComponent();
    component->id = 1;
    project->components->push_back(component);
    NodeEditor editor;
    editor.selection = {component->id};
    nodeEditor = &editor;
    auto draw = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 7900));
        DrawNodeConfigurationEditor();
    };
    ui.mouseMove(300.0f, 500.0f);
    ui.frame(draw);
    for (auto _ : state)
        ui.frame(draw);
    nodeEditor = nullptr;
}
BENCHMARK(BM_InspectorFrame)->Arg(1080)->Arg(8000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
