#include "editor/curve_edit.h"

#include "support/imgui_headless.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

CvarCurve makeCurve(int32_t interpolation, std::vector<CurvePoint> points)
{
    CvarCurve curve;
    curve.interpolation = interpolation;
    curve.points = std::move(points);
    return curve;
}

// ---- The model ----

TEST(CurveEditTest, EvaluatesEveryInterpolation)
{
    struct Case {
        const char* what;
        int32_t interpolation;
        std::vector<CurvePoint> points;
        float x;
        float expected;
    };
    const std::vector<CurvePoint> three = {{0.2f, 0.0f}, {0.6f, 1.0f}, {1.0f, 0.5f}};
    const Case cases[] = {
        {"discrete takes the point at or left of x", CurveDiscrete, three, 0.5f, 0.0f},
        {"discrete left of the first point", CurveDiscrete, three, 0.0f, 0.0f},
        {"linear between points", CurveLinear, three, 0.4f, 0.5f},
        {"linear extrapolates the first segment", CurveLinear, three, 0.0f, -0.5f},
        {"linear is flat right of the last point", CurveLinear, three, 2.0f, 0.5f},
        // y0 = y1 = 0, y2 = 1, y3 = 0.5: c3 = -0.5, u = 0.5.
        {"cubic through four points", CurveCubic, three, 0.4f, -0.0625f + 0.125f + 0.5f},
        {"cubic at a point", CurveCubic, three, 0.6f, 1.0f},
        {"one point everywhere", CurveLinear, {{0.5f, 0.7f}}, -3.0f, 0.7f},
        {"one point right of it", CurveCubic, {{0.5f, 0.7f}}, 3.0f, 0.7f},
        {"no points", CurveLinear, {}, 0.5f, 0.0f},
        {"no points, discrete", CurveDiscrete, {}, 0.5f, 0.0f},
        {"predefined linear, unclamped", CurvePredefinedLinear01, {}, 1.5f, 1.5f},
        {"predefined quadratic", CurvePredefinedQuadratic01, {}, 0.5f, 0.25f},
        {"predefined smoothstep", CurvePredefinedSmoothstep01, {{0.3f, 0.9f}}, 0.5f, 0.5f},
        {"equal x, at it", CurveLinear, {{0.5f, 0.2f}, {0.5f, 0.8f}}, 0.5f, 0.2f},
        {"equal x, left of it", CurveCubic, {{0.5f, 0.2f}, {0.5f, 0.8f}}, 0.1f, 0.2f},
    };
    for (const Case& c : cases) {
        CvarCurve curve = makeCurve(c.interpolation, c.points);
        CurveEdit edit(&curve);
        const float y = edit.EvaluateCurve(0, c.x);
        EXPECT_TRUE(std::isfinite(y)) << c.what;
        EXPECT_NEAR(y, c.expected, 1e-5f) << c.what;
    }
}

TEST(CurveEditTest, MovingResortsAndAnswersTheNewIndex)
{
    CvarCurve curve = makeCurve(CurveLinear, {{0.1f, 0.1f}, {0.5f, 0.5f}, {0.9f, 0.9f}});
    CurveEdit edit(&curve);

    // Past its right neighbour: the point moves to the end.
    EXPECT_EQ(edit.MoveCurvePoint(0, 0, ImVec2(0.7f, 0.3f)), 1);
    EXPECT_EQ(curve.points, (std::vector<CurvePoint>{{0.5f, 0.5f}, {0.7f, 0.3f}, {0.9f, 0.9f}}));
    // Outside [0, 1]: clamped on both axes.
    EXPECT_EQ(edit.MoveCurvePoint(0, 1, ImVec2(1.4f, -2.0f)), 2);
    EXPECT_EQ(curve.points.back(), CurvePoint(1.0f, 0.0f));
    EXPECT_EQ(edit.CurvePoints(0), curve.points.data());
    // Onto the x of a point before it: the answer is still the moved point.
    EXPECT_EQ(edit.MoveCurvePoint(0, 2, ImVec2(0.5f, 0.8f)), 1);
    EXPECT_EQ(curve.points, (std::vector<CurvePoint>{{0.5f, 0.5f}, {0.5f, 0.8f}, {0.9f, 0.9f}}));
    EXPECT_EQ(edit.MoveCurvePoint(0, 1, ImVec2(1.0f, 0.0f)), 2);
    // An index the curve does not have changes nothing.
    EXPECT_EQ(edit.MoveCurvePoint(0, 7, ImVec2(0.0f, 0.0f)), 7);
    EXPECT_EQ(curve.points.size(), 3u);

    // Added points are sorted in and not clamped.
    edit.AddCurvePoint(0, ImVec2(-0.5f, 3.0f));
    EXPECT_EQ(curve.points.front(), CurvePoint(-0.5f, 3.0f));
    EXPECT_EQ(edit.CurvePointCount(0), 4u);

    // Predefined curves show their fixed pair and take no edits.
    curve.interpolation = CurvePredefinedQuadratic01;
    EXPECT_EQ(edit.CurvePointCount(0), 2u);
    EXPECT_EQ(edit.CurvePoints(0)[1], CurvePoint(1.0f, 1.0f));
    EXPECT_EQ(edit.MoveCurvePoint(0, 0, ImVec2(0.5f, 0.5f)), 0);
    edit.AddCurvePoint(0, ImVec2(0.5f, 0.5f));
    EXPECT_EQ(curve.points.size(), 4u);
    EXPECT_EQ(edit.CurvePoints(0)[0], CurvePoint(0.0f, 0.0f));
}

