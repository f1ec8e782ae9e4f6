#include "editor/ui.h"

#include "app/input_queue.h"
#include "app/seams.h"
#include "app/sequence.h"
#include "editor/gradient_manager.h"
#include "editor/node_editor.h"
#include "editor/node_graph_widget.h"
#include "editor/shader_editor.h"
#include "draw_data_inspection.h"
#include "editor_fixtures.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/timer.h"
#include "graph/ids.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "scene/geometry.h"
#include "scene/object.h"
#include "shell_fixture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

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

    // Brings the Shader Editor forward and clicks into its text.
    void focusShaderEditorText()
    {
        ASSERT_TRUE(dockShowWindow("Shader Editor"));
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

ImRect windowRect(const char* name)
{
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window ? ImRect(window->Pos, window->Pos + window->Size) : ImRect();
}

// Drawn in the last frame and not hidden behind another tab.
bool shown(const char* name)
{
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window && window->Active && !window->Hidden;
}

// The part of a window that shows: its clip rectangle within those of the
// windows it sits in.
ImRect visiblePart(const ImGuiWindow* window)
{
    ImRect visible = window->InnerClipRect;
    for (const ImGuiWindow* parent = window->ParentWindow; parent; parent = parent->ParentWindow)
        visible.ClipWithFull(parent->InnerClipRect);
    return visible;
}

// The texts a window and the child windows inside it drew in the last frame,
// with the part of the window each had to show in.
struct ShownText {
    DrawnText text;
    ImRect visible;
};
std::vector<ShownText> textsOf(const std::string& window)
{
    std::vector<ShownText> texts;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const std::string owner = data->CmdLists[i]->_OwnerName;
        if (owner != window && owner.rfind(window + "/", 0) != 0)
            continue;
        const ImRect visible = visiblePart(ImGui::FindWindowByName(owner.c_str()));
        for (const DrawnText& text : DrawnTexts(*data->CmdLists[i]))
            texts.push_back({text, visible});
    }
    return texts;
}

// A text shows whole when it lies inside the visible part from left to right:
// a glyph the edge cuts still reads as drawn and reaches past it, while one
// wholly outside is not drawn at all.
bool whole(const ShownText& shown)
{
    const float right = shown.text.position.x + ImGui::CalcTextSize(shown.text.text.c_str()).x;
    return shown.text.position.x >= shown.visible.Min.x - 0.5f && right <= shown.visible.Max.x + 0.5f;
}

// The texts drawn across the window's edges, leaving out those scrolled out
// of view above or below.
std::vector<std::string> textsCutOff(const std::string& window)
{
    std::vector<std::string> cut;
    const float fontSize = ImGui::GetFontSize();
    for (const ShownText& shown : textsOf(window)) {
        const float y = shown.text.position.y;
        if (y + fontSize > shown.visible.Min.y && y < shown.visible.Max.y && !whole(shown))
            cut.push_back(shown.text.text);
    }
    return cut;
}

bool showsWhole(const std::string& window, const std::string& text)
{
    const std::vector<ShownText> texts = textsOf(window);
    return std::any_of(texts.begin(), texts.end(),
                       [&](const ShownText& shown) { return shown.text.text == text && whole(shown); });
}

// Each of the texts is drawn whole by the window.
void expectWhole(const std::string& window, const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
        EXPECT_TRUE(showsWhole(window, text)) << window << ": " << text;
}

// Nothing the window draws is cut by its edges.
void expectNothingCut(const std::string& window)
{
    const std::vector<std::string> cut = textsCutOff(window);
    EXPECT_TRUE(cut.empty()) << window << ": " << cut.size() << " cut, the first " << (cut.empty() ? "" : cut[0]);
}

// Where a text of the window was drawn; a failure and (-1, -1) without it.
ImVec2 centreOfText(const std::string& window, const std::string& text)
{
    for (const ShownText& shown : textsOf(window)) {
        if (shown.text.text == text)
            return shown.text.position + ImGui::CalcTextSize(text.c_str()) * 0.5f;
    }
    ADD_FAILURE() << window << " shows no " << text;
    return ImVec2(-1.0f, -1.0f);
}

}  // namespace

