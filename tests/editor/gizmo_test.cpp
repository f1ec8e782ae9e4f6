/*
 * Tests the gizmo's geometry helpers and its handle dragging. Each geometry test runs a table of
 * rays, axes, planes or vectors through a static Gizmo helper and checks the found flag and the
 * result within kTolerance. The drag fixture runs a headless 500 x 500 ImGui window. Each frame it
 * calls BeginFrame, SetID, SetDrawList and SetRect, then Manipulate, which edits the fixture's
 * matrix in place. It then stores the changed flag, IsUsing and UsingOperation for the test to
 * check. drag spreads a press, a move and a release over four frames, and the tests then check the
 * edited matrix's columns and translation.
 */
#include "editor/gizmo.h"

#include "scene/camera.h"
#include "scene/scene_fixtures.h"
#include "support/imgui_headless.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <functional>

namespace {

// The absolute tolerance used for scalar and vector checks in this file, unless a call gives its
// own.
constexpr float kTolerance = 1e-3f;

// The shared vector check at this file's tolerance, so each table row needs only the two vectors.
void expectNear(const Vec3& actual, const Vec3& expected, float tolerance = kTolerance)
{
    expectVec3Near(actual, expected, {}, tolerance);
}

// A camera at `position` looking along +z; field of view 0 or less gives the
// orthographic unit square.
Camera cameraAt(Vec3 position, float fov, float aspect = 1.0f)
{
    Camera camera;
    camera.position = position;
    camera.fov = fov;
    camera.aspect = aspect;
    entSetupTransformation(camera);
    // The view comes from the world matrix that entSetupTransformation just set up, so it must
    // follow that call.
    Matrix::RigidInverse(camera.world, camera.view);
    return camera;
}

// ---- Geometry ----

TEST(GizmoGeometry, ClosestPointOfAnAxisToARay)
{
    struct Case {
        const char* name;
        Gizmo::Ray ray;
        Vec3 origin;
        Vec3 axis;
        bool found;
        float t;
    };
    // t is measured in lengths of the axis vector. For the "ray crossing the axis" row, the +z ray
    // from (3, 0, -10) meets x at 3, so t = 3. With the axis (2, 0, 0), the nearest point x = 1
    // gives t = 0.5. The oblique ray reaches y = 0 after 1.25 units, at x = 0.75. A ray parallel
    // to the axis has no single closest point.
    const Case cases[] = {
        {"ray crossing the axis", {{3, 0, -10}, {0, 0, 1}}, {0, 0, 0}, {1, 0, 0}, true, 3.0f},
        {"ray passing above the axis", {{-2, 5, -10}, {0, 0, 1}}, {0, 0, 0}, {1, 0, 0}, true, -2.0f},
        {"axis vector longer than one", {{1, 4, 0}, {0, -1, 0}}, {0, 0, 0}, {2, 0, 0}, true, 0.5f},
        {"oblique ray", {{0, 1, 0}, {0.6f, -0.8f, 0}}, {0, 0, 0}, {1, 0, 0}, true, 0.75f},
        {"ray along the axis", {{0, 0, -10}, {1, 0, 0}}, {0, 0, 0}, {1, 0, 0}, false, 0.0f},
    };
    for (const Case& c : cases) {
        float t = 0.0f;
        EXPECT_EQ(Gizmo::ClosestOnAxis(c.ray, c.origin, c.axis, t), c.found) << c.name;
        if (c.found) {
            EXPECT_NEAR(t, c.t, kTolerance) << c.name;
        }
    }
}

TEST(GizmoGeometry, RayMeetsPlane)
{
    struct Case {
        const char* name;
        Gizmo::Ray ray;
        Vec3 point;
        Vec3 normal;
        bool found;
        Vec3 hit;
    };
    // The sign of the normal does not matter, but the direction of the ray does. In the slanted
    // row, (0.6, 0, 0.8) reaches z = 4 after 5 units, at x = 3. A plane behind the ray's origin is
    // not hit.
    const Case cases[] = {
        {"straight on", {{1, 2, -10}, {0, 0, 1}}, {0, 0, 0}, {0, 0, 1}, true, {1, 2, 0}},
        {"normal facing away", {{1, 2, -10}, {0, 0, 1}}, {0, 0, 5}, {0, 0, -1}, true, {1, 2, 5}},
        {"slanted", {{0, 0, 0}, {0.6f, 0, 0.8f}}, {0, 0, 4}, {0, 0, 1}, true, {3, 0, 4}},
        {"parallel", {{0, 0, -10}, {1, 0, 0}}, {0, 0, 0}, {0, 0, 1}, false, {}},
        {"behind the ray", {{0, 0, 10}, {0, 0, 1}}, {0, 0, 0}, {0, 0, 1}, false, {}},
    };
    for (const Case& c : cases) {
        Vec3 hit;
        EXPECT_EQ(Gizmo::RayPlane(c.ray, c.point, c.normal, hit), c.found) << c.name;
        if (c.found) {
            expectNear(hit, c.hit);
        }
    }
}

TEST(GizmoGeometry, SignedAngleOnARing)
{
    struct Case {
        Vec3 axis;
        Vec3 from;
        Vec3 to;
        float degrees;
    };
    // The sign follows the right hand about the axis, and the lengths of the vectors do not
    // matter. The last row stops just short of a half turn on the negative y side, so it gives
    // about -179.994 rather than +180.
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 90.0f},
        {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, -90.0f},
        {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, -90.0f},
        {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, 90.0f},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 1}, 45.0f},
        {{0, 0, 1}, {1, 0, 0}, {-1, -0.0001f, 0}, -179.994f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Gizmo::AngleAbout(c.axis, c.from, c.to), c.degrees, kTolerance);
}

