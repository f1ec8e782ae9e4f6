/*
 * Tests the entity records and the transform routines that fill them. Default construction is
 * checked field by field for the base Entity and for Object, Camera and Light, which share those
 * fields under their own kind. entSetupTransformation builds the world matrix from position,
 * rotation and scale. For cameras and lights it also builds a projection chosen by type and field
 * of view. entUpdateAnimation copies an animator's evaluated pose into the entity, and LogCapture
 * collects the diagnostics these routines write.
 */
#include "scene/entity.h"

#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene_fixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Compares exactly, because a default matrix is all zeros rather than the identity.
void expectZero(const Matrix& m, const char* what)
{
    for (float value : m.m)
        EXPECT_EQ(value, 0.0f) << what;
}

TEST(EntityTest, NewRecordsHaveScaleOneAndEverythingElseZero)
{
    Entity entity;
    EXPECT_EQ(entity.kind, EntityKind::Object);
    EXPECT_EQ(entity.selected, 0);
    EXPECT_EQ(entity.animator, nullptr);
    EXPECT_EQ(entity.lookAtMode, LookAtMode::None);
    EXPECT_EQ(entity.lookAtTarget, nullptr);
    expectVec3Near(entity.rotation, {0, 0, 0});
    expectVec3Near(entity.position, {0, 0, 0});
    expectVec3Near(entity.pivot, {0, 0, 0});
    expectVec3Near(entity.scale, {1, 1, 1});
    expectZero(entity.world, "world");
    expectVec3Near(entity.boundsMin, {0, 0, 0});
    expectVec3Near(entity.boundsMax, {0, 0, 0});
    expectVec3Near(entity.lookAtPoint, {0, 0, 0});
    EXPECT_EQ(entity.transformStamp, 0);
    EXPECT_TRUE(entity.name.empty());

    Object object;
    EXPECT_EQ(object.kind, EntityKind::Object);
    EXPECT_EQ(object.geometry, nullptr);
    EXPECT_EQ(object.gltfScene, nullptr);

    Camera camera;
    EXPECT_EQ(camera.kind, EntityKind::Camera);
    EXPECT_EQ(camera.fov, 90.0f);
    EXPECT_EQ(camera.nearPlane, 0.1f);
    EXPECT_EQ(camera.farPlane, 10000.0f);
    EXPECT_EQ(camera.aspect, 0.0f);
    EXPECT_EQ(camera.cascadeSplitWeight, 0.75f);
    expectZero(camera.projection, "projection");
    expectZero(camera.view, "view");
    EXPECT_EQ(camera.owner, nullptr);

    Light light;
    EXPECT_EQ(light.kind, EntityKind::Light);
    EXPECT_EQ(light.lightType, LightType::Directional);
    EXPECT_EQ(light.cascadeCount, 1u);
    EXPECT_EQ(light.culling, 1);
    EXPECT_EQ(light.roughnessModifier, 1.0f);
    EXPECT_EQ(light.projectorIntensity, 1.0f);
    EXPECT_EQ(light.intensity, 0.0f);
    EXPECT_EQ(light.lit, 0);
    EXPECT_EQ(light.shadowcasting, 0);
    for (float channel : light.color)
        EXPECT_EQ(channel, 1.0f);
    for (GFXAPI::Framebuffer* framebuffer : light.shadowFramebuffers)
        EXPECT_EQ(framebuffer, nullptr);
    for (Light* face : light.subLights)
        EXPECT_EQ(face, nullptr);
}

TEST(EntityTest, WorldMatrixIsTranslationRotationScale)
{
    Object object;
    object.rotation = {0, 90, 0};
    object.scale = {2, 1, 1};
    object.position = {1, 2, 3};
    entSetupTransformation(object);
    // Rotating 90 degrees about y sends the x axis to (0, 0, −1), which the scale of 2 turns into
    // column 0, and the z axis to (1, 0, 0). The matrix is stored row-major with the translation
    // in the last column.
    expectVec3Near(object.world.Column(0), {0, 0, -2}, "column 0");
    expectVec3Near(object.world.Column(2), {1, 0, 0}, "forward");
    expectVec3Near(object.world.TranslationVec3(), {1, 2, 3}, "translation");
    expectRowsNear(object.world, {0, 0, 1, 1, 0, 1, 0, 2, -2, 0, 0, 3, 0, 0, 0, 1}, "world");

    // Zero rotation keeps the exact scale and translation.
    Object plain;
    plain.scale = {2, 3, 4};
    plain.position = {5, 6, 7};
    entSetupTransformation(plain);
    const float expected[16] = {2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 0, 0, 0, 1};
    // Uses EXPECT_EQ rather than a tolerance, so no rounding may creep in when the angles are
    // zero.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(plain.world.m[i], expected[i]) << i;
}

