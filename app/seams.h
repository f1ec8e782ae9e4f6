#pragma once
// Entry points that the application shell calls into subsystems still to be
// built (renderer, scene layer, editor). Each keeps its final signature and
// does the least the shell needs; the subsystem's own code replaces it.

#include "engine/matrix.h"
#include "graph/cvar.h"

#include <string>
#include <vector>

struct GLFWwindow;
struct GBufferSet;
struct Camera;
class EngineComponent;

// ---- Renderer ----
void deferredInit();
void indirectBuildersInit();
// A new set of per-layer targets at the render size.
GBufferSet* deferredCreateTargets();

// ---- Scene layer ----
void materialsInit();
void materialsSaveJson();

// What a project without a graph file renders: a scene with one camera.
struct Scene {
    std::vector<Camera*> cameras;
    Camera* currentCamera = nullptr;
};
Scene* sceneCreate();
struct Object;
// An object without geometry, with the defaults every new object gets; none
// while the scene layer has no objects.
Object* sceneCreateEmptyObject();
Camera* entCreateDefaultCamera(float fieldOfView);

// The scene player over a scene it then owns; null while the class does not
// exist (the default graph skips the row, as the graph loader does).
class sceneplayerfx {
public:
    static EngineComponent* createWithScene(const std::string& name, Scene* scene);
};

// Rotates the vector in place about the axis (not normalised) by the angle.
void vecRotateAroundAxis(Vec3& vector, const Vec3& axis, float degrees);

// What the editor's camera keys and mouse drags move: a free-flying pose
// whose parameters the input handlers read and write directly.
class CameraController {
public:
    CameraController();
    // Moves by v given in the controller's own axes (right, up, direction),
    // scaled by "sensitivity"; detaches. v receives the world-space step.
    void Move(Vec3& v);

    Cvar sensitivity;
    Cvar position;
    Cvar direction;
    Cvar up;
    Cvar detached;
};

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
