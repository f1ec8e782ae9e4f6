// Every bundled project's graph opened in the editor as a newcomer meets it:
// the projects loaded as start-up loads them, the editor's default layout at
// 1920 x 1080, each project brought up in the node editor by the timeline.
// Each graph must read at once: its nodes apart, with room below each for the
// rows a parameter turned into an input pin ("CV") adds, and every node whole
// inside the canvas, its pins too, so every link is seen end to end; a graph
// too large for the canvas continues whole below it.

#include "app/project_loading.h"
#include "app/sequence.h"
#include "app/shutdown.h"
#include "components/instancing/instancing_components.h"
#include "components/particles/particle_components.h"
#include "components/post/post_components.h"
#include "components/scene/scene_components.h"
#include "components/texture/texture_components.h"
#include "editor/node_graph_widget.h"
#include "editor/ui.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/data.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/scene_access.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/sceneplayer.h"
#include "scene/scene_access_impl.h"
#include "support/renderer_started.h"
#include "support/gl_fixture.h"
#include "support/imgui_headless.h"
#include "support/bundled_assets.h"

#include <gtest/gtest.h>

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

// A parameter turned into an input pin adds one row of the node editor's
// small font; the room below a node holds this many before it reaches the
// node beneath.
constexpr int kRoomForInputRows = 2;
// Between two nodes side by side: the links that leave one and enter the
// other show there.
constexpr float kColumnGap = 20.0f;
// Graphs with more nodes than the canvas holds: the scene player, the output
// and the first nodes fill it, the others lie whole below it, in its width,
// a vertical pan away.
const std::set<std::string> kLargerThanTheCanvas = {"instancing", "particles", "signal"};

class BundledGraphs : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_previousBase = dataGetBasePath();
        m_previousList = ProjectList;
        m_previousProject = CurrentProject;
        dataSetBasePath(bundledAssetsCopy());
        GFXAPI::fbCurrent = nullptr;
        GFXAPI::setcurrent(nullptr);
        rendererStartOnce();
        static const bool started =
            (indirectBuildersInit(), rendererComponentsRegister(), sceneComponentsRegister(),
             instancingComponentsRegister(), particleComponentsRegister(), postComponentsRegister(),
             textureComponentsRegister(), true);
        (void)started;
        if (!GlobalProject)
            GlobalProject = CreateProject("global");
        m_previousAccess = sceneAccessGet();
        sceneLayerAccessInstall();

        ui_init_state();
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        ui.io().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }

    void TearDown() override
    {
        ShutdownCallbacks.clear();
        uiSmallFont = nullptr;
        for (Project* project : ProjectList) {
            for (EngineComponent* component : *project->components)
                delete component;
            project->components->clear();
        }
        ProjectList = m_previousList;
        if (m_previousProject)
            MakeProjectCurrent(m_previousProject);
        currentGBufferSet = nullptr;
        GFXAPI::fbCurrent = nullptr;
        GFXAPI::setcurrent(nullptr);
        dataSetBasePath(m_previousBase);
        sceneAccessInstall(m_previousAccess);
        GLTest::TearDown();
    }

    HeadlessImGui ui{1920.0f, 1080.0f};

private:
    std::string m_previousBase;
    std::vector<Project*> m_previousList;
    Project* m_previousProject = nullptr;
    SceneAccess* m_previousAccess = nullptr;
};

// The part of the node editor's canvas that shows.
ImRect visibleCanvas()
{
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        const std::string name = window->Name;
        if (name.rfind("Simple node editor/", 0) == 0 && name.find("scrolling_region") != std::string::npos) {
            ImRect visible = window->InnerClipRect;
            for (const ImGuiWindow* parent = window->ParentWindow; parent; parent = parent->ParentWindow)
                visible.ClipWithFull(parent->InnerClipRect);
            return visible;
        }
    }
    ADD_FAILURE() << "no node editor canvas";
    return ImRect();
}

struct Node {
    std::string name;
    ImRect rect;
    bool shownFirst;  // the scene player and the output show in any graph
};