// ---- The canvas ----

constexpr float kWidth = 400.0f;
constexpr float kHeight = 100.0f;

class CurveCanvasTest : public ::testing::Test {
protected:
    CurveCanvasTest() { EditCurveWidgetResetState(); }
    ~CurveCanvasTest() override { EditCurveWidgetResetState(); }

    // Canvases one below the other, each under its own ID.
    void frame()
    {
        ui.frame([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 600));
            ImGui::Begin("curves", nullptr, ImGuiWindowFlags_NoDecoration);
            origins.clear();
            changes.clear();
            for (size_t i = 0; i < curves.size(); ++i) {
                ImGui::PushID(int(i));
                origins.push_back(ImGui::GetCursorScreenPos());
                CurveEdit edit(&curves[i]);
                edit.ValueRangeMin() = ImVec2(0.0f, -0.075f);
                edit.ValueRangeMax() = ImVec2(1.0f, 1.075f);
                changes.push_back(EditCurveWidget(edit, ImVec2(kWidth, kHeight)));
                ImGui::PopID();
            }
            ImGui::End();
        });
    }
    ImVec2 screen(size_t canvas, float x, float y) const
    {
        return ImVec2(origins[canvas].x + x * kWidth, origins[canvas].y + kHeight - (y + 0.075f) / 1.15f * kHeight);
    }
    void moveTo(const ImVec2& at)
    {
        ui.mouseMove(at.x, at.y);
        frame();
    }

    HeadlessImGui ui;
    std::vector<CvarCurve> curves;
    std::vector<ImVec2> origins;
    std::vector<bool> changes;
};

TEST_F(CurveCanvasTest, DraggingInOneCanvasLeavesTheOtherAlone)
{
    curves = {makeCurve(CurveLinear, {{0.2f, 0.2f}, {0.8f, 0.8f}}),
              makeCurve(CurveLinear, {{0.2f, 0.2f}, {0.8f, 0.8f}})};
    frame();
    const ImVec2 start = screen(0, 0.2f, 0.2f);
    moveTo(start);
    ui.mouseDown(0);
    frame();
    moveTo(ImVec2(start.x + 40.0f, start.y));
    EXPECT_TRUE(changes[0]);
    EXPECT_FALSE(changes[1]);
    ui.mouseUp(0);
    frame();
    // The second canvas, drawn after the first with the same point indices, stays.
    moveTo(ImVec2(start.x + 80.0f, start.y));
    frame();

    EXPECT_NEAR(curves[0].points[0].first, 0.3f, 1e-4f);
    EXPECT_NEAR(curves[0].points[0].second, 0.2f, 1e-4f);
    EXPECT_EQ(curves[1].points, (std::vector<CurvePoint>{{0.2f, 0.2f}, {0.8f, 0.8f}}));
}

TEST_F(CurveCanvasTest, RectangleSelectsThePointsInsideThenTheyDragTogether)
{
    curves = {makeCurve(CurveDiscrete, {{0.1f, 0.5f}, {0.3f, 0.5f}, {0.9f, 0.5f}})};
    frame();
    // A rectangle from empty canvas around the first two points.
    moveTo(screen(0, 0.05f, 0.9f));
    ui.mouseDown(0);
    frame();
    moveTo(screen(0, 0.5f, 0.1f));
    ui.mouseUp(0);
    frame();
    EXPECT_EQ(curves[0].points[0], CurvePoint(0.1f, 0.5f));

    // Dragging one of them moves both; the third keeps its place.
    const ImVec2 grab = screen(0, 0.3f, 0.5f);
    moveTo(grab);
    ui.mouseDown(0);
    frame();
    moveTo(ImVec2(grab.x, grab.y - 23.0f));  // 0.265 upwards
    ui.mouseUp(0);
    frame();
    ASSERT_EQ(curves[0].points.size(), 3u);
    EXPECT_NEAR(curves[0].points[0].second, 0.7645f, 1e-4f);
    EXPECT_NEAR(curves[0].points[1].second, 0.7645f, 1e-4f);
    EXPECT_EQ(curves[0].points[2], CurvePoint(0.9f, 0.5f));
}

