#pragma once
// Entry points that the application shell calls into the editor; the editor
// library defines them and the program links it.

#include <string>
#include <vector>

struct GLFWwindow;

// ---- Editor (editor/ui.cpp) ----
// Creates the editor's records and registers its two shutdown callbacks
// (ui_save_cvar_status, save_project_callback), in both modes.
void ui_init(GLFWwindow* window);
// One editor frame of UI; it starts the UI library's frame.
void ui_frame();
// Paths dropped on the window, in drop order; the resource manager consumes them.
extern std::vector<std::string> DroppedFiles;
