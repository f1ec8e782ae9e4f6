/*
 * Tests for the scene's initial arrays, animation order, transform update, look-at resolution, and
 * projections, views and shadow cameras. The SceneTest fixture creates a scene and keeps each
 * entity it adds in unique_ptr vectors, while only raw pointers go into the scene's lists. Each
 * test adds entities, runs sceneUpdateTransforms, and only then reads world, view, projection or
 * cascade matrices.
 */
#include "scene/scene.h"

#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene_fixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Appends its name to a shared vector on each evaluate. The vector is held by reference and must
// outlive the animator. The order of names shows the order the scene called its animators.
class Journal : public EntityAnimator {
public:
    Journal(std::vector<std::string>& out, std::string name) : m_out(out), m_name(std::move(name)) {}
    void evaluate(float) override { m_out.push_back(m_name); }

private:
    std::vector<std::string>& m_out;
    std::string m_name;
};

class SceneTest : public ::testing::Test {
protected:
    SceneTest() : scene(sceneCreate()) {}

    Object& addObject(const char* name)
    {
        auto& object = objects.emplace_back(std::make_unique<Object>());
        object->name = name;
        sceneArrayAppend(scene->objects, object.get());
        return *object;
    }
    Camera& addCamera(const char* name)
    {
        auto& camera = cameras.emplace_back(std::make_unique<Camera>());
        camera->name = name;
        camera->aspect = 1.0f;
        scene->cameras.push_back(camera.get());
        return *camera;
    }
    // Takes ownership of a light returned by an entCreateLight function, so it is freed with the
    // fixture.
    Light& addLight(Light* light)
    {
        lights.emplace_back(light);
        sceneArrayAppend(scene->lights, light);
        return *light;
    }

    std::unique_ptr<Scene> scene;
    std::vector<std::unique_ptr<Object>> objects;
    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<Light>> lights;
};

TEST_F(SceneTest, ANewSceneIsEmptyWithRoomForItsFirstEntities)
{
    EXPECT_EQ(scene->objects.capacity, 26u);
    EXPECT_EQ(scene->objects.count, 0u);
    EXPECT_EQ(scene->lights.capacity, 18u);
    EXPECT_EQ(scene->lights.count, 0u);
    EXPECT_TRUE(scene->cameras.empty());
    EXPECT_EQ(scene->currentCamera, nullptr);
}

TEST_F(SceneTest, AnimationRunsOverObjectsThenLightsThenCameras)
{
    std::vector<std::string> order;
    // The names do not follow creation order: the camera is added first. So the expected order can
    // only come from the update walking objects, then lights, then cameras.
    Journal a(order, "camera"), b(order, "object"), c(order, "light");
    addCamera("c").animator = &a;
    addObject("o").animator = &b;
    addLight(entCreateLightSpot(30.0f, false, 1, 1)).animator = &c;
    sceneUpdateAnimation(scene.get(), 1.0f);
    // A null scene must be accepted and record nothing.
    sceneUpdateAnimation(nullptr, 1.0f);
    EXPECT_EQ(order, (std::vector<std::string>{"object", "light", "camera"}));
}

TEST_F(SceneTest, PivotPointLandsOnThePosition)
{
    Object& object = addObject("pivoted");
    object.pivot = {1, 0, 0};
    object.position = {5, 0, 0};
    sceneUpdateTransforms(*scene);
    // The local pivot point maps onto the position: 1 - 1 + 5 = 5 on x.
    expectVec3Near(transformPoint(object.world, {1, 0, 0}), {5, 0, 0});

    // With rotation and scale the pivot is a local point too.
    object.rotation = {0, 0, 90};
    object.scale = {2, 2, 2};
    object.pivot = {1, 1, 0};
    sceneUpdateTransforms(*scene);
    // Even after a 90° turn about z and a scale of 2, the pivot {1,1,0} still lands exactly on the
    // position.
    expectVec3Near(transformPoint(object.world, {1, 1, 0}), {5, 0, 0});
}

TEST_F(SceneTest, LookAtPointTurnsTheCameraAndItsView)
{
    Camera& camera = addCamera("eye");
    camera.position = {0, 0, -10};
    camera.rotation = {30, 40, 0};  // replaced by the look-at; z is the roll
    camera.scale = {3, 3, 3};       // discarded
    camera.lookAtMode = LookAtMode::Point;
    camera.lookAtPoint = {0, 0, 0};
    sceneUpdateTransforms(*scene);
    // The look-at replaces the rotation and drops the scale. Looking from z=-10 at the origin is
    // already along +z, so the rotation block is identity and only the translation -10 remains.
    expectRowsNear(camera.world, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -10, 0, 0, 0, 1}, "world");
    // The origin lies 10 units ahead along view z.
    expectVec3Near(transformPoint(camera.view, {0, 0, 0}), {0, 0, 10}, "view");

    // A look-at towards +x turns local +z that way.
    camera.lookAtPoint = {10, 0, -10};
    sceneUpdateTransforms(*scene);
    // Column 2 is local +z in world space. From {0,0,-10} towards {10,0,-10}, that is {1,0,0}.
    expectVec3Near(camera.world.Column(2), {1, 0, 0}, "forward");
    expectVec3Near(camera.world.TranslationVec3(), {0, 0, -10}, "eye");
}