// At 1920 x 1080 the windows a person works in have regions of their own;
// every other window is a tab whose label shows, and brought forward it takes
// the place of its region's first window.
TEST_F(UiTest, TheDefaultLayoutGivesTheMainWindowsRegionsAndShowsEveryTab)
{
    for (int i = 0; i < 3; ++i)
        frame();
    const char* own[] = {"Renderer",  "Simple node editor", "Node Configuration Editor", "Graph Node Toolbox",
                         "Event log", "Sequencer"};
    const ImRect display(ImVec2(0.0f, 0.0f), ImVec2(1920.0f, 1080.0f));
    for (const char* window : own) {
        EXPECT_TRUE(shown(window)) << window;
        const ImRect rect = windowRect(window);
        EXPECT_TRUE(display.Contains(rect)) << window;
        for (const char* other : own) {
            if (other != window) {
                EXPECT_FALSE(rect.Overlaps(windowRect(other))) << window << " and " << other;
            }
        }
    }
    expectWhole("##DockHostMain", {"Node Configuration Editor", "Shader Editor", "ResourcesPanel",
                                    "Graph Node Toolbox", "Graph Render Passes", "Sequencer", "GPUQueries", "Deferred"});

    struct Tab {
        const char* window;
        const char* first;  // the window its region shows at first
    };
    const Tab tabs[] = {
        {"Shader Editor", "Node Configuration Editor"}, {"ResourcesPanel", "Node Configuration Editor"},
        {"Graph Render Passes", "Graph Node Toolbox"},  {"GPUQueries", "Sequencer"},
        {"Deferred", "Sequencer"},                      {"Resource Manager", "Gradient Manager"},
        {"Project Manager", "Gradient Manager"},
    };
    for (const Tab& tab : tabs) {
        SCOPED_TRACE(tab.window);
        // The resources panel's own tabs show while the panel does.
        ASSERT_TRUE(dockShowWindow("ResourcesPanel"));
        ASSERT_TRUE(dockShowWindow(tab.first));
        frame();
        frame();
        ASSERT_TRUE(shown(tab.first));
        const ImRect region = windowRect(tab.first);
        ASSERT_TRUE(dockShowWindow(tab.window));
        frame();
        frame();
        EXPECT_TRUE(shown(tab.window));
        EXPECT_FALSE(shown(tab.first));
        EXPECT_EQ(windowRect(tab.window).Min.x, region.Min.x);
        EXPECT_EQ(windowRect(tab.window).Min.y, region.Min.y);
        EXPECT_EQ(windowRect(tab.window).Max.x, region.Max.x);
    }
    ASSERT_TRUE(dockShowWindow("Gradient Manager"));
    frame();
    frame();
    expectWhole("ResourcesPanel", {"Gradient Manager", "Resource Manager", "Project Manager"});
}

// A node made from the toolbox goes to (400, 200) on the canvas: the default
// layout's node editor shows all of it without panning, also where a node
// already is (the new node is drawn on top of it).
TEST_F(UiTest, ANodeMadeFromTheToolboxIsInsideTheNodeEditorsVisibleCanvas)
{
    ScopedTestFactory factory;
    Project* working = ProjectList[0];
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "on a tall node" : "on an empty canvas");
        EditorTestComponent* player = nullptr;
        if (taken) {
            player = new EditorTestComponent("Player");
            for (const char* name : {"img", "txt depth", "txt tags", "txt color", "txt normal", "entity"})
                player->AddOutput(name, PinType::Texture);
            player->editorPosition = {400.0f, 200.0f};
            working->components->push_back(player);
        }
        for (int i = 0; i < 3; ++i)
            frame();
        const ImVec2 button = centreOfText("Graph Node Toolbox", ComponentTypeInfoFor(kEditorTestType).displayName);
        ui.click(button.x, button.y, [] { ui_frame_contents(); });
        frame();
        frame();

        ASSERT_EQ(working->components->size(), taken ? 2u : 1u);
        EngineComponent* made = working->components->back();
        EXPECT_EQ(made->editorPosition.x, 400.0f);
        EXPECT_EQ(made->editorPosition.y, 200.0f);
        ImGuiWindow* canvas = nullptr;
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (std::string(window->Name).rfind("Simple node editor/NodeGraph", 0) == 0)
                canvas = window;
        }
        ASSERT_NE(canvas, nullptr);
        const ImRect node = NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(made->id)).rect;
        const ImRect visible = visiblePart(canvas);
        EXPECT_GT(node.GetHeight(), 60.0f) << "the node was drawn with its pins";
        EXPECT_TRUE(visible.Contains(node)) << "node " << node.Min.x << "," << node.Min.y << " to " << node.Max.x
                                            << "," << node.Max.y << "; canvas " << visible.Min.x << ","
                                            << visible.Min.y << " to " << visible.Max.x << "," << visible.Max.y;
        if (player) {
            const ImRect other = NodeGraphWidget::NodeAt(NodeGraphWidget::FindNode(player->id)).rect;
            EXPECT_GT(other.GetHeight(), 150.0f) << "tall as a scene player";
            EXPECT_TRUE(node.Overlaps(other)) << "the new node lies on the player, drawn after it";
        }
        for (EngineComponent* component : *working->components)
            delete component;
        working->components->clear();
    }
}

