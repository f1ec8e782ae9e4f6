#include "editor/ui.h"

#include "app/audio.h"
#include "app/input_queue.h"
#include "app/seams.h"
#include "app/sequence.h"
#include "app/shutdown.h"
#include "editor/deferred_window.h"
#include "editor/dock.h"
#include "editor/event_log_window.h"
#include "editor/gpu_queries_window.h"
#include "editor/gradient_manager.h"
#include "editor/graph_tool_windows.h"
#include "editor/inspector.h"
#include "editor/layout_presets.h"
#include "editor/node_editor.h"
#include "editor/node_graph_widget.h"
#include "editor/path_prompt_window.h"
#include "editor/resource_manager.h"
#include "editor/sequencer_window.h"
#include "editor/shader_editor.h"
#include "editor/ui_state.h"
#include "editor/viewport_window.h"
#include "engine/timer.h"
#include "graph/project.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <glbinding/gl/gl.h>
#include <imgui_internal.h>

#include <functional>
#include <iterator>
#include <vector>

std::vector<std::string> DroppedFiles;
GLFWwindow* uiWindow = nullptr;
ImFont* uiSmallFont = nullptr;
NodeEditor* nodeEditor = nullptr;
ViewportState* viewportState = nullptr;
ResourceManagerState* resourceManagerState = nullptr;
GradientManagerState* gradientManagerState = nullptr;
ShaderEditorState* shaderEditorState = nullptr;

