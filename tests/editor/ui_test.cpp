#include "editor/ui.h"

#include "app/input_queue.h"
#include "app/seams.h"
#include "app/sequence.h"
#include "editor/gradient_manager.h"
#include "editor/node_editor.h"
#include "editor/shader_editor.h"
#include "draw_data_inspection.h"
#include "editor_fixtures.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/timer.h"
#include "graph/ids.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "shell_fixture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

class UiTest : public ShellTest {
protected:
    ~UiTest() override
    {
        if (timerIsPaused())
            timerResume();
        musicStarted = false;
        musicPaused = false;
        for (Project* project : ProjectList)
            project->gbuffers = nullptr;
    }

    // Each project shows one thumbnail whose texture name tells the project apart.
    void giveProjectsGBuffers()
    {
        for (size_t i = 0; i < ProjectList.size(); ++i) {
            auto& parts = m_gbuffers.emplace_back(std::make_unique<GBufferParts>());
            parts->albedo.glName = 100 + unsigned(i);
            parts->deep.attachments[2].texture = &parts->albedo;
            parts->set.deferredDeep = &parts->deep;
            ProjectList[i]->gbuffers = &parts->set;
        }
    }

    // The project whose G-buffer the "Deferred" window showed in the last frame.
    static int shownProject()
    {
        std::vector<DrawnImage> images = drawnImages("Deferred");
        return images.empty() ? -1 : int(images.front().texture - 100);
    }

private:
    struct GBufferParts {
        GFXAPI::Texture albedo;
        GFXAPI::Framebuffer deep;
        GBufferSet set;
    };
    std::vector<std::unique_ptr<GBufferParts>> m_gbuffers;
};

// The window's tab becomes the one its docked region shows; false when it is
// docked nowhere in that space.
bool showTab(DockSpace& space, const std::string& window)
{
    const int32_t leaf = dockFindWindow(space, window);
    if (leaf < 0)
        return false;
    DockNode& node = space.nodes[size_t(leaf)];
    for (size_t i = 0; i < node.windows.size(); ++i)
        if (node.windows[i].name == window)
            node.selected = int32_t(i);
    return true;
}

ImRect windowRect(const char* name)
{
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window ? ImRect(window->Pos, window->Pos + window->Size) : ImRect();
}

}  // namespace

TEST_F(UiTest, TheShellWindowsHaveRegionsOfTheirOwn)
{
    for (int i = 0; i < 3; ++i)
        frame();
    const char* windows[] = {"Deferred", "ResourcesPanel", "Project Manager", "Event log"};
    const ImRect display(ImVec2(0.0f, 0.0f), ImVec2(1920.0f, 1080.0f));
    for (const char* window : windows) {
        EXPECT_NE(drawListOf(window), nullptr) << window << " is drawn";
        ImRect rect = windowRect(window);
        EXPECT_TRUE(display.Contains(rect)) << window;
        EXPECT_GT(rect.GetWidth(), 150.0f) << window;
        EXPECT_GT(rect.GetHeight(), 150.0f) << window;
        for (const char* other : windows) {
            if (other != window) {
                EXPECT_FALSE(rect.Overlaps(windowRect(other))) << window << " and " << other;
            }
        }
    }
}

TEST_F(UiTest, TheWorkingProjectIsTheSelectedRowElseTheFirstActiveAndTheFrameGivesItBack)
{
    giveProjectsGBuffers();
    Sequence& sequence = *EnsureGlobalSequence();
    sequence.RebuildRowList(CurrentProject);
    struct Case {
        int selectedRow;
        int frame;
        int shown;
    };
    // Every project spans frames 0 to 300 but the first, moved to 500 to 600.
    Sequencer::GetSequenceItemForProject(ProjectList[0]).ranges = {{500, 600}};
    const Case cases[] = {
        {1, 0, 1},    // the second row: the second project
        {2, 550, 2},
        {-1, 0, 1},   // the first project active at frame 0
        {-1, 550, 0},
        {-1, 1000, 0},  // none active: the first of the list
        {7, 0, 1},    // a row that does not exist selects nothing
    };
    Project* before = CurrentProject;
    for (const Case& c : cases) {
        sequence.selectedRow = c.selectedRow;
        sequence.frame_current = c.frame;
        frame();
        frame();
        EXPECT_EQ(shownProject(), c.shown) << "row " << c.selectedRow << " frame " << c.frame;
        EXPECT_EQ(CurrentProject, before);
    }
}

TEST_F(UiTest, SpaceFreezesTheEditorClockAndASecondSpaceResumesItWhereItStopped)
{
    frame();
    pressKey(GLFW_KEY_SPACE);
    ASSERT_TRUE(timerIsPaused());
    const float frozen = timerGetTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(timerGetTime(), frozen);
    pressKey(GLFW_KEY_SPACE);
    EXPECT_FALSE(timerIsPaused());
    const float resumed = timerGetTime();
    EXPECT_GE(resumed, frozen);
    EXPECT_LT(resumed - frozen, 0.1f) << "the paused half second does not count";
}