TEST(GizmoGeometry, RayUnderAPointOfThePicture)
{
    const Camera perspective = cameraAt({0, 0, -10}, 90.0f);
    const ImVec2 min(100, 50);
    const ImVec2 size(400, 400);
    struct Case {
        const char* name;
        ImVec2 point;
        Vec3 direction;
    };
    // With a 90 degree field of view over a square picture, each corner lies 45 degrees off centre
    // both ways, so its direction is (plus or minus 1, plus or minus 1, 1) over the square root of
    // 3.
    const float d = 1.0f / std::sqrt(3.0f);
    const Case cases[] = {
        {"centre", {300, 250}, {0, 0, 1}},
        {"top left corner: up and left at 45 degrees", {100, 50}, {-d, d, d}},
        {"bottom right corner", {500, 450}, {d, -d, d}},
    };
    for (const Case& c : cases) {
        Gizmo::Ray ray;
        ASSERT_TRUE(Gizmo::RayThrough(perspective.view, perspective.projection, min, size, c.point, ray)) << c.name;
        expectNear(ray.direction, c.direction);
        // The ray passes through the camera.
        const Gizmo::Ray back = {ray.origin, {-ray.direction.x, -ray.direction.y, -ray.direction.z}};
        Vec3 atCamera;
        ASSERT_TRUE(Gizmo::RayPlane(back, {0, 0, -10}, {0, 0, 1}, atCamera)) << c.name;
        expectNear(atCamera, {0, 0, -10});
    }

    // Orthographic: every ray runs along the view, from its own point.
    const Camera orthographic = cameraAt({0, 0, -10}, 0.0f);
    Gizmo::Ray a;
    Gizmo::Ray b;
    ASSERT_TRUE(Gizmo::RayThrough(orthographic.view, orthographic.projection, min, size, {300, 250}, a));
    ASSERT_TRUE(Gizmo::RayThrough(orthographic.view, orthographic.projection, min, size, {500, 450}, b));
    expectNear(a.direction, {0, 0, 1});
    expectNear(b.direction, {0, 0, 1});
    // The 400 pixel picture spans the unit square, so the 200 pixels between the two points are
    // 0.5 units along x.
    EXPECT_NEAR(b.origin.x - a.origin.x, 0.5f, kTolerance);

    Gizmo::Ray unused;
    // A Matrix{} view and a picture of zero width each make RayThrough answer false.
    EXPECT_FALSE(Gizmo::RayThrough(Matrix{}, perspective.projection, min, size, {300, 250}, unused));
    EXPECT_FALSE(Gizmo::RayThrough(perspective.view, perspective.projection, min, ImVec2(0, 400), {300, 250}, unused));
}

// ---- Dragging handles ----

