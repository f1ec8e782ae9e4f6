#pragma once
// The camera a scene player (or camera component) renders with. Attached, it
// follows a source camera's pose and projection; detached, it flies from its
// own position, direction and up vector, which the editor's input handlers
// move, and can write its pose back into the source or the source's owner
// component ("follow detached").

#include "engine/matrix.h"
#include "graph/cvar.h"

#include <string_view>

struct Camera;

class CameraController {
public:
    CameraController() = default;
    // Releases its camera.
    ~CameraController();
    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

    // Moves by v given in the controller's own axes (right, up, direction),
    // scaled by "sensitivity"; detaches. v receives the world-space step.
    void Move(Vec3& v);
    // Follows the source while attached, takes its projection, writes the
    // pose back when asked, and rebuilds the camera's world and view matrices.
    void Update();

    Camera* camera = nullptr;  // rendered with
    Camera* source = nullptr;  // followed; set by the owner every frame
    Matrix frame;              // rows right, up, direction; column 3 the position

    // The input handlers read and write these directly.
    Cvar sensitivity;
    Cvar position;
    Cvar direction;
    Cvar up;
    Cvar detached;
    Cvar followDetached;
};

// No project keeps driving the controller any more (its owner goes).
void CameraControllerRelease(CameraController& controller);

// Makes the controller's camera (named `name`, field of view 90, the render
// size's aspect) and declares its six parameters into the branch "controller"
// of the current parameter branch.
CameraController& AddCameraControllerParameters(CameraController& controller, std::string_view name);
