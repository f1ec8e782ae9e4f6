/*
 * Tests CameraController against a source Camera. It covers registering its parameters, the
 * detached default, following an attached source's pose, and Move stepping along the controller's
 * own axes. It also covers writing the pose back, either to the source's owner component or to the
 * source camera itself. The fixture makes its own cvar branch current before
 * AddCameraControllerParameters and restores the root in its destructor. PosedComponent hands out
 * its position and rotation cvars through GetTransformHandles and records each OnParameterChanged
 * call, so the order of the write-back can be checked.
 */
#include "renderer/camera_controller.h"

#include "graph/component.h"
#include "graph/cvar_register.h"
#include "scene/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Absolute tolerance for every float comparison on poses and matrices.
constexpr float kTolerance = 1e-5f;

void expectNear(const Vec3& actual, const Vec3& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
}

// Reads the first three value slots of a vector cvar.
Vec3 vec3Of(const Cvar& cvar)
{
    return {cvar.value[0], cvar.value[1], cvar.value[2]};
}

void setVec3(Cvar& cvar, const Vec3& v)
{
    cvar.value[0] = v.x;
    cvar.value[1] = v.y;
    cvar.value[2] = v.z;
}

// A component with position and rotation parameters, as a camera component has.
class PosedComponent : public EngineComponent {
public:
    // The tree's owner is set back to the component, and both vec3 cvars are registered in it with
    // default zero.
    PosedComponent() : EngineComponent(10, "Posed"), tree("Posed", nullptr)
    {
        tree.owner = this;
        CvarTreeRegisterVec3(&position, "position", {0, 0, 0}, 2, &tree);
        CvarTreeRegisterVec3(&rotation, "rotation", {0, 0, 0}, 2, &tree);
    }
    CvarTreeNode* GetParameterTree() override { return &tree; }
    // No scale handle is given, but the call still reports that handles exist.
    bool GetTransformHandles(Cvar** p, Cvar** r, Cvar** s) override
    {
        *p = &position;
        *r = &rotation;
        *s = nullptr;
        return true;
    }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnParameterChanged(Cvar* parameter) override { changed.push_back(parameter); }

    CvarTreeNode tree;
    Cvar position;
    Cvar rotation;
    std::vector<Cvar*> changed;
};

class CameraControllerTest : public ::testing::Test {
protected:
    // Members are built before this body runs, but the branch must be made current before
    // AddCameraControllerParameters so the controller's node lands under it.
    CameraControllerTest() : branch("Sceneplayer", nullptr)
    {
        cvarTreeCurrent = &branch;
        AddCameraControllerParameters(controller, "controller");
        source.name = "source";
        source.aspect = 1.0f;
        source.fov = 60.0f;
        source.nearPlane = 0.5f;
        source.farPlane = 50.0f;
        source.cascadeSplitWeight = 0.25f;
    }
    // Restores the root so that later registrations do not go into this fixture's destroyed
    // branch.
    ~CameraControllerTest() override { cvarTreeCurrent = &cvarTreeRoot; }

    // Places the source camera as the scene's transform pass would.
    void placeSource(const Vec3& position, const Vec3& rotation)
    {
        source.position = position;
        source.rotation = rotation;
        // Builds source.world from the position and rotation.
        entSetupTransformation(source);
    }

    CvarTreeNode branch;
    Camera source;
    CameraController controller;
};

TEST_F(CameraControllerTest, DeclaresItsParametersUnderItsOwnBranch)
{
    EXPECT_EQ(cvarTreeCurrent, &branch);
    ASSERT_EQ(branch.children.size(), 1u);
    const CvarTreeNode* node = branch.children[0];
    EXPECT_EQ(node->name, "controller");
    // Registration order matters, because the cvars are compared by index.
    const std::vector<std::string> names = {"sensitivity", "position",  "direction",
                                            "up",          "detached", "follow detached"};
    ASSERT_EQ(node->cvars.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(node->cvars[i]->name, names[i]);
    EXPECT_EQ(controller.sensitivity.value[0], 1.0f);
    EXPECT_EQ(controller.sensitivity.min, 0.01f);
    EXPECT_EQ(controller.sensitivity.max, 10.0f);
    EXPECT_EQ(controller.followDetached.value[0], 0.0f);

    ASSERT_NE(controller.camera, nullptr);
    EXPECT_EQ(controller.camera->name, "controller");
    EXPECT_EQ(controller.camera->fov, 90.0f);
    EXPECT_NEAR(controller.camera->aspect, 1920.0f / 1080.0f, kTolerance);
    EXPECT_EQ(controller.source, nullptr);
}

TEST_F(CameraControllerTest, ANewControllerIsDetachedButTakesTheSourceProjection)
{
    placeSource({5, 6, 7}, {10, 20, 30});
    controller.source = &source;
    // A fresh controller is detached, so its world and view stay identity. It still copies the
    // projection and the plane and fov settings from the source, and never moves the source.
    controller.Update();

    const Camera& camera = *controller.camera;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(camera.world.m[i], identity[i], kTolerance) << i;
        EXPECT_NEAR(camera.view.m[i], identity[i], kTolerance) << i;
        EXPECT_EQ(camera.projection.m[i], source.projection.m[i]) << i;
    }
    EXPECT_EQ(camera.fov, 60.0f);
    EXPECT_EQ(camera.nearPlane, 0.5f);
    EXPECT_EQ(camera.farPlane, 50.0f);
    EXPECT_EQ(camera.cascadeSplitWeight, 0.25f);
    expectNear(source.position, {5, 6, 7}, "source untouched");
}