// A 400 x 400 picture at (50, 50) seen by a camera 10 units behind the origin
// looking along +z with a field of view of 90 degrees: on the plane z = 0 one
// world unit is 20 pixels, x to the right and y up.
class GizmoDragTest : public ::testing::Test {
protected:
    // The picture covers 50 to 450 on both axes, so its centre is 250. At distance 10, a 90 degree
    // view spans 10 units over 200 pixels each side of centre, which gives 20 pixels per unit.
    static constexpr float kCentre = 250.0f;
    static constexpr float kPixelsPerUnit = 20.0f;

    void frame(int32_t id = 1)
    {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(500, 500));
            ImGui::Begin("gizmo", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoDecoration);
            Gizmo::BeginFrame();
            // The id defaults to 1. The test with another id relies on a handle pressed under id 1
            // not counting as in use for id 2.
            Gizmo::SetID(id);
            Gizmo::SetDrawList(ImGui::GetWindowDrawList());
            Gizmo::SetRect(50, 50, 400, 400);
            changed = Gizmo::Manipulate(camera.view, camera.projection, operation, mode, matrix);
            // Read after Manipulate, so they describe this frame's state.
            using_ = Gizmo::IsUsing();
            usingOperation = Gizmo::UsingOperation();
            ImGui::End();
        });
    }

    // Presses at a picture offset from the centre (y up), moves to another, releases.
    void drag(ImVec2 from, ImVec2 to, const std::function<void()>& whileHeld = {})
    {
        // Offsets are in picture terms with y up. Screen y grows downward, so the y offset is
        // subtracted.
        ui.mouseMove(kCentre + from.x, kCentre - from.y);
        frame();
        // The pointer has already rested on the start for one frame, so the press lands where the
        // gizmo last saw it.
        ui.mouseDown(0);
        frame();
        ASSERT_TRUE(using_) << "no handle under the press";
        ui.mouseMove(kCentre + to.x, kCentre - to.y);
        frame();
        // whileHeld runs after the move frame and before the release, so it sees the flags of the
        // dragging frame.
        if (whileHeld)
            whileHeld();
        ui.mouseUp(0);
        frame();
        EXPECT_FALSE(using_);
    }

    // Sized to match the 500 x 500 window that frame() places at the origin.
    HeadlessImGui ui{500.0f, 500.0f};
    Camera camera = cameraAt({0, 0, -10}, 90.0f);
    Matrix matrix = Matrix::Identity();
    uint32_t operation = Gizmo::Translate;
    Gizmo::Mode mode = Gizmo::World;
    bool changed = false;
    bool using_ = false;
    uint32_t usingOperation = 0;
};

TEST_F(GizmoDragTest, ArrowMovesAlongItsAxisOnly)
{
    drag({30, 0}, {70, 0}, [&] {
        EXPECT_TRUE(changed);
        EXPECT_EQ(usingOperation, uint32_t(Gizmo::Translate));
    });
    // 40 pixels right at 20 pixels per unit is 2 units along x.
    expectNear(matrix.TranslationVec3(), {40 / kPixelsPerUnit, 0, 0});

    // Off the axis the arrow still moves along it only.
    matrix = Matrix::Identity();
    drag({30, 0}, {70, 25});
    // The translation sits in m[3], m[7] and m[11]. The 25 pixels upward leave y and z untouched,
    // and the nine other entries checked must stay identity.
    EXPECT_GT(matrix.m[3], 1.5f);
    EXPECT_EQ(matrix.m[7], 0.0f);
    EXPECT_EQ(matrix.m[11], 0.0f);
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
        EXPECT_EQ(matrix.m[i], Matrix::Identity().m[i]) << i;
}

TEST_F(GizmoDragTest, PlaneMovesInItsPlane)
{
    drag({15, 15}, {35, 55});
    // 20 pixels right and 40 up are 1 and 2 units in the xy plane.
    expectNear(matrix.TranslationVec3(), {20 / kPixelsPerUnit, 40 / kPixelsPerUnit, 0});
}

TEST_F(GizmoDragTest, LocalArrowFollowsTheMatrixAxes)
{
    Matrix::FromEulerDegrees(matrix, 0, 0, 45);
    mode = Gizmo::Local;
    // The local x axis points up and to the right: 20 pixels right and up
    // are sqrt(2) units along it.
    drag({21, 21}, {41, 41});
    expectNear(matrix.TranslationVec3(), {1, 1, 0});
}

