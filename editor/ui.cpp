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

#include <functional>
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

// Left column: the G-buffer, the resources, the projects. Middle: the picture
// over the node editor. Right: the inspector and the shader editor, over the
// toolbox and the pass list. Along the bottom: the event log beside the
// timeline and the GPU timings.
void buildMainLayout(DockSpace& space)
{
    int32_t top = dockSplit(space, 0, DockSplit::Rows, 0.74f);
    int32_t left = dockSplit(space, top, DockSplit::Columns, 0.17f);
    int32_t deferred = dockSplit(space, left, DockSplit::Rows, 0.36f);
    int32_t resources = dockSplit(space, deferred + 1, DockSplit::Rows, 0.55f);
    dockAddWindow(space, deferred, "Deferred");
    dockAddWindow(space, resources, "ResourcesPanel");
    dockAddWindow(space, resources + 1, "Project Manager");

    int32_t middle = dockSplit(space, left + 1, DockSplit::Columns, 0.74f);
    int32_t picture = dockSplit(space, middle, DockSplit::Rows, 0.58f);
    dockAddWindow(space, picture, "Renderer");
    dockAddWindow(space, picture + 1, "Simple node editor");
    int32_t inspector = dockSplit(space, middle + 1, DockSplit::Rows, 0.62f);
    dockAddWindow(space, inspector, "Node Configuration Editor");
    dockAddWindow(space, inspector, "Shader Editor");
    dockAddWindow(space, inspector + 1, "Graph Node Toolbox");
    dockAddWindow(space, inspector + 1, "Graph Render Passes");

    int32_t bottom = dockSplit(space, top + 1, DockSplit::Columns, 0.3f);
    dockAddWindow(space, bottom, "Event log");
    dockAddWindow(space, bottom + 1, "Sequencer");
    dockAddWindow(space, bottom + 1, "GPUQueries");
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
    dockSetupContext();
}

void ui_init(GLFWwindow* window)
{
    uiWindow = window;
    ui_init_state();
    deferredWindowInit();
}

void ui_frame_contents()
{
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
    // Once this frame's windows are placed, so that a saved layout is the one
    // shown, even in the first frames while the windows appear.
    layoutPresetHandleKeys();
    makeCurrent(frameStart);
}

namespace {

// One editor frame on the input the queue hands over.
void queuedFrame(const std::function<void()>& newFrame)
{
    layoutPresetApplyPending();
    newFrame();
    inputQueueApply(uiInputQueue(), ImGui::GetIO());
    ImGui::NewFrame();
    ui_frame_contents();
}

}  // namespace

void ui_backends_new_frame()
{
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
}

void ui_frame()
{
    queuedFrame(ui_backends_new_frame);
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