namespace {

// ---- Default layout ----

// The split of `whole` pixels that gives the first region `first` of them.
constexpr float share(float first, float whole)
{
    return first / (whole - kDockSplitterSize);
}

// Sized at 1920 x 1080, so that each window shows its controls whole: the
// timeline's rows of controls want the full width, the picture's one-row
// toolbar about 1120 pixels, the inspector's half-width rows some 700 for the
// labels of a material slot three levels down, the resource tables and their
// buttons as much, the toolbox its longest button; the node editor's canvas is
// tall enough for a new node at 200 pixels from its top. Windows a person looks
// at now and then share a region as tabs; the resources panel, which holds the
// projects' list, is one of them.
void buildMainLayout(DockSpace& space)
{
    constexpr float kWidth = 1920.0f;
    constexpr float kHeight = 1080.0f;
    constexpr float kTop = 850.0f;
    constexpr float kLeft = 1124.0f;
    constexpr float kRight = kWidth - kLeft - kDockSplitterSize;
    int32_t top = dockSplit(space, 0, DockSplit::Rows, share(kTop, kHeight));
    dockAddWindow(space, top + 1, "Sequencer");
    dockAddWindow(space, top + 1, "GPUQueries");
    dockAddWindow(space, top + 1, "Deferred");

    int32_t left = dockSplit(space, top, DockSplit::Columns, share(kLeft, kWidth));
    int32_t picture = dockSplit(space, left, DockSplit::Rows, share(416.0f, kTop));
    dockAddWindow(space, picture, "Renderer");
    dockAddWindow(space, picture + 1, "Simple node editor");

    int32_t inspector = dockSplit(space, left + 1, DockSplit::Rows, share(476.0f, kTop));
    dockAddWindow(space, inspector, "Node Configuration Editor");
    dockAddWindow(space, inspector, "Shader Editor");
    dockAddWindow(space, inspector, "ResourcesPanel");
    int32_t toolbox = dockSplit(space, inspector + 1, DockSplit::Columns, share(312.0f, kRight));
    dockAddWindow(space, toolbox, "Graph Node Toolbox");
    dockAddWindow(space, toolbox, "Graph Render Passes");
    dockAddWindow(space, toolbox + 1, "Event log");
}

// ---- Space: the music, or else the editor clock ----

void toggleEditorClock()
{
    if (timerIsPaused())
        timerResume();
    else
        timerPause();
}

void handleSpaceKey()
{
    if (!ImGui::IsKeyPressed(GLFW_KEY_SPACE, true))
        return;
    if (ShaderEditorHasFocus(shaderEditorState) || ImGui::GetIO().WantCaptureKeyboard)
        return;
    if (!musicStarted) {
        toggleEditorClock();
        return;
    }
    if (musicPaused) {
        if (timerIsPaused())
            timerResume();
        musicPaused = false;
        BASS_ChannelPlay(musicStream, false);
    } else {
        musicPaused = true;
        BASS_ChannelPause(musicStream);
    }
}

// ---- The working project ----

void makeCurrent(Project* project)
{
    if (project)
        MakeProjectCurrent(project);
}

// The selected timeline row's project, else the first project active at the
// timeline's frame.
Project* workingProject(Sequence& sequence)
{
    if (sequence.selectedRow >= 0 && size_t(sequence.selectedRow) < sequence.rows.size()) {
        const SequenceItem* item = sequence.rows[size_t(sequence.selectedRow)];
        if (item && item->project)
            return item->project;
    }
    std::vector<Project*> active = GetActiveProjects(sequence.frame_current);
    return active.empty() ? nullptr : active.front();
}

// ---- "ResourcesPanel" and "Project Manager" ----

void drawProjectManager()
{
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    ImGui::Begin("Project Manager", nullptr,
                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoNavFocus);
    ImGui::PushID("ProjectManager");
    ImGui::Text("Current: %s", CurrentProject ? CurrentProject->path.c_str() : "");
    for (Project* project : ProjectList) {
        if (ImGui::Button(project->path.c_str())) {
            ShaderEditorWritePending(shaderEditorState);
            NodeEditorPersistLayout(nodeEditor, CurrentProject);
            MakeProjectCurrent(project);
            RestoreGraphLayout();
        }
    }
    ImGui::PopID();
    ImGui::End();
}

void drawResourcesPanel()
{
    ImGui::SetNextWindowSize(ImVec2(200.0f, 300.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("ResourcesPanel")) {
        dockSpaceInWindow(uiResourcesDockSpace());
        DrawGradientManagerWindow(gradientManagerState);
        DrawResourceManagerWindow(resourceManagerState);
        drawProjectManager();
    }
    ImGui::End();
}

}  // namespace

DockSpace& uiMainDockSpace()
{
    static DockSpace space("Main");
    return space;
}

DockSpace& uiResourcesDockSpace()
{
    static DockSpace space("ResourcesPanelDockSpace");
    return space;
}

void DisableBlendCallback(const ImDrawList*, const ImDrawCmd*)
{
    gl::glDisable(gl::GL_BLEND);
}

void EnableBlendCallback(const ImDrawList*, const ImDrawCmd*)
{
    gl::glEnable(gl::GL_BLEND);
}

void ui_init_state()
{
    NodeGraphWidget::Init();
    ui_load_cvar_status();
    RegisterShutdownCallback(save_project_callback);

    nodeEditor = NodeEditorCreate();
    viewportState = ViewportStateCreate();
    // A second start-up (each test of the shell makes one) replaces the states.
    delete resourceManagerState;
    resourceManagerState = ResourceManagerStateCreate();
    delete gradientManagerState;
    gradientManagerState = GradientManagerStateCreate();
    delete shaderEditorState;
    shaderEditorState = ShaderEditorStateCreate();

    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->AddFontDefault();
    ImFontConfig small;
    small.SizePixels = 10.0f;
    small.OversampleH = 3;
    small.OversampleV = 1;
    uiSmallFont = io.Fonts->AddFontDefault(&small);

    // Before the first frame, which reads "imgui.ini" with the layouts in it.
    DockSpace& main = uiMainDockSpace();
    if (main.nodes.size() == 1 && main.nodes[0].windows.empty())
        buildMainLayout(main);
    DockSpace& resources = uiResourcesDockSpace();
    dockAddWindow(resources, 0, "Gradient Manager");
    dockAddWindow(resources, 0, "Resource Manager");
    // Drawn only while the panel is: a tab of the panel's own.
    dockAddWindow(resources, 0, "Project Manager");
    dockSetupContext();
}

void ui_init(GLFWwindow* window)
{
    uiWindow = window;
    layoutUseSettingsFile(kLayoutSettingsFile);
    ui_init_state();
    deferredWindowInit();
}

void ui_frame_contents()
{
    layoutSaveSettingsWhenAsked();
    layoutPresetHandleKeys();
    handleSpaceKey();

    Project* frameStart = CurrentProject;
    Sequence& sequence = *EnsureGlobalSequence();
    makeCurrent(workingProject(sequence));

    dockSpaceOverViewport(uiMainDockSpace());
    DrawDeferredWindow();
    drawResourcesPanel();

    DrawEventLog();
    DrawNodeEditorWindow(nodeEditor);
    DrawNodeConfigurationEditor();
    DrawGraphToolWindows();
    DrawGpuQueriesWindow();
    // The picture follows the timeline's choice only when asked to preview it.
    Project* working = CurrentProject;
    if (!preview_selected_layer)
        makeCurrent(frameStart);
    DrawViewportWindow(viewportState);
    makeCurrent(working);
    DrawShaderEditorWindow();
    SequencerWindow();
    DrawPathPromptWindow();

    dockEndFrame();
    makeCurrent(frameStart);
}

namespace {

// One editor frame on the input the queue hands over.
void queuedFrame(const std::function<void()>& newFrame)
{
    layoutLoadSettingsFile();
    layoutPresetApplyPending();
    newFrame();
    inputQueueApply(uiInputQueue(), ImGui::GetIO());
    ImGui::NewFrame();
    ui_frame_contents();
}

}  // namespace

void ui_keep_time_step(ImGuiIO& io)
{
    // A clock that stands still between two frames gives no time step, which
    // the UI library refuses by ending the process.
    if (!(io.DeltaTime > 0.0f))
        io.DeltaTime = 1e-6f;
}

void ui_keep_display_size(ImGuiIO& io, const ImVec2& previousSize, const ImVec2& previousScale, bool windowGone)
{
    // A lost window's answer is whatever the window system's call left in
    // its result, a negative size among others, which the UI library refuses
    // by ending the process.
    const auto isSize = [](const ImVec2& size) { return size.x >= 0.0f && size.y >= 0.0f; };
    if (windowGone || !isSize(io.DisplaySize)) {
        // Before the first frame the library's own size is no size either.
        io.DisplaySize = isSize(previousSize) ? previousSize : ImVec2(0.0f, 0.0f);
        io.DisplayFramebufferScale = previousScale;
    }
}

void ui_backends_new_frame(bool (*windowGone)())
{
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 size = io.DisplaySize;
    const ImVec2 scale = io.DisplayFramebufferScale;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ui_keep_display_size(io, size, scale, windowGone && windowGone());
    ui_keep_time_step(io);
}

void ui_frame(const std::function<void()>& newFrame)
{
    queuedFrame(newFrame);
}

void ui_save_layout_at_exit()
{
    const ImGuiContext* context = ImGui::GetCurrentContext();
    if (context && context->SettingsLoaded && layoutSettingsFile())
        layoutSaveSettings(layoutSettingsFile());
}

std::vector<std::string> ui_layout_files()
{
    std::vector<std::string> names = {kLayoutSettingsFile};
    names.insert(names.end(), std::begin(kLayoutPresetFiles), std::end(kLayoutPresetFiles));
    return names;
}

void ui_close_frames(const std::function<void()>& newFrame)
{
    InputQueue& queue = uiInputQueue();
    // Every frame takes at least one event.
    for (size_t left = queue.events.size(); left > 0 && !queue.events.empty(); --left) {
        queuedFrame(newFrame);
        ImGui::EndFrame();
    }
}