TEST_F(GizmoDragTest, RingsRotateAboutTheirAxis)
{
    struct Case {
        const char* name;
        float offset;  // in pixels on both axes; axis length 48 (0.12 of 400)
    };
    // Whole pixels (the mouse position is): radius 59.4 and 72.1.
    const Case cases[] = {{"z ring (radius 60)", 42.0f}, {"screen ring (radius 72)", 51.0f}};
    for (const Case& c : cases) {
        matrix = Matrix::Identity();
        operation = Gizmo::Rotate;
        const float r = c.offset;
        // A quarter turn from the upper right to the upper left: +90 about z.
        drag({r, r}, {-r, r}, [&] { EXPECT_EQ(usingOperation, uint32_t(Gizmo::Rotate)) << c.name; });
        SCOPED_TRACE(c.name);
        // A +90 degree turn about z carries x onto y and y onto -x, and leaves z and the origin
        // where they were.
        expectNear(matrix.Column(0), {0, 1, 0});
        expectNear(matrix.Column(1), {-1, 0, 0});
        expectNear(matrix.Column(2), {0, 0, 1});
        expectNear(matrix.TranslationVec3(), {0, 0, 0});
    }
}

TEST_F(GizmoDragTest, ScaleBoxScalesItsColumn)
{
    operation = Gizmo::Scale;
    mode = Gizmo::Local;
    // The box sits at the end of the 48 pixel axis. Dragging it out to 96 pixels doubles column 0
    // and leaves column 1 alone.
    drag({48, 0}, {96, 0}, [&] { EXPECT_EQ(usingOperation, uint32_t(Gizmo::Scale)); });
    expectNear(matrix.Column(0), {2, 0, 0});
    expectNear(matrix.Column(1), {0, 1, 0});

    // Dragged through the centre the scale stops just above zero.
    matrix = Matrix::Identity();
    // Dragging to the far side would ask for a scale of -1. The result stays positive, below 0.01.
    drag({48, 0}, {-48, 0});
    EXPECT_GT(matrix.m[0], 0.0f);
    EXPECT_LT(matrix.m[0], 0.01f);
}

TEST_F(GizmoDragTest, PressOffTheHandlesOrOnAnotherIdDoesNothing)
{
    // The press lands 150 pixels right and up from the origin, away from every handle.
    ui.mouseMove(kCentre + 150, kCentre - 150);
    ui.mouseDown(0);
    frame();
    EXPECT_FALSE(using_);
    ui.mouseMove(kCentre + 30, kCentre);
    frame();
    EXPECT_FALSE(using_) << "a held button that moves onto a handle starts nothing";
    ui.mouseUp(0);
    frame();

    // This press is on the x arrow, where the pointer was left. Because the pointer never moves
    // while held, the translation stays 0.
    ui.mouseDown(0);
    frame(1);
    EXPECT_TRUE(using_);
    frame(2);
    EXPECT_FALSE(using_) << "another gizmo is not in use";
    ui.mouseUp(0);
    frame(1);
    EXPECT_FALSE(using_);
    EXPECT_EQ(matrix.TranslationVec3().x, 0.0f);
}

TEST_F(GizmoDragTest, NothingForAnOriginBehindTheCamera)
{
    // Puts the origin at z = -20, behind the camera at z = -10.
    matrix.m[11] = -20.0f;
    ImDrawList* list = nullptr;
    int vertices = -1;
    ui.mouseMove(kCentre, kCentre);
    ui.mouseDown(0);
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("gizmo", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoDecoration);
        list = ImGui::GetWindowDrawList();
        const int before = list->VtxBuffer.Size;
        Gizmo::BeginFrame();
        Gizmo::SetID(1);
        Gizmo::SetDrawList(list);
        Gizmo::SetRect(50, 50, 400, 400);
        changed = Gizmo::Manipulate(camera.view, camera.projection, Gizmo::Translate | Gizmo::Rotate, mode, matrix);
        // The draw list grows by nothing while Manipulate runs, so no handle was drawn.
        vertices = list->VtxBuffer.Size - before;
        using_ = Gizmo::IsUsing();
        ImGui::End();
    });
    EXPECT_FALSE(changed);
    EXPECT_FALSE(using_);
    EXPECT_EQ(vertices, 0);
    ui.mouseUp(0);
    frame();
}

}  // namespace