TEST(EntityTest, ProjectionsOfCamerasAndLights)
{
    // For fov 90, near 1, far 3 and aspect 1, the x and y scales are 1. m[10] = (3 + 1) / (3 − 1)
    // = 2, m[11] = −2·3·1 / 2 = −3, and m[14] = 1 copies z into w.
    constexpr float kPerspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, -3, 0, 0, 1, 0};
    // The ortho extent 10 x 4, depth 0 to 100.
    constexpr float kOrtho[16] = {0.2f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 1};
    // The unit square, y flipped, depth 0 to 100.
    constexpr float kUnitSquare[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 1};
    enum Made { CameraRecord, Directional, Spot };
    struct Case {
        const char* what;
        Made made;
        float fov, nearPlane, farPlane;
        // The reference binds to one of the constexpr tables above, which outlive the array.
        const float (&expected)[16];
    };
    // A camera with fov 0 falls back to the fixed unit-square ortho matrix. A light without a
    // field of view uses its orthoWidth and orthoHeight instead: 2 / 10 = 0.2 and 2 / 4 = 0.5.
    // Only a spot light with a field of view becomes perspective.
    const Case cases[] = {
        {"perspective camera", CameraRecord, 90.0f, 1.0f, 3.0f, kPerspective},
        {"camera without a field of view, whatever its aspect", CameraRecord, 0.0f, 0.0f, 100.0f, kUnitSquare},
        {"directional light", Directional, 0.0f, 0.0f, 100.0f, kOrtho},
        // A field of view does not make a directional light perspective.
        {"directional light with a field of view", Directional, 60.0f, 0.0f, 100.0f, kOrtho},
        {"spot light", Spot, 90.0f, 1.0f, 3.0f, kPerspective},
        {"spot light without a field of view", Spot, 0.0f, 0.0f, 100.0f, kOrtho},
    };
    LogCapture log;
    for (const Case& c : cases) {
        std::unique_ptr<Camera> camera;
        if (c.made == CameraRecord) {
            camera = std::make_unique<Camera>();
            // Aspect 3 on the fov-less camera shows that the unit-square matrix does not depend on
            // the aspect.
            camera->aspect = c.fov > 0.0f ? 1.0f : 3.0f;
        } else {
            auto light = std::make_unique<Light>();
            light->lightType = c.made == Spot ? LightType::Spot : LightType::Directional;
            light->orthoWidth = 10.0f;
            light->orthoHeight = 4.0f;
            light->aspect = 1.0f;
            // A Light converts to a Camera pointer, so one pointer drives both through the same
            // call.
            camera = std::move(light);
        }
        camera->fov = c.fov;
        camera->nearPlane = c.nearPlane;
        camera->farPlane = c.farPlane;
        entSetupTransformation(*camera);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(camera->projection.m[i], c.expected[i], kSceneTolerance) << c.what << " element " << i;
    }
    // None of these cases, the fov-less ones included, may log anything.
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    // Near lands on -1, far on +1; the aspect divides x.
    Camera perspective;
    perspective.aspect = 1.0f;
    perspective.nearPlane = 1.0f;
    perspective.farPlane = 3.0f;
    entSetupTransformation(perspective);
    const Matrix& p = perspective.projection;
    // Divides clip z by clip w: (2·1 − 3) / 1 = −1 at the near plane and (2·3 − 3) / 3 = 1 at the
    // far plane.
    EXPECT_NEAR((p.m[10] * 1.0f + p.m[11]) / (p.m[14] * 1.0f), -1.0f, kSceneTolerance);
    EXPECT_NEAR((p.m[10] * 3.0f + p.m[11]) / (p.m[14] * 3.0f), 1.0f, kSceneTolerance);
    perspective.aspect = 2.0f;
    entSetupTransformation(perspective);
    // fov keeps its default of 90, so only the aspect changes m[0], from 1 to 1 / 2.
    EXPECT_NEAR(perspective.projection.m[0], 0.5f, kSceneTolerance);
}

TEST(EntityTest, ZeroAspectIsLoggedAndNotCorrected)
{
    LogCapture log;
    Camera camera;
    camera.aspect = 0.0f;
    entSetupTransformation(camera);
    // Expects one log entry tagged with the function name. The division by the zero aspect leaves
    // a non-finite m[0], and the aspect is not replaced.
    ASSERT_EQ(log.count("[entSetupTransformation : "), 1) << log.dump();
    EXPECT_TRUE(log.contains("\"Camera aspect ratio invalid\"")) << log.dump();
    EXPECT_FALSE(std::isfinite(camera.projection.m[0]));
    EXPECT_EQ(camera.aspect, 0.0f);
}

// Test animator that writes a fixed pose and records the time it was given, in lastTime and in
// position x, so a test can tell which call ran and with what time.
class FixedAnimator : public EntityAnimator {
public:
    void evaluate(float time) override
    {
        lastTime = time;
        position = {time, 2, 3};
        rotation = {10, 20, 30};
        scale = {4, 5, 6};
    }
    // Stays at −1 until evaluate first runs.
    float lastTime = -1.0f;
};

TEST(EntityTest, AnimationMovesEntitiesAndScalesOnlyObjects)
{
    FixedAnimator animator;
    Object object;
    object.animator = &animator;
    entUpdateAnimation(&object, 1.5f);
    EXPECT_EQ(animator.lastTime, 1.5f);
    expectVec3Near(object.position, {1.5f, 2, 3});
    expectVec3Near(object.rotation, {10, 20, 30});
    expectVec3Near(object.scale, {4, 5, 6});

    Camera camera;
    camera.scale = {7, 7, 7};
    camera.animator = &animator;
    // A camera takes the animated position, but its scale is reset to 1 rather than taking 4, 5, 6
    // or keeping 7.
    entUpdateAnimation(&camera, 2.0f);
    expectVec3Near(camera.position, {2, 2, 3});
    expectVec3Near(camera.scale, {1, 1, 1});

    Object still;
    still.position = {9, 9, 9};
    // An entity without an animator and a null entity are both left alone. lastTime stays at 2
    // from the camera call, which shows neither call reached the animator.
    entUpdateAnimation(&still, 3.0f);
    entUpdateAnimation(nullptr, 3.0f);
    expectVec3Near(still.position, {9, 9, 9});
    EXPECT_EQ(animator.lastTime, 2.0f);
}

}  // namespace
