#pragma once
// Entry points that the application shell calls into the editor; the editor
// library defines them and the program links it.

#include <functional>
#include <string>
#include <vector>

struct GLFWwindow;

// ---- Editor (editor/ui.cpp) ----
// Creates the editor's records and registers its two shutdown callbacks
// (ui_save_cvar_status, save_project_callback), in both modes.
void ui_init(GLFWwindow* window);
// One editor frame of UI; `newFrame` (the back ends' step in the program)
// starts it, then the UI library's frame.
void ui_frame(const std::function<void()>& newFrame);
// At close, before the saves: editor frames that draw nothing, until every
// event still queued has reached the windows (a frame hands over about one
// key). `newFrame` starts each frame, as above.
void ui_close_frames(const std::function<void()>& newFrame);
// The OpenGL and GLFW back ends' new-frame steps. `windowGone`, when given,
// is asked after them: a window found gone keeps the frame before's size.
void ui_backends_new_frame(bool (*windowGone)() = nullptr);
// At close, after the saves: the UI library's settings written whole to
// "imgui.ini" (between, only the library's timed saves every few seconds
// write it), a failure counted as any failed write. Nothing before the first editor
// frame, which reads them: saving then would empty the file.
void ui_save_layout_at_exit();
// The layout files the editor writes into the working folder.
std::vector<std::string> ui_layout_files();
// Paths dropped on the window, in drop order; the resource manager consumes them.
extern std::vector<std::string> DroppedFiles;
