#pragma once
// Entry points that the application shell calls into other subsystems. Those
// still to be built (renderer, materials) keep their final signature here and
// do the least the shell needs until their own code replaces them; the
// editor's are defined by the editor library, which the program links.

#include <string>
#include <vector>

struct GLFWwindow;
struct Scene;
class EngineComponent;

// ---- Renderer ----
// The scene player over a scene it then owns; null while the class does not
// exist (the default graph skips the row, as the graph loader does).
class sceneplayerfx {
public:
    static EngineComponent* createWithScene(const std::string& name, Scene* scene);
};

// ---- Editor (editor/ui.cpp) ----
// Creates the editor's records and registers its two shutdown callbacks
// (ui_save_cvar_status, save_project_callback), in both modes.
void ui_init(GLFWwindow* window);
// One editor frame of UI; it starts the UI library's frame.
void ui_frame();
// Paths dropped on the window, in drop order; the resource manager consumes them.
extern std::vector<std::string> DroppedFiles;