TEST_F(UiTest, SpaceWithTheMusicStartedPausesAndResumesTheMusicAndLeavesTheClockRunning)
{
    musicStarted = true;
    musicPaused = false;
    frame();
    pressKey(GLFW_KEY_SPACE);
    EXPECT_TRUE(musicPaused);
    EXPECT_FALSE(timerIsPaused());
    pressKey(GLFW_KEY_SPACE);
    EXPECT_FALSE(musicPaused);

    // Music paused while the clock was paused too: both run again.
    musicPaused = true;
    timerPause();
    pressKey(GLFW_KEY_SPACE);
    EXPECT_FALSE(musicPaused);
    EXPECT_FALSE(timerIsPaused());
}

TEST_F(UiTest, SpaceWhileATextFieldIsActiveIsLeftToTheField)
{
    std::string typed;
    auto typing = [&] {
        ImGui::SetNextWindowPos(ImVec2(600.0f, 400.0f));
        ImGui::SetNextWindowSize(ImVec2(300.0f, 100.0f));
        ImGui::Begin("Typing");
        ImGui::InputText("##field", &typed);
        ImGui::End();
    };
    frame(typing);
    const ImVec2 field(700.0f, 400.0f + ImGui::GetFrameHeight() + ImGui::GetStyle().WindowPadding.y + 5.0f);
    ui.click(field.x, field.y, [&] {
        ui_frame_contents();
        typing();
    });
    ASSERT_NE(ImGui::GetActiveID(), 0u) << "the field is being edited";
    ui.keyDown(GLFW_KEY_SPACE);
    frame(typing);
    ui.keyUp(GLFW_KEY_SPACE);
    frame(typing);
    EXPECT_FALSE(timerIsPaused());
}

TEST_F(UiTest, SpaceTypedInTheShaderEditorIsASpaceAndLeavesPlaybackAlone)
{
    ASSERT_TRUE(showTab(uiMainDockSpace(), "Shader Editor"));
    frame();
    frame();
    ImGuiWindow* region = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string(window->Name).rfind("Shader Editor/##TextRenderer", 0) == 0)
            region = window;
    ASSERT_NE(region, nullptr);
    const ImVec2 inside = region->Rect().GetCenter();
    ui.click(inside.x, inside.y, [] { ui_frame_contents(); });
    frame();
    ASSERT_TRUE(ShaderEditorHasFocus(shaderEditorState));

    // The back end reports the key and the character in the same frame.
    ui.keyDown(GLFW_KEY_SPACE);
    ui.io().AddInputCharacter(' ');
    frame();
    ui.keyUp(GLFW_KEY_SPACE);
    frame();
    EXPECT_FALSE(timerIsPaused());
    EXPECT_EQ(shaderEditorState->editor.GetText(), " ");
}

// The resources column of the default layout is narrow: every gradient's name,
// "Del" and "Clone", the selected one's "Interpolation" and colour picker, and
// the right ends of the bars lie within the Gradient Manager's visible region;
// so they do when the column is dragged narrower still.
TEST_F(UiTest, TheGradientManagersControlsAreWithinItsRegionInTheDefaultLayout)
{
    // One green key: every vertex of a bar, a mark or the picker's swatch is green.
    constexpr ImU32 kGreen = IM_COL32(0, 255, 0, 255);
    ColorGradient* selected = nullptr;
    for (const char* name : {"Sea", "Sky"}) {
        auto gradient = std::make_unique<ColorGradient>();
        gradient->entries = {GradientEntry{0.0f, 1.0f, 0.0f, 1.0f, 0.0f}};
        selected = gradient.get();
        // Every project holds the gradients; the frame shows the working one's.
        GradientRecord* record =
            ResourceManagerStorage::AddGradient(ProjectList[0]->resources.get(), name, std::move(gradient));
        ASSERT_NE(record, nullptr);
        for (Project* project : ProjectList)
            ResourceManagerStorage::Insert(project->resources.get(), record);
    }
    gradientManagerState->selected = selected;
    gradientManagerState->updateTexture = nullptr;  // no GL here
    // Its tab, beside the Resource Manager's, as a click on it would choose.
    ASSERT_TRUE(showTab(uiResourcesDockSpace(), "Gradient Manager"));
    // The split between the left column and the rest.
    DockSpace& main = uiMainDockSpace();
    auto column = std::find_if(main.nodes.begin(), main.nodes.end(), [](const DockNode& node) {
        return node.split == DockSplit::Columns && node.ratio == 0.17f;
    });
    ASSERT_NE(column, main.nodes.end());

    for (const float ratio : {0.17f, 0.12f}) {
        SCOPED_TRACE("column ratio " + std::to_string(ratio));
        column->ratio = ratio;
        for (int i = 0; i < 3; ++i)
            frame();

        ImGuiWindow* manager = ImGui::FindWindowByName("Gradient Manager");
        ASSERT_NE(manager, nullptr);
        const ImRect visible = manager->InnerClipRect;
        EXPECT_LT(visible.GetWidth(), 1920.0f * ratio) << "the column is narrow";

        std::vector<std::string> shown;
        int bars = 0;
        ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) {
            const ImDrawList& list = *data->CmdLists[i];
            if (std::string(list._OwnerName).rfind("Gradient Manager/", 0) != 0)
                continue;
            for (const DrawnText& text : DrawnTexts(list)) {
                const ImVec2 size = ImGui::CalcTextSize(text.text.c_str());
                EXPECT_TRUE(visible.Contains(ImRect(text.position, text.position + size))) << text.text;
                shown.push_back(text.text);
            }
            float right = -1.0f;
            for (const ImDrawVert& vertex : list.VtxBuffer) {
                if (vertex.col == kGreen)
                    right = std::max(right, vertex.pos.x);
            }
            if (right < 0.0f)
                continue;
            ++bars;
            EXPECT_LE(right, visible.Max.x) << list._OwnerName;
        }
        EXPECT_EQ(bars, 2) << "a bar in each gradient's frame";
        for (const char* text : {"Sea", "Sky", "Del", "Clone", "Interpolation", "Linear"})
            EXPECT_TRUE(std::find(shown.begin(), shown.end(), text) != shown.end()) << text;
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "Clone"), 2);
    }
}

