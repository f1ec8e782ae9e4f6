#pragma once
// The editor's camera handlers: arrow keys and mouse drags move the camera
// controller of the project being edited. Player mode installs none of them.

#include <cstdint>

struct Project;

// The project the handlers act on: the selected timeline row's project, else
// the first project active at the timeline's current frame.
Project* CameraTargetProject();

// Arrow keys move by 1 (5 with Shift) along the camera's right or forward axis.
void OnKey(int32_t code, bool shift, bool ctrl, int32_t action);
// A press of the left button starts turning, of the right one rolling and
// lifting; a release ends the drag.
void OnMouseButton(int32_t button, int32_t state, int32_t x, int32_t y);
// 0.1 degree (or 0.1 unit) per pixel moved since the last position.
void OnMouseMove(int32_t x, int32_t y);

// Drag state: 0 none, 1 turning, 2 rolling and lifting.
struct MouseDragState {
    float lastX = 0.0f;
    float lastY = 0.0f;
    int32_t dragMode = 0;
};
extern MouseDragState mouseDrag;
