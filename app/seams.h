#pragma once
// Entry points that the application shell calls into subsystems still to be
// built (the editor). Each keeps its final signature and
// does the least the shell needs; the subsystem's own code replaces it.

#include <string>
#include <vector>

struct GLFWwindow;

// ---- Editor ----
// Creates the editor's records and registers its two shutdown callbacks
// (ui_save_cvar_status, save_project_callback), in both modes.
void ui_init(GLFWwindow* window);
// One editor frame of UI; it starts the UI library's frame.
void ui_frame();
void ui_save_cvar_status();
// Writes the current project's "graph.json" and "resources.json" and the
// global project's "resources.json".
void save_project_callback();
// Paths dropped on the window, in drop order; the resource manager consumes them.
extern std::vector<std::string> DroppedFiles;