// A switch of project in the Project Manager saves what the Shader Editor
// holds into its parameter first.
TEST_F(UiTest, AProjectSwitchTakesTheShaderEditorsTextIntoItsParameter)
{
    auto* component = new EditorTestComponent("Edited");
    component->gain.uuid = nextUniqueId();
    CurrentComponents->push_back(component);
    ShaderEditorAssign(shaderEditorState, component->id, component->gain.uuid, "old");
    shaderEditorState->editor.SetText("typed");
    frame();
    frame();

    const ImDrawList* manager = drawListOf("Project Manager");
    ASSERT_NE(manager, nullptr);
    ImVec2 button(-1.0f, -1.0f);
    for (const DrawnText& text : DrawnTexts(*manager))
        if (text.text == ProjectList[0]->path)
            button = ImVec2(text.position.x + 3.0f, text.position.y + 6.0f);
    ASSERT_GE(button.x, 0.0f) << "no button for " << ProjectList[0]->path;
    ui.click(button.x, button.y, [] { ui_frame_contents(); });
    EXPECT_EQ(component->gain.text, "typed");
    EXPECT_EQ(ShaderEditorAssignedUid(shaderEditorState), component->gain.uuid);

    CurrentComponents->erase(std::find(CurrentComponents->begin(), CurrentComponents->end(), component));
    delete component;
}

// Keys still queued when the window closes (an editor at a frame a second
// is handed about one key a frame) all reach the Shader Editor before the
// save writes its text back; the closing frames draw nothing.
TEST_F(UiTest, KeysQueuedAtCloseReachTheSavedTextAndNothingIsDrawn)
{
    auto* component = new EditorTestComponent("Edited");
    component->gain.uuid = nextUniqueId();
    CurrentComponents->push_back(component);
    ShaderEditorAssign(shaderEditorState, component->id, component->gain.uuid, "");
    ASSERT_TRUE(showTab(uiMainDockSpace(), "Shader Editor"));
    frame();
    frame();
    ImGuiWindow* region = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string(window->Name).rfind("Shader Editor/##TextRenderer", 0) == 0)
            region = window;
    ASSERT_NE(region, nullptr);
    const ImVec2 inside = region->Rect().GetCenter();
    ui.click(inside.x, inside.y, [] { ui_frame_contents(); });
    frame();
    ASSERT_TRUE(ShaderEditorHasFocus(shaderEditorState));

    // Twelve keys as the window's callbacks queue them: press, character, release.
    const std::string typed = "shadowcolour";
    InputQueue& queue = uiInputQueue();
    for (char c : typed) {
        inputQueueKey(queue, GLFW_KEY_A + (c - 'a'), true);
        inputQueueCharacter(queue, uint32_t(c));
        inputQueueKey(queue, GLFW_KEY_A + (c - 'a'), false);
    }
    const int rendered = ImGui::GetCurrentContext()->FrameCountRendered;
    ui_close_frames([] { ImGui::GetIO().DeltaTime = 1.0f / 60.0f; });
    EXPECT_TRUE(queue.events.empty());
    EXPECT_EQ(ImGui::GetCurrentContext()->FrameCountRendered, rendered) << "a closing frame was rendered";
    EXPECT_FALSE(ImGui::GetCurrentContext()->WithinFrameScope);

    save_project_callback();
    EXPECT_EQ(component->gain.text, typed);

    CurrentComponents->erase(std::find(CurrentComponents->begin(), CurrentComponents->end(), component));
    delete component;
}