// "-> Editor" hands the text to the Shader Editor and changes no tab: the
// inspector it shares a region with stays in front until the editor's tab is
// chosen, which then shows the text.
TEST_F(UiTest, ToEditorHandsOverTheTextAndLeavesTheTabsAsTheyAre)
{
    auto* component = new EditorTestComponent("Edited");
    Cvar program;
    cvarTreeCurrent = component->tree.get();
    CvarTreeRegisterText(&program, "program", "void main() {}");
    CvarTreePopBranch();
    component->selected = true;
    ProjectList[0]->components->push_back(component);
    for (int i = 0; i < 3; ++i)
        frame();
    ASSERT_TRUE(shown("Node Configuration Editor"));
    ASSERT_FALSE(shown("Shader Editor"));

    const ImVec2 button = centreOfText("Node Configuration Editor", "-> Editor");
    ui.click(button.x, button.y, [] { ui_frame_contents(); });
    frame();
    frame();
    EXPECT_NE(program.uuid, 0u);
    EXPECT_EQ(ShaderEditorAssignedUid(shaderEditorState), program.uuid);
    EXPECT_EQ(shaderEditorState->editor.GetText(), "void main() {}");
    EXPECT_TRUE(shown("Node Configuration Editor"));
    EXPECT_FALSE(shown("Shader Editor"));

    ASSERT_TRUE(dockShowWindow("Shader Editor"));
    frame();
    frame();
    EXPECT_TRUE(shown("Shader Editor"));
    EXPECT_TRUE(showsWhole("Shader Editor", "void")) << "the text is drawn";

    ProjectList[0]->components->clear();
    delete component;
}

// A layout written while the Shader Editor was in front shows it in front
// again, empty, whether it is read at start ("imgui.ini", in the first frame)
// or loaded later as a preset.
TEST_F(UiTest, ALayoutShowsItsTabsAsSavedAtStartAndAsAPreset)
{
    ASSERT_TRUE(dockShowWindow("Shader Editor"));
    const std::string saved = "[Dock][Main]\n" + dockLayoutToText(uiMainDockSpace());
    restoreDefaultLayouts();
    working.write("imgui.ini", saved);
    working.write("imgui_preset_0.ini", saved);
    layoutUseSettingsFile("imgui.ini");
    frame();
    frame();
    ASSERT_EQ(ShaderEditorAssignedUid(shaderEditorState), 0u);
    EXPECT_TRUE(shown("Shader Editor"));
    EXPECT_FALSE(shown("Node Configuration Editor"));

    ASSERT_TRUE(dockShowWindow("Node Configuration Editor"));
    frame();
    frame();
    ASSERT_TRUE(shown("Node Configuration Editor"));
    pressKey(GLFW_KEY_F9);
    frame();
    EXPECT_TRUE(shown("Shader Editor"));
    EXPECT_FALSE(shown("Node Configuration Editor"));
}

// Every window is drawn in every editor frame: the Gradient Manager's close
// button clears its flag and the window stays, tab and all.
TEST_F(UiTest, TheGradientManagersCloseButtonLeavesItDrawn)
{
    gradientManagerState->updateTexture = nullptr;  // no GL here
    ASSERT_TRUE(dockShowWindow("ResourcesPanel"));
    for (int i = 0; i < 3; ++i)
        frame();
    ASSERT_TRUE(shown("Gradient Manager"));
    const ImRect title = ImGui::FindWindowByName("Gradient Manager")->TitleBarRect();
    const ImVec2 close(title.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() * 0.5f,
                       title.GetCenter().y);
    ui.click(close.x, close.y, [] { ui_frame_contents(); });
    EXPECT_FALSE(gradientManagerState->open) << "the click reached the close button";
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_TRUE(shown("Gradient Manager")) << "frame " << i;
    }
    EXPECT_TRUE(showsWhole("ResourcesPanel", "Gradient Manager")) << "its tab stays";
}

