#pragma once
// A camera: an entity with a projection. A field of view above 0 gives a
// left-handed perspective (near plane at depth -1, far at +1, clip w = camera
// z); 0 or less an orthographic projection with depth 0 to 1.

#include "scene/entity.h"

class EngineComponent;

struct Camera : Entity {
    Camera() : Entity(EntityKind::Camera) {}
    // Copies every entity and camera field (the kind included); the result is a Camera.
    Camera(const Camera& source) = default;
    Camera& operator=(const Camera&) = default;

    // Copies every entity and camera field of `source` into `destination`;
    // the name only when they are different records. Returns destination.
    static Camera& CopyFrom(Camera& destination, const Camera& source);

    float fov = 90.0f;  // vertical, degrees
    float nearPlane = 0.1f;
    float farPlane = 10000.0f;
    float aspect = 0.0f;  // width / height
    float cascadeSplitWeight = 0.75f;
    Matrix projection;  // camera space to clip space
    Matrix view;        // world to camera space
    // The component whose position and rotation parameters drive this camera.
    EngineComponent* owner = nullptr;

protected:
    explicit Camera(EntityKind kind_) : Entity(kind_) {}
};

// "Camera::Default": the given field of view, near 0.1, far 1000, aspect 0
// (callers set it).
Camera* entCreateDefaultCamera(float fov);
