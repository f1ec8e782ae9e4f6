#include "scene/camera.h"

Camera& Camera::CopyFrom(Camera& destination, const Camera& source)
{
    // Only the Camera part: a light keeps its own light fields.
    if (&destination != &source)
        destination.Camera::operator=(source);
    return destination;
}

Camera* entCreateDefaultCamera(float fov)
{
    auto* camera = new Camera();
    camera->name = "Camera::Default";
    camera->fov = fov;
    camera->nearPlane = 0.1f;
    camera->farPlane = 1000.0f;
    camera->aspect = 0.0f;
    camera->cascadeSplitWeight = 0.75f;
    return camera;
}