TEST_F(UiTest, TheWorkingProjectIsTheSelectedRowElseTheFirstActiveAndTheFrameGivesItBack)
{
    giveProjectsGBuffers();
    ASSERT_TRUE(dockShowWindow("Deferred"));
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
    const auto readFrom = std::chrono::steady_clock::now();
    const float read = timerGetTime();  // the frame's reading of the clock
    pressKey(GLFW_KEY_SPACE);
    ASSERT_TRUE(timerIsPaused());
    // The paused clock answers the last reading.
    const float frozen = timerGetTime();
    EXPECT_EQ(frozen, read);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(timerGetTime(), frozen);
    pressKey(GLFW_KEY_SPACE);
    EXPECT_FALSE(timerIsPaused());
    const float resumed = timerGetTime();
    const std::chrono::duration<float> since = std::chrono::steady_clock::now() - readFrom;
    EXPECT_GE(resumed, frozen);
    // However slow the machine, the clock ran at most for what passed after
    // the half second it was paused (a millisecond for the float's rounding).
    EXPECT_LE(resumed - frozen, since.count() - 0.5f + 0.001f) << "the paused half second does not count";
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
    focusShaderEditorText();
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

// The gradients' frames, 512 pixels wide, fit the width of the Gradient
// Manager's region in the default layout: every name, "Del" and "Clone", the
// selected one's interpolation and colour picker and the right ends of the
// bars are inside it.
TEST_F(UiTest, TheGradientManagersFramesFitItsRegionInTheDefaultLayout)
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
    ASSERT_TRUE(dockShowWindow("ResourcesPanel"));
    for (int i = 0; i < 3; ++i)
        frame();

    ImGuiWindow* manager = ImGui::FindWindowByName("Gradient Manager");
    ASSERT_NE(manager, nullptr);
    const ImRect visible = manager->InnerClipRect;
    std::vector<std::string> shown;
    int frames = 0;
    int bars = 0;
    ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList& list = *data->CmdLists[i];
        if (std::string(list._OwnerName).rfind("Gradient Manager/Gradients", 0) != 0)
            continue;
        const ImGuiWindow* frame = ImGui::FindWindowByName(list._OwnerName);
        ASSERT_NE(frame, nullptr);
        if (frame->ParentWindow == manager)
            continue;  // the region the frames are listed in
        ++frames;
        EXPECT_EQ(frame->Size.x, 512.0f) << list._OwnerName;
        // Side by side within it; the list scrolls down.
        EXPECT_GE(frame->Pos.x, visible.Min.x) << list._OwnerName;
        EXPECT_LE(frame->Pos.x + frame->Size.x, visible.Max.x) << list._OwnerName;
        for (const DrawnText& text : DrawnTexts(list)) {
            const ImVec2 size = ImGui::CalcTextSize(text.text.c_str());
            if (visible.Contains(ImRect(text.position, text.position + size)))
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
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(bars, 2) << "a bar in each gradient's frame";
    for (const char* text : {"Sea", "Sky", "Del", "Clone", "Linear"})
        EXPECT_TRUE(std::find(shown.begin(), shown.end(), text) != shown.end()) << text;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Clone"), 2);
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
    ASSERT_TRUE(dockShowWindow("ResourcesPanel"));
    ASSERT_TRUE(dockShowWindow("Project Manager"));
    frame();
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

// ---- Controls whole in the default layout ----

namespace {

const char* const kMappingModes[] = {"Planar", "Triplanar", nullptr};

// A material slot three levels down, as a mesh's are, with the longest labels
// of its rows and the "CV" and "K" buttons before them.
class SlotComponent : public EngineComponent {
public:
    SlotComponent() : EngineComponent(kEditorTestType, "Slotted")
    {
        tree = std::make_unique<CvarTreeNode>(name, nullptr);
        tree->owner = this;
        cvarTreeCurrent = tree.get();
        CvarTreePushBranch("materials");
        cvarTreeCurrent->open = 1;
        CvarTreePushBranch("Material 0");
        cvarTreeCurrent->open = 1;
        cvarTreeCurrent->owner = this;
        CvarTreeRegisterResource(&override, "Material Override", "flat", int32_t(PinType::Material));
        CvarTreeRegisterEnum(&mapping, "texture mapping mode", kMappingModes, 0);
        CvarTreeRegisterColor(&emissive, "emmisive", {0.0f, 0.0f, 0.0f, 1.0f});
        CvarTreeRegisterFloat(&accumulation, "temporal accumulation factor", 1.0f, 0.0f, 1.0f);
        CvarTreeRegisterVec3(&triplanar, "triplanar mapping scale", {1.0f, 1.0f, 1.0f});
        CvarTreeRegisterResource(&roughness, "metalic roughness texture", "textures/rough.png",
                                 int32_t(PinType::Texture));
        CvarTreePopBranch();
        CvarTreePopBranch();
        CvarTreePopBranch();
        for (Cvar* cvar : {&override, &mapping, &emissive, &accumulation, &triplanar, &roughness})
            cvar->keyframable = 1;
    }
    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    Cvar override, mapping, emissive, accumulation, triplanar, roughness;
    std::unique_ptr<CvarTreeNode> tree;
};

// The working project's name, long as the bundled ones are, for one test.
class LongProjectName {
public:
    LongProjectName() : m_saved(ProjectList[0]->name) { ProjectList[0]->name = "sample_dusk"; }
    ~LongProjectName() { ProjectList[0]->name = m_saved; }
    LongProjectName(const LongProjectName&) = delete;
    LongProjectName& operator=(const LongProjectName&) = delete;

private:
    std::string m_saved;
};

}  // namespace

TEST_F(UiTest, TheInspectorShowsTheLabelsOfAMaterialSlotWhole)
{
    auto* component = new SlotComponent();
    component->selected = true;
    ProjectList[0]->components->push_back(component);
    for (int i = 0; i < 3; ++i)
        frame();
    ASSERT_TRUE(shown("Node Configuration Editor"));
    expectWhole("Node Configuration Editor",
                {"Material Override", "texture mapping mode", "emmisive", "temporal accumulation factor",
                 "triplanar mapping scale", "metalic roughness texture", "Rem", "textures/rough.png"});
    expectNothingCut("Node Configuration Editor");
    ProjectList[0]->components->clear();
    delete component;
}

TEST_F(UiTest, TheResourceManagersColumnsShowTheirHeadersAndNumbersWhole)
{
    ResourceManagerStorage* storage = ProjectList[0]->resources.get();
    Geometry geometry;
    geometry.vertexCount = 1234567;
    for (int i = 0; i < 100; ++i) {
        geometry.slots.push_back(std::make_unique<GeometrySlot>());
        geometry.slots.back()->triangleCount = 33333;
    }
    Object object;
    object.geometry = &geometry;
    ResourceRecord* strip = ResourceManagerStorage::AddObject(storage, "skinned_strip.glb/mesh/0/Strip", &object);
    ResourceManagerStorage::AddObject(storage, "global/null_object", nullptr);
    ResourceManagerStorage::AddSceneUri(storage, "skinned_strip.glb", "models/skinned_strip.glb");
    ASSERT_TRUE(dockShowWindow("ResourcesPanel"));
    ASSERT_TRUE(dockShowWindow("Resource Manager"));
    for (int i = 0; i < 3; ++i)
        frame();
    const ImVec2 objects = centreOfText("Resource Manager", "Objects");
    ui.click(objects.x, objects.y, [] { ui_frame_contents(); });
    frame();

    // "Surfaces" and "Load On Startup" are headers of columns as narrow as
    // their weights (5 and 10 beside 100) make them.
    expectWhole("Resource Manager", {"Name", "Faces", "Vectices", "skinned_strip.glb/mesh/0/Strip", "9999900",
                                     "1234567", "100", "global/null_object (Failed to load)", "Del", "#Act",
                                     "models/skinned_strip.glb", "Add", "Load Resources", "Reload Objects",
                                     "Open In Explorer"});
    expectNothingCut("Resource Manager");
    strip->object = nullptr;  // the record outlives the test's object
}

// The timeline's two rows of controls across the bottom, with all that a
// selected row, clip, key and the music add: every control after the first
// of a row stays on that row, in order, also past the window's edge (where
// it is not drawn); the second row starts right under the first.
TEST_F(UiTest, TheSequencersControlsStayOnTheirTwoRows)
{
    LongProjectName name;
    Sequence& sequence = *EnsureGlobalSequence();
    sequence.RebuildRowList(ProjectList[0]);
    Sequencer::GetSequenceItemForProject(ProjectList[0]).ranges = {{0, 300}, {400, 700}};
    sequence.selectedRow = 0;
    sequence.selectedClip = 0;
    sequence.keySelection.push_back(KeySelectionEntry{});
    const std::vector<std::string> first = {"Save", "Frame Count", "Export Time To Global", "Export Variables",
                                            "Print Debug Variables", "ResetTime"};
    const std::vector<std::string> second = {
        "Preview Selected Project", "[sample_dusk]", "Add Range", "Delete Range", "Current Frame:",
        "<", ">", "SnapToSeleced", "Set Range Start", "Set Range End", "Loop Start", "Loop End", "Loop",
        "Audio Track", "Pause/Resume", "Sync To Audio", "Audio Position:"};
    musicStarted = true;
    for (int i = 0; i < 3; ++i)
        frame();
    musicStarted = false;
    const std::vector<ShownText> texts = textsOf("Sequencer");
    auto find = [&](const std::string& label) -> const ShownText* {
        for (const ShownText& shown : texts) {
            if (shown.text.text == label || (label.back() == ':' && shown.text.text.rfind(label, 0) == 0))
                return &shown;
        }
        return nullptr;
    };
    auto expectRow = [&](const std::vector<std::string>& row) {
        const ShownText* start = find(row.front());
        ASSERT_NE(start, nullptr) << row.front();
        EXPECT_TRUE(whole(*start)) << row.front();
        float x = start->text.position.x;
        size_t drawn = 1;
        for (size_t i = 1; i < row.size(); ++i) {
            const ShownText* control = find(row[i]);
            if (!control)
                continue;  // past the edge
            ++drawn;
            EXPECT_EQ(control->text.position.y, start->text.position.y) << row[i];
            EXPECT_GT(control->text.position.x, x) << row[i];
            x = control->text.position.x;
        }
        EXPECT_GE(drawn, 2u) << row.front();
    };
    expectRow(first);
    expectRow(second);
    const float rowStep = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
    EXPECT_EQ(find(second.front())->text.position.y, find(first.front())->text.position.y + rowStep);
    sequence.keySelection.clear();
}

TEST_F(UiTest, TheToolboxShowsEveryButtonWhole)
{
    std::vector<ComponentFactory> saved;
    std::vector<std::string> labels;
    for (int32_t row = 0; row < kComponentTypeInvalid; ++row) {
        saved.push_back(ComponentTypeTable[row].factory);
        ComponentTypeSetFactory(row, makeEditorTestComponent);
        if (ComponentTypeTable[row].factory)
            labels.push_back(ComponentTypeTable[row].displayName);
    }
    ASSERT_GT(labels.size(), 40u);
    frame();
    frame();
    // The list scrolls: a page at a time, each button whole where it shows.
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string(window->Name).rfind("Graph Node Toolbox/GraphNodeToolbox", 0) == 0)
            list = window;
    }
    ASSERT_NE(list, nullptr);
    std::vector<std::string> seen;
    for (float y = 0.0f; y <= list->ScrollMax.y + list->Size.y; y += list->Size.y * 0.5f) {
        ImGui::SetScrollY(list, y);
        frame();
        frame();
        expectNothingCut("Graph Node Toolbox");
        for (const ShownText& text : textsOf("Graph Node Toolbox")) {
            if (whole(text))
                seen.push_back(text.text.text);
        }
    }
    for (const std::string& label : labels)
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), label) != seen.end()) << label;
    for (int32_t row = 0; row < kComponentTypeInvalid; ++row)
        ComponentTypeTable[row].factory = saved[size_t(row)];
}

