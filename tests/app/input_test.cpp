/*
 * Tests how the key and mouse handlers move the camera controller of the one listed project. The
 * fixture swaps the global project list for a single project pointing at a local controller,
 * clears the sequence's row selection and the drag state, and puts the list back afterwards. Each
 * case resets the controller to the origin facing +z, then checks position, direction, up and the
 * detached flag.
 */
#include "app/input.h"

#include "app/sequence.h"
#include "app/window.h"
#include "graph/project.h"
#include "renderer/camera_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class CameraInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved so TearDown can restore the global list for later tests.
        saved = ProjectList;
        project = CreateProject("camera");
        project->cameraController = &controller;
        ProjectList = {project};
        EnsureGlobalSequence()->selectedRow = -1;
        // The drag state is global, so a press from an earlier test would otherwise carry over.
        mouseDrag = {};
    }
    void TearDown() override { ProjectList = saved; }

    CameraController controller;
    Project* project = nullptr;
    std::vector<Project*> saved;
};

void expectNear(const Cvar& actual, const Vec3& expected)
{
    EXPECT_NEAR(actual.value[0], expected.x, 1e-4f);
    EXPECT_NEAR(actual.value[1], expected.y, 1e-4f);
    EXPECT_NEAR(actual.value[2], expected.z, 1e-4f);
}

// A controller at the origin looking along +z with up +y (its frame's rows
// are right, up and direction, as its per-frame update leaves them).
void reset(CameraController& controller, float sensitivity = 1.0f)
{
    controller.frame = Matrix::Identity();
    controller.position.SetVec3({0.0f, 0.0f, 0.0f});
    controller.direction.SetVec3({0.0f, 0.0f, 1.0f});
    controller.up.SetVec3({0.0f, 1.0f, 0.0f});
    // Sensitivity scales each step: at 2, one Right press moves 2 units, as the arrow test's last
    // check shows.
    controller.sensitivity.value[0] = sensitivity;
    // Cleared so a test can see input set it to 1.
    controller.detached.value[0] = 0.0f;
}

}  // namespace

TEST_F(CameraInput, ArrowKeysMoveAlongTheCameraAxes)
{
    struct Case {
        int32_t code;
        bool shift;
        Vec3 position;
    };
    // Shift makes a step five units instead of one: Right with Shift gives x=5, Down with Shift
    // gives z=-5. Up and Down move along direction (+z), while Home and Backspace move nothing.
    const Case cases[] = {
        {AppKey::Right, true, {5.0f, 0.0f, 0.0f}}, {AppKey::Left, false, {-1.0f, 0.0f, 0.0f}},
        {AppKey::Up, false, {0.0f, 0.0f, 1.0f}},   {AppKey::Down, true, {0.0f, 0.0f, -5.0f}},
        {AppKey::Home, false, {0.0f, 0.0f, 0.0f}}, {AppKey::Backspace, true, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        reset(controller);
        OnKey(c.code, c.shift, false, 1);
        expectNear(controller.position, c.position);
    }
    reset(controller, 2.0f);
    OnKey(AppKey::Right, false, false, 1);
    expectNear(controller.position, {2.0f, 0.0f, 0.0f});
    EXPECT_EQ(controller.detached.value[0], 1.0f);
}

TEST_F(CameraInput, LeftDragTurnsAndRightDragRollsAndLifts)
{
    // 10 pixels right while turning: yaw of -1 degree about up.
    reset(controller);
    OnMouseButton(AppMouse::Left, AppMouse::Press, 100, 100);
    OnMouseMove(110, 100);
    // 10 pixels at sensitivity 1 give one degree, negative for a rightward drag, so (0,0,1) turns
    // to about (-0.01745, 0, 0.99985).
    const float angle = -1.0f * 3.14159265f / 180.0f;
    expectNear(controller.direction, {std::sin(angle), 0.0f, std::cos(angle)});
    expectNear(controller.up, {0.0f, 1.0f, 0.0f});
    EXPECT_EQ(controller.detached.value[0], 1.0f);

    // 20 pixels up while rolling and lifting: 2 units along up.
    reset(controller);
    OnMouseButton(AppMouse::Right, AppMouse::Press, 50, 50);
    // 20 pixels up (y 50 to 30) lift the position 2 units along +y: 10 pixels per unit.
    OnMouseMove(50, 30);
    expectNear(controller.position, {0.0f, 2.0f, 0.0f});

    // Released: motion moves nothing, and the next drag measures from its press.
    OnMouseButton(AppMouse::Right, AppMouse::Release, 50, 30);
    OnMouseMove(0, 0);
    expectNear(controller.position, {0.0f, 2.0f, 0.0f});
    // Motion without a held button still records the pointer, so lastX follows it to 0.
    EXPECT_EQ(mouseDrag.lastX, 0.0f);
    OnMouseButton(AppMouse::Right, AppMouse::Press, 10, 10);
    // The new drag measures from its press at (10,10): 10 pixels up add one unit, giving y=3.
    OnMouseMove(10, 0);
    expectNear(controller.position, {0.0f, 3.0f, 0.0f});
}

TEST_F(CameraInput, NoControllerNoMove)
{
    reset(controller);
    // Without a controller the pointer is still tracked, but nothing moves.
    project->cameraController = nullptr;
    OnKey(AppKey::Right, true, false, 1);
    OnMouseButton(AppMouse::Left, AppMouse::Press, 0, 0);
    OnMouseMove(5, 7);
    EXPECT_EQ(mouseDrag.lastX, 5.0f);
    EXPECT_EQ(mouseDrag.lastY, 7.0f);
    expectNear(controller.position, {0.0f, 0.0f, 0.0f});
}
