/*
 * Tests the default camera factory and Camera::CopyFrom. The factory camera has a far plane of
 * 1000 where a plain Camera has 10000, and it leaves aspect at 0. CopyFrom returns its destination
 * and copies the name, pose, projection, view and selection. Copying a camera onto itself changes
 * nothing, and a Light destination keeps its own intensity and shadow flag. The copy constructor
 * carries the same fields.
 */
#include "scene/camera.h"

#include "scene/light.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(CameraTest, DefaultCameraHasAShorterFarPlaneThanACameraRecord)
{
    // The factory's result is held in a unique_ptr so the test frees it.
    std::unique_ptr<Camera> camera(entCreateDefaultCamera(60.0f));
    EXPECT_EQ(camera->kind, EntityKind::Camera);
    EXPECT_EQ(camera->name, "Camera::Default");
    EXPECT_EQ(camera->fov, 60.0f);
    EXPECT_EQ(camera->nearPlane, 0.1f);
    EXPECT_EQ(camera->farPlane, 1000.0f);
    EXPECT_EQ(Camera().farPlane, 10000.0f);
    EXPECT_EQ(camera->aspect, 0.0f);
    EXPECT_EQ(camera->cascadeSplitWeight, 0.75f);
}

TEST(CameraTest, CopyFromTakesEveryCameraFieldAndLeavesALightItsOwn)
{
    Camera source;
    source.name = "Shot";
    source.position = {1, 2, 3};
    source.fov = 45.0f;
    source.aspect = 2.0f;
    source.projection.m[5] = 7.0f;
    source.view.m[3] = -4.0f;
    source.selected = 1;

    Camera copy;
    // The returned reference must be the destination itself, not a copy.
    EXPECT_EQ(&Camera::CopyFrom(copy, source), &copy);
    EXPECT_EQ(copy.name, "Shot");
    EXPECT_EQ(copy.position.z, 3.0f);
    EXPECT_EQ(copy.fov, 45.0f);
    EXPECT_EQ(copy.aspect, 2.0f);
    EXPECT_EQ(copy.projection.m[5], 7.0f);
    EXPECT_EQ(copy.view.m[3], -4.0f);
    EXPECT_EQ(copy.selected, 1);

    // Onto itself: nothing changes, the name included.
    EXPECT_EQ(&Camera::CopyFrom(copy, copy), &copy);
    EXPECT_EQ(copy.name, "Shot");
    EXPECT_EQ(copy.fov, 45.0f);

    Light light;
    light.intensity = 5.0f;
    light.shadowcasting = 1;
    // Only the camera fields of the light change; the asserts below check one of each kind.
    Camera::CopyFrom(light, source);
    EXPECT_EQ(light.fov, 45.0f);
    EXPECT_EQ(light.intensity, 5.0f);
    EXPECT_EQ(light.shadowcasting, 1);

    const Camera constructed(source);
    EXPECT_EQ(constructed.name, "Shot");
    EXPECT_EQ(constructed.projection.m[5], 7.0f);
}

}  // namespace
