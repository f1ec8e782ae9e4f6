#pragma once
// The editor shell: ui_init prepares the editor once at start-up (both
// program modes); ui_frame builds one frame of the editor's UI (editor mode),
// between the frame callback and the rendering of the UI's draw data. The
// whole window is a dock space: every editor window has a region of its own.

#include <imgui.h>

#include <functional>

struct GLFWwindow;
struct ImDrawList;
struct ImDrawCmd;
class DockSpace;
struct NodeEditor;
struct ViewportState;
struct ResourceManagerState;
struct GradientManagerState;
struct ShaderEditorState;

// ---- Process-wide editor records, made by ui_init ----
// DroppedFiles, the paths dropped on the window, is declared with the
// application's seams (app/seams.h): the window's drop callback fills it.
extern GLFWwindow* uiWindow;
extern ImFont* uiSmallFont;  // the default font again at 10 pixels
extern NodeEditor* nodeEditor;
extern ViewportState* viewportState;
extern ResourceManagerState* resourceManagerState;
extern GradientManagerState* gradientManagerState;
extern ShaderEditorState* shaderEditorState;

// The dock space over the whole window, and the one inside "ResourcesPanel".
DockSpace& uiMainDockSpace();
DockSpace& uiResourcesDockSpace();

void ui_init(GLFWwindow* window);
void ui_frame(const std::function<void()>& newFrame);

// ---- Parts of the shell, also run without a window ----
// ui_init without the window, the back ends and the GL program: node-graph
// set-up, "ui_state.json", the save callback, the editor records, the fonts
// and the dock spaces with their default layouts.
void ui_init_state();
// Everything of ui_frame after the library's new frame: the library's timed
// save of its settings when it asks for one, preset keys, Space, the working
// project, the dock space and every window, and the project that was current
// at the start made current again.
void ui_frame_contents();

// The time step the window back end gave, kept above 0: a millionth of a
// second when it is 0, negative or not a number.
void ui_keep_time_step(ImGuiIO& io);
// The window's size the back end gave, kept as the UI library takes it: the
// frame before's size and scale when the window is gone (what the window
// system answers for a window that is gone is no size) or when the size is
// negative or not a number (0 by 0 when the frame before had none).
void ui_keep_display_size(ImGuiIO& io, const ImVec2& previousSize, const ImVec2& previousScale, bool windowGone);

// Draw-list callbacks that switch GL blending off and on again while the UI
// is rendered, around images that must show without alpha blending.
void DisableBlendCallback(const ImDrawList* drawList, const ImDrawCmd* command);
void EnableBlendCallback(const ImDrawList* drawList, const ImDrawCmd* command);