// A press on a point selects it alone; with Shift it joins the selection, so
// the two then drag together.
TEST_F(CurveCanvasTest, ShiftPressAddsAPointToTheSelection)
{
    curves = {makeCurve(CurveDiscrete, {{0.1f, 0.2f}, {0.5f, 0.2f}, {0.9f, 0.2f}})};
    frame();
    auto press = [this](float x, bool shift) {
        moveTo(screen(0, x, 0.2f));
        ui.setModifiers(false, shift);
        ui.mouseDown(0);
        frame();
        ui.mouseUp(0);
        frame();
        ui.setModifiers(false, false);
    };
    press(0.9f, false);
    press(0.1f, false);
    press(0.5f, true);

    const ImVec2 grab = screen(0, 0.5f, 0.2f);
    moveTo(grab);
    ui.mouseDown(0);
    frame();
    moveTo(ImVec2(grab.x, grab.y - 23.0f));  // 23 / 100 of the range of 1.15 upwards
    ui.mouseUp(0);
    frame();
    EXPECT_NEAR(curves[0].points[0].second, 0.4645f, 1e-4f);
    EXPECT_NEAR(curves[0].points[1].second, 0.4645f, 1e-4f);
    EXPECT_EQ(curves[0].points[2], CurvePoint(0.9f, 0.2f)) << "selected alone before the plain press on 0.1";
}

TEST_F(CurveCanvasTest, DoubleClickOnTheCurveAddsAPointThere)
{
    curves = {makeCurve(CurveLinear, {{0.0f, 0.5f}, {1.0f, 0.5f}})};
    frame();
    const ImVec2 at = screen(0, 0.25f, 0.5f);
    moveTo(at);
    bool added = false;
    for (int press = 0; press < 2; ++press) {
        ui.mouseDown(0);
        frame();
        added = added || changes[0];
        ui.mouseUp(0);
        frame();
    }
    EXPECT_TRUE(added);
    ASSERT_EQ(curves[0].points.size(), 3u);
    EXPECT_NEAR(curves[0].points[1].first, 0.25f, 1e-4f);
    EXPECT_NEAR(curves[0].points[1].second, 0.5f, 1e-4f);
    // The single presses that led to it moved nothing.
    EXPECT_EQ(curves[0].points[0], CurvePoint(0.0f, 0.5f));

    // A predefined curve takes no point.
    curves[0].interpolation = CurvePredefinedLinear01;
    moveTo(screen(0, 0.5f, 0.5f));
    for (int press = 0; press < 2; ++press) {
        ui.mouseDown(0);
        frame();
        ui.mouseUp(0);
        frame();
    }
    EXPECT_EQ(curves[0].points.size(), 3u);
}

// A press on a curve that is let go without moving leaves every point where
// it was, also one above 1 (added points are not limited); moved, the whole
// curve follows the pointer.
TEST_F(CurveCanvasTest, APressOnACurveThatDoesNotMoveLeavesItsPoints)
{
    curves = {makeCurve(CurveLinear, {{0.0f, 0.5f}, {1.0f, 1.05f}})};
    frame();
    const ImVec2 onCurve = screen(0, 0.5f, 0.775f);
    moveTo(onCurve);
    ui.mouseDown(0);
    frame();
    frame();
    ui.mouseUp(0);
    frame();
    EXPECT_EQ(curves[0].points, (std::vector<CurvePoint>{{0.0f, 0.5f}, {1.0f, 1.05f}}));

    // Past the double-click time, so that the next press is a single one.
    for (int i = 0; i < 30; ++i)
        frame();
    moveTo(onCurve);
    ui.mouseDown(0);
    frame();
    moveTo(ImVec2(onCurve.x, onCurve.y + 23.0f));  // 0.2645 downwards
    ui.mouseUp(0);
    frame();
    ASSERT_EQ(curves[0].points.size(), 2u);
    EXPECT_NEAR(curves[0].points[0].second, 0.2355f, 1e-4f);
    EXPECT_NEAR(curves[0].points[1].second, 0.7855f, 1e-4f);
}

}  // namespace