// The nodes of the project's components as the last frame drew them.
std::vector<Node> drawnNodes(const Project& project)
{
    std::vector<Node> nodes;
    for (EngineComponent* component : *project.components) {
        const int slot = NodeGraphWidget::FindNode(component->id);
        if (slot < 0) {
            ADD_FAILURE() << component->name << " is not drawn";
            continue;
        }
        const std::string& type = ComponentTypeInfoFor(component->typeId).key;
        nodes.push_back({component->name, NodeGraphWidget::NodeAt(slot).rect,
                         type == "Sceneplayer" || type == "OutputBuffer"});
    }
    return nodes;
}

std::string describe(const ImRect& rect)
{
    return "(" + std::to_string(int(rect.Min.x)) + ", " + std::to_string(int(rect.Min.y)) + ") to (" +
           std::to_string(int(rect.Max.x)) + ", " + std::to_string(int(rect.Max.y)) + ")";
}

}  // namespace

TEST_F(BundledGraphs, EveryProjectsGraphOpensReadableInTheDefaultLayout)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(DEMOTOOL_SOURCE_DIR "/assets/projects")) {
        if (std::filesystem::exists(entry.path() / "graph.json"))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    ProjectList.clear();
    for (const std::string& name : names) {
        Project* project = CreateProject(name);
        ProjectList.push_back(project);
        MakeProjectCurrent(project);
    }
    fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);

    const float rowHeight = uiSmallFont->FontSize + ImGui::GetStyle().ItemSpacing.y;
    for (Project* project : ProjectList) {
        SCOPED_TRACE(project->name);
        // The timeline brings the project up: a frame inside its first range.
        const SequenceItem& item = Sequencer::GetSequenceItemForProject(project);
        ASSERT_FALSE(item.ranges.empty());
        Sequence& sequence = *EnsureGlobalSequence();
        sequence.selectedRow = -1;
        sequence.frame_current = item.ranges.front().start + 1;
        // Nodes take their size from the frame before.
        for (int i = 0; i < 3; ++i)
            ui.frame([] { ui_frame_contents(); });
        const ImRect canvas = visibleCanvas();
        const float pin = NodeGraphWidget::GetStyle().pinCircleRadius;

        const std::vector<Node> nodes = drawnNodes(*project);
        if (HasFatalFailure())
            return;
        std::string layout;
        for (const Node& node : nodes)
            layout += "\n  " + node.name + " " + describe(node.rect);
        const bool large = kLargerThanTheCanvas.count(project->name) > 0;
        for (const Node& node : nodes) {
            ImRect withPins = node.rect;
            withPins.Expand(ImVec2(pin, 0.0f));
            const bool inside = canvas.Contains(withPins);
            const bool below = withPins.Min.x >= canvas.Min.x && withPins.Max.x <= canvas.Max.x &&
                               withPins.Min.y >= canvas.Max.y;
            EXPECT_TRUE(inside || (large && below && !node.shownFirst))
                << node.name << " at " << describe(node.rect) << " is not whole inside the canvas " << describe(canvas)
                << layout;
            for (const Node& other : nodes) {
                if (&other == &node)
                    continue;
                // The node and the room below it, against the other.
                ImRect room = node.rect;
                room.Max.y += float(kRoomForInputRows) * rowHeight;
                room.Max.x += kColumnGap;
                EXPECT_FALSE(room.Overlaps(other.rect))
                    << other.name << " " << describe(other.rect) << " is in " << node.name << " "
                    << describe(node.rect) << " or the room beside or below it" << layout;
            }
        }

        // "CV" on as many parameters of every node as its room holds rows:
        // each node grows into its room and covers no other.
        for (EngineComponent* component : *project->components) {
            CvarTreeNode* tree = component->GetParameterTree();
            int exposed = 0;
            for (Cvar* cvar : tree ? tree->cvars : std::vector<Cvar*>()) {
                if (exposed < kRoomForInputRows && cvar && cvar->type == CvarType::Float && !cvar->graphExposed) {
                    cvar->graphExposed = 1;
                    component->ToggleParameterInput(cvar);
                    ++exposed;
                }
            }
        }
        for (int i = 0; i < 3; ++i)
            ui.frame([] { ui_frame_contents(); });
        const std::vector<Node> grown = drawnNodes(*project);
        for (const Node& node : grown) {
            for (const Node& other : grown) {
                EXPECT_TRUE(&other == &node || !node.rect.Overlaps(other.rect))
                    << "after CV, " << node.name << " " << describe(node.rect) << " covers " << other.name << " "
                    << describe(other.rect);
            }
        }
    }
}