// The picture's toolbar, on one row, and the node editor's buttons with a
// node selected.
TEST_F(UiTest, ThePicturesToolbarAndTheNodeEditorsButtonsShowWhole)
{
    LongProjectName name;
    // The picture shows the project current before the frame: the last one.
    ResourceManagerStorage::AddImageBuffer("sample_dusk/Output/MainOutput");
    auto* component = new EditorTestComponent("Chosen");
    component->selected = true;
    ProjectList[0]->components->push_back(component);
    for (int i = 0; i < 3; ++i)
        frame();
    expectWhole("Renderer", {"Debug", "Qualifier:0 Ctrl:0", "BBox", "Main", "Transform World Space",
                             "Image Buffer:sample_dusk/Output/MainOutput"});
    expectNothingCut("Renderer");
    expectWhole("Simple node editor", {"SaveGraphLayout", "First", "Add Inputs To Selection", "Organize Child", "Clone",
                                       "Delete", "Delete With Inputs", "Project:sample_dusk"});
    ProjectList[0]->components->clear();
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
    focusShaderEditorText();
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

// Every kind of key still queued at close reaches the Shader Editor, not only
// characters, as the window's callbacks queue them: a press, its character
// if it types one, its release; a fast typist's next press may come before
// the last release. The saved text is what the keys give.
TEST_F(UiTest, EveryKindOfKeyQueuedAtCloseReachesTheSavedText)
{
    ImGuiIO& io = ImGui::GetIO();
    // As the window system's back end maps them.
    const std::pair<ImGuiKey_, int> keyMap[] = {
        {ImGuiKey_Enter, GLFW_KEY_ENTER},        {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},      {ImGuiKey_Tab, GLFW_KEY_TAB},
        {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},     {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
        {ImGuiKey_UpArrow, GLFW_KEY_UP},         {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
    };
    for (const auto& [imguiKey, glfwKey] : keyMap)
        io.KeyMap[imguiKey] = glfwKey;

    InputQueue& queue = uiInputQueue();
    const auto type = [&queue](const std::string& text) {
        for (char c : text) {
            inputQueueKey(queue, GLFW_KEY_A + (c - 'a'), true);
            inputQueueCharacter(queue, uint32_t(c));
            inputQueueKey(queue, GLFW_KEY_A + (c - 'a'), false);
        }
    };
    const auto press = [&queue](std::initializer_list<int> keys) {
        for (int key : keys) {
            inputQueueKey(queue, key, true);
            inputQueueKey(queue, key, false);
        }
    };
    struct Case {
        const char* what;
        std::function<void()> keys;
        const char* saved;
        const char* before = "";  // the cursor at its end
    };
    const Case cases[] = {
        {"Enter",
         [&] {
             type("ab");
             press({GLFW_KEY_ENTER});
             type("cd");
         },
         "ab\ncd"},
        {"two Backspaces in a row",
         [&] {
             type("abcd");
             press({GLFW_KEY_BACKSPACE, GLFW_KEY_BACKSPACE});
         },
         "ab"},
        {"Delete",
         [&] {
             type("abcd");
             press({GLFW_KEY_LEFT, GLFW_KEY_LEFT, GLFW_KEY_DELETE});
         },
         "abd"},
        {"Tab",
         [&] {
             type("x");
             press({GLFW_KEY_LEFT, GLFW_KEY_TAB});
         },
         "\tx"},
        {"arrows",
         [&] {
             type("ab");
             press({GLFW_KEY_ENTER});
             type("cd");
             press({GLFW_KEY_UP});
             type("x");
             press({GLFW_KEY_DOWN, GLFW_KEY_LEFT, GLFW_KEY_LEFT, GLFW_KEY_RIGHT});
             type("y");
         },
         "abx\ncyd"},
        {"Backspace pressed before a character's key is let go",
         [&] {
             type("ab");
             inputQueueKey(queue, GLFW_KEY_X, true);
             inputQueueCharacter(queue, 'x');
             inputQueueKey(queue, GLFW_KEY_BACKSPACE, true);
             inputQueueKey(queue, GLFW_KEY_X, false);
             inputQueueKey(queue, GLFW_KEY_BACKSPACE, false);
         },
         "ab"},
        {"Delete pressed before Left is let go",
         [&] {
             type("abc");
             inputQueueKey(queue, GLFW_KEY_LEFT, true);
             inputQueueKey(queue, GLFW_KEY_DELETE, true);
             inputQueueKey(queue, GLFW_KEY_LEFT, false);
             inputQueueKey(queue, GLFW_KEY_DELETE, false);
         },
         "ab"},
        // Each press takes a frame of its own, the last one included.
        {"keys still held when the window closes",
         [&] {
             inputQueueKey(queue, GLFW_KEY_LEFT, true);
             inputQueueKey(queue, GLFW_KEY_DELETE, true);
         },
         "ab", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* component = new EditorTestComponent("Edited");
        component->gain.uuid = nextUniqueId();
        CurrentComponents->push_back(component);
        ShaderEditorAssign(shaderEditorState, component->id, component->gain.uuid, c.before);
        focusShaderEditorText();
        ASSERT_TRUE(ShaderEditorHasFocus(shaderEditorState));
        c.keys();
        ui_close_frames([] { ImGui::GetIO().DeltaTime = 1.0f / 60.0f; });
        EXPECT_TRUE(queue.events.empty());
        save_project_callback();
        EXPECT_EQ(component->gain.text, c.saved);
        CurrentComponents->erase(std::find(CurrentComponents->begin(), CurrentComponents->end(), component));
        delete component;
    }
    // Nothing stays held for the tests that follow.
    inputQueueReleaseAll(queue);
    ui_close_frames([] { ImGui::GetIO().DeltaTime = 1.0f / 60.0f; });
}

// The UI library ends the process on a time step that is not above 0, which a
// clock that stands still or goes back between two frames gives.
TEST(UiTimeStep, AStepNotAboveZeroBecomesTheSmallestAndAnyOtherStays)
{
    struct Case {
        float given;
        float kept;
    };
    const Case cases[] = {{0.0f, 1e-6f},
                          {-0.25f, 1e-6f},
                          {-std::numeric_limits<float>::infinity(), 1e-6f},
                          {std::numeric_limits<float>::quiet_NaN(), 1e-6f},
                          {1.0f / 60.0f, 1.0f / 60.0f},
                          {1e-7f, 1e-7f}};
    for (const Case& c : cases) {
        ImGuiIO io;
        io.DeltaTime = c.given;
        ui_keep_time_step(io);
        EXPECT_EQ(io.DeltaTime, c.kept) << c.given;
    }
}

// A window destroyed by another program, or whose display connection broke,
// answers the window back end's size queries with whatever the window
// system's call left in its result: the UI library ends the process on a
// negative size. The frame keeps the size and scale the window last had.
TEST(UiDisplaySize, ALostWindowsAnswerKeepsTheLastSizeAndTheFrameStarts)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const ImVec2 last(1280.0f, 720.0f);
    const ImVec2 lastScale(1.0f, 2.0f);
    // What the library holds before its first frame.
    const ImVec2 none = ImGuiIO().DisplaySize;
    struct Case {
        const char* name;
        ImVec2 previous;
        ImVec2 answer;
        bool windowGone;
        ImVec2 kept;
    };
    const Case cases[] = {
        {"gone, a negative width", last, {-1073741824.0f, 720.0f}, true, last},
        {"gone, a negative height", last, {640.0f, -21845.0f}, true, last},
        {"gone, a positive answer is no size either", last, {2147483647.0f, 32767.0f}, true, last},
        {"gone before the first frame", none, {-5.0f, 300.0f}, true, {0.0f, 0.0f}},
        {"not known gone, a negative size", last, {-1.0f, -1.0f}, false, last},
        {"not known gone, not a number", last, {nan, 480.0f}, false, last},
        {"a live window's new size", last, {1919.0f, 0.0f}, false, {1919.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessImGui ui(last.x, last.y);
        ui.frame([] {});
        ImGuiIO& io = ui.io();
        io.DisplaySize = c.answer;
        io.DisplayFramebufferScale = ImVec2(3.0f, 0.5f);
        ui_keep_display_size(io, c.previous, lastScale, c.windowGone);
        EXPECT_EQ(io.DisplaySize.x, c.kept.x);
        EXPECT_EQ(io.DisplaySize.y, c.kept.y);
        const bool answerKept = c.kept.x == c.answer.x && c.kept.y == c.answer.y;
        EXPECT_EQ(io.DisplayFramebufferScale.x, answerKept ? 3.0f : lastScale.x);
        EXPECT_EQ(io.DisplayFramebufferScale.y, answerKept ? 0.5f : lastScale.y);
        // The library's own check passes: the frame starts and ends.
        if (!(io.DisplaySize.x >= 0.0f && io.DisplaySize.y >= 0.0f))
            continue;
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Render();
    }
}
