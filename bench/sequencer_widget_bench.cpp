// One frame of the timeline widget (Dear ImGui frame included, no GL): 20
// rows (4 projects with 50 ranges each, 16 keyed components of the first
// listed under it, lanes open), 10,000 keys spread over the timeline. The
// frame count grows a thousandfold between rows at the same zoom: the cost
// must stay flat. The last row fits a 10,000-frame timeline into view, so
// that every key is drawn.

#include "app/keyframes.h"
#include "app/sequence.h"
#include "editor/imsequencer.h"
#include "graph/component.h"
#include "graph/cvar_register.h"
#include "graph/project.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kProjects = 4;
constexpr int kRangesPerProject = 50;
// Each BenchComponent registers three parameters, so 16 components give 48 keyed tracks.
constexpr int kComponents = 16;
constexpr int kKeys = 10000;

class BenchComponent : public EngineComponent {
public:
    // cvarTreeCurrent is pointed at the new tree before the three registrations, which name no
    // tree of their own, and the branch is popped after them.
    explicit BenchComponent(const std::string& name) : EngineComponent(36, name)
    {
        tree = std::make_unique<CvarTreeNode>(name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterFloat(&gain, "Gain", 0.5f, 0.0f, 2.0f);
        CvarTreeRegisterBool(&enabled, "Enabled", true);
        CvarTreeRegisterVec3(&position, "Position", {0.0f, 0.0f, 0.0f});
        CvarTreePopBranch();
        tree->owner = this;
    }
    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnParameterChanged(Cvar*) override {}

    Cvar gain;
    Cvar enabled;
    Cvar position;
    std::unique_ptr<CvarTreeNode> tree;
};

// Clears the global ProjectList and fills it with four projects, their ranges in this Sequence,
// and 16 keyed components in the first one. The destructor deletes those components, so each
// Production both sets up and tears down that shared state.
struct Production {
    explicit Production(int32_t frames)
    {
        ProjectList.clear();
        for (int p = 0; p < kProjects; ++p) {
            Project* project = CreateProject("project" + std::to_string(p));
            ProjectList.push_back(project);
            SequenceItem& item = sequence.FindOrAddProjectItem(project);
            item.ranges.clear();
            // With 10,000 frames the span is 200, giving ranges {0,100}, {200,300} and so on, so
            // each range covers the first half of its span.
            const int32_t span = frames / kRangesPerProject;
            for (int r = 0; r < kRangesPerProject; ++r)
                item.ranges.push_back({r * span, r * span + span / 2});
        }
        // Only the first project gets components and keys. It is made current, and its rows are
        // the ones the widget lists.
        Project* edited = ProjectList.front();
        MakeProjectCurrent(edited);
        std::vector<Cvar*> parameters;
        for (int c = 0; c < kComponents; ++c) {
            auto* component = new BenchComponent("component" + std::to_string(c));
            edited->components->push_back(component);
            parameters.insert(parameters.end(), {&component->gain, &component->enabled, &component->position});
        }
        // 10,000 keys over 48 tracks is 208 each with 16 left over. The next line gives one extra
        // key to each of the first 16 tracks, so the total stays exactly kKeys.
        const int keysPerTrack = kKeys / int(parameters.size());
        for (size_t i = 0; i < parameters.size(); ++i) {
            const int keys = keysPerTrack + (i < size_t(kKeys % int(parameters.size())) ? 1 : 0);
            for (int k = 0; k < keys; ++k)
                SetKeyframeValue(parameters[i], int32_t(int64_t(frames) * k / keys), {float(k % 3), 0, 0, 0});
        }
        sequence.frame_end = frames;
        // The row list is rebuilt after the components and keys exist, so their lanes are among
        // the rows.
        sequence.RebuildRowList(edited);
        sequence.selectedRow = 0;
        sequence.selectedClip = 0;
        sequence.frame_current = frames / 3;
    }
    ~Production()
    {
        for (Project* project : ProjectList) {
            for (EngineComponent* component : *project->components)
                delete component;
            project->components->clear();
        }
        ProjectList.clear();
    }

    Sequence sequence;
};

// range(0) is the frame count and range(1) the zoom in thousandths, so 300 gives 0.3.
void BM_TimelineWidgetFrame(benchmark::State& state)
{
    const auto frames = int32_t(state.range(0));
    const float zoom = float(state.range(1)) / 1000.0f;
    Production production(frames);
    Sequence& sequence = production.sequence;

    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No .ini file is read or written, so saved window settings play no part.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Building the font atlas here gives NewFrame the font data Dear ImGui requires. The pixels
    // are never uploaded, since there is no GL.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // A fixed mouse position inside the full-screen window lets hover handling run in every frame.
    io.MousePos = ImVec2(900.0f, 400.0f);

    // view_frame_range is passed by pointer below, so the widget may change it between iterations.
    sequence.view_frame_range = zoom;
    bool expanded = true;
    ImSequencer::ClipSelection selection{sequence.selectedRow, sequence.selectedClip};
    int vertices = 0;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("Sequencer", nullptr, ImGuiWindowFlags_NoDecoration);
        ImSequencer::SequencerWidget(&sequence, &sequence.frame_current, &expanded, &selection,
                                     &sequence.view_frame_start, &sequence.view_frame_range);
        // Read before End while the sequencer window is still current. After the loop it holds the
        // last frame's count, which becomes the vertices counter.
        vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        ImGui::End();
        ImGui::Render();
    }
    state.counters["vertices"] = vertices;
    ImGui::DestroyContext(context);
}

}  // namespace

// {frame count, zoom in thousandths of a pixel per frame}
BENCHMARK(BM_TimelineWidgetFrame)
    ->Args({10000, 300})
    ->Args({10000000, 300})
    ->Args({10000, 160})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