TEST_F(SceneTest, LookAtTargetsAreFinishedFirstAndOnlyOnce)
{
    // Listed first, the object looks at a light placed later; the light's
    // pivot would move it twice if it were finished twice.
    Object& viewer = addObject("viewer");
    viewer.lookAtMode = LookAtMode::Entity;
    Light& target = addLight(entCreateLightSpot(30.0f, false, 1, 1));
    viewer.lookAtTarget = &target;
    target.position = {10, 0, 0};
    target.pivot = {0, 0, 4};

    // Two passes check that results do not drift and that stamps are refreshed on each update.
    for (int pass = 0; pass < 2; ++pass) {
        sceneUpdateTransforms(*scene);
        // The target's pivot {0,0,4} is applied once: 0 - 4 gives z = -4.
        expectVec3Near(target.world.TranslationVec3(), {10, 0, -4}, "target");
        // The direction from the origin to {10,0,-4} has length sqrt(100+16) = sqrt(116), so
        // forward is that direction normalised.
        expectVec3Near(viewer.world.Column(2), {10.0f / std::sqrt(116.0f), 0, -4.0f / std::sqrt(116.0f)},
                       "viewer forward");
        // Both stamps equal the current counter, so each entity was finished in this pass.
        EXPECT_EQ(target.transformStamp, sceneTransformCounter);
        EXPECT_EQ(viewer.transformStamp, sceneTransformCounter);
    }

    // The same answer when the target comes first.
    Object& second = addObject("second viewer");
    second.lookAtMode = LookAtMode::Entity;
    second.lookAtTarget = &viewer;
    second.position = {5, 0, 0};
    sceneUpdateTransforms(*scene);
    // The second viewer at {5,0,0} looks at the viewer at the origin, so its forward is -x.
    expectVec3Near(second.world.Column(2), {-1, 0, 0}, "second forward");
}

TEST_F(SceneTest, LookAtCyclesFinishAndAreReportedOnce)
{
    LogCapture log;
    Object& a = addObject("A");
    Object& b = addObject("B");
    Object& self = addObject("Self");
    a.position = {0, 0, 0};
    b.position = {0, 0, 10};
    self.position = {1, 2, 3};
    self.rotation = {0, 90, 0};
    a.lookAtMode = b.lookAtMode = self.lookAtMode = LookAtMode::Entity;
    a.lookAtTarget = &b;
    b.lookAtTarget = &a;
    self.lookAtTarget = &self;

    // The update runs twice, yet each problem is logged only once.
    sceneUpdateTransforms(*scene);
    sceneUpdateTransforms(*scene);

    // Each still looks at the other.
    expectVec3Near(a.world.Column(2), {0, 0, 1}, "A");
    expectVec3Near(b.world.Column(2), {0, 0, -1}, "B");
    expectVec3Near(b.world.TranslationVec3(), {0, 0, 10}, "B stays");
    // Looking at itself keeps its own orientation.
    expectVec3Near(self.world.Column(2), {1, 0, 0}, "Self");
    EXPECT_EQ(log.count("Look-at chain of <B> leads back to <A>; the cycle is cut there"), 1) << log.dump();
    EXPECT_EQ(log.count("Entity <Self> looks at itself; its look-at is ignored"), 1) << log.dump();
    // Nothing besides the two reports is logged.
    EXPECT_EQ(log.lines().size(), 2u) << log.dump();
}

TEST_F(SceneTest, TransformsGiveCamerasAndLightsProjectionsAndViews)
{
    Camera& camera = addCamera("camera");
    camera.position = {1, 2, 3};
    Light& light = addLight(entCreateLightDirectional(10.0f, 10.0f, false, 1, 1));
    light.position = {0, 50, 0};
    light.rotation = {90, 0, 0};
    addObject("object");
    sceneUpdateTransforms(*scene);
    // The view maps the camera's own position to the origin.
    expectVec3Near(transformPoint(camera.view, {1, 2, 3}), {0, 0, 0}, "camera view");
    EXPECT_NE(camera.projection.m[0], 0.0f);
    // Turned 90° about x, the light at height 50 looks down, so the origin lies 50 ahead.
    expectVec3Near(transformPoint(light.view, {0, 0, 0}), {0, 0, 50}, "light looks down");
    EXPECT_NEAR(light.projection.m[0], 0.2f, kSceneTolerance);
}

TEST_F(SceneTest, ShadowCamerasOnlyForShadowCasters)
{
    Light& caster = addLight(entCreateLightSpot(60.0f, true, 1, 1));
    Light& plain = addLight(entCreateLightSpot(60.0f, false, 1, 1));
    sceneUpdateTransforms(*scene);
    // A null second argument is accepted. Only a caster's cascade 0 is filled, as a copy of its
    // projection. Its cascade 1, and every cascade of the non-caster, stay zero.
    sceneUpdateShadowCameras(*scene, nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(caster.cascadeMatrices[0].m[i], caster.projection.m[i]) << i;
        EXPECT_EQ(plain.cascadeMatrices[0].m[i], 0.0f) << i;
        EXPECT_EQ(caster.cascadeMatrices[1].m[i], 0.0f) << i;
    }
}

}  // namespace