TEST_F(CameraControllerTest, AttachedItFollowsTheSourcePose)
{
    // Turning 90 degrees about y makes the source look along +x, as the direction check expects.
    placeSource({1, 2, 3}, {0, 90, 0});
    controller.source = &source;
    controller.detached.value[0] = 0.0f;
    controller.Update();

    expectNear(vec3Of(controller.direction), {1, 0, 0}, "direction");
    expectNear(vec3Of(controller.up), {0, 1, 0}, "up");
    expectNear(vec3Of(controller.position), {1, 2, 3}, "position");
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(controller.camera->world.m[i], source.world.m[i], kTolerance) << i;
    // The view brings the source's position to the origin.
    const Matrix& view = controller.camera->view;
    // Rows 0 and 2 of the view, applied to (1, 2, 3, 1), must give zero, so the view's translation
    // cancels the source position.
    EXPECT_NEAR(view.m[0] * 1 + view.m[1] * 2 + view.m[2] * 3 + view.m[3], 0.0f, kTolerance);
    EXPECT_NEAR(view.m[8] * 1 + view.m[9] * 2 + view.m[10] * 3 + view.m[11], 0.0f, kTolerance);
}

TEST_F(CameraControllerTest, MoveStepsAlongItsOwnAxesAndDetaches)
{
    controller.detached.value[0] = 0.0f;
    // Move needs the frame from an Update.
    controller.Update();  // builds the frame from the default axes
    controller.sensitivity.value[0] = 2.0f;
    Vec3 v = {0, 0, 1};
    // The step is scaled by sensitivity, (0, 0, 1) becoming (0, 0, 2), and is written back into v
    // in world axes. Moving also sets detached to 1.
    controller.Move(v);
    expectNear(vec3Of(controller.position), {0, 0, 2}, "position");
    expectNear(v, {0, 0, 2}, "step");
    EXPECT_EQ(controller.detached.value[0], 1.0f);

    // Turned to look along +x, a forward step goes along +x and a right step along -z.
    setVec3(controller.direction, {1, 0, 0});
    controller.Update();
    Vec3 right = {1, 0, 0};
    controller.Move(right);
    // Facing +x, the right step (1, 0, 0) maps to (0, 0, -2), which takes the position from (0, 0,
    // 2) back to the origin. The camera's world keeps (0, 0, 2) until the next Update.
    expectNear(right, {0, 0, -2}, "right step");
    expectNear(vec3Of(controller.position), {0, 0, 0}, "back");
    expectNear(controller.camera->world.TranslationVec3(), {0, 0, 2}, "camera moves on its next update");
}

TEST_F(CameraControllerTest, FollowDetachedWritesThePoseBack)
{
    PosedComponent owner;
    source.owner = &owner;
    controller.source = &source;
    controller.followDetached.value[0] = 1.0f;
    setVec3(controller.position, {1, 2, 3});
    setVec3(controller.direction, {1, 0, 0});
    controller.Update();  // the pose written back is the frame of the previous update
    // Clearing here means only the second Update's write-back is counted.
    owner.changed.clear();

    controller.Update();
    expectNear(vec3Of(owner.position), {1, 2, 3}, "position");
    expectNear(vec3Of(owner.rotation), {0, 90, 0}, "rotation");
    // Position is reported before rotation.
    EXPECT_EQ(owner.changed, (std::vector<Cvar*>{&owner.position, &owner.rotation}));

    // Without an owner the source camera itself moves.
    Camera plain;
    plain.aspect = 1.0f;
    controller.source = &plain;
    setVec3(controller.position, {4, 5, 6});
    controller.Update();
    // The first Update makes the frame and the second writes it back, as in the owner case above.
    controller.Update();
    expectNear(plain.position, {4, 5, 6}, "plain position");
    expectNear(plain.rotation, {0, 90, 0}, "plain rotation");

    // Not a camera kind: nothing is taken or written.
    std::unique_ptr<Camera> light(new Camera(plain));
    // With a non-camera kind, the controller neither reads from the source nor writes to it.
    light->kind = EntityKind::Light;
    light->position = {};
    controller.source = light.get();
    controller.Update();
    expectNear(light->position, {0, 0, 0}, "light untouched");
}

TEST_F(CameraControllerTest, AStraightDownDirectionRoundedPastOneWritesNinetyNotNaN)
{
    Camera plain;
    controller.source = &plain;
    controller.followDetached.value[0] = 1.0f;
    // The y component is the float just below -1, so its length is above one. The written pitch
    // must still be 90 degrees, not NaN.
    setVec3(controller.direction, {0, std::nextafter(-1.0f, -2.0f), 0});
    // Up is +z because a +y up would be parallel to the straight-down direction.
    setVec3(controller.up, {0, 0, 1});
    controller.Update();
    controller.Update();
    EXPECT_FALSE(std::isnan(plain.rotation.x));
    EXPECT_NEAR(plain.rotation.x, 90.0f, 1e-3f);
}

}  // namespace
