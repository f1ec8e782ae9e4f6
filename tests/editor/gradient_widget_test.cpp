/*
 * Checks the gradient editor in three parts: the default and CIE LAB curve evaluators on edge
 * cases and against the gradient texture's own evaluator, the editor widget driven by mouse input
 * through headless ImGui, and the strips drawn by the gradient bar. Every gradient is filled
 * through fill, which clears the marks, adds them in the given order and then refreshes, so marks
 * end up sorted and the colour cache is rebuilt. The widget keeps its selected and dragged marks
 * in the shared gradientWidgetState(), which the fixture resets before and after each test.
 */
#include "editor/gradient_widget.h"

#include "graph/resource_storage.h"
#include "scene/gradient_texture.h"
#include "support/imgui_headless.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// One mark's colour and position; it holds no alpha, and a mark added this way has alpha 0.
struct Mark {
    float r, g, b, position;
};

// Marks go in unsorted; the refresh at the end sorts them by position and rebuilds the cache that
// the bar and the click colour are read from.
void fill(ImGradient& gradient, const std::vector<Mark>& marks)
{
    GradientClearMarks(&gradient);
    for (const Mark& m : marks)
        GradientAddMark(&gradient, m.r, m.g, m.b, m.position);
    GradientWidgetRefresh(&gradient);
}

// Colour channels are compared within 1e-4 because the evaluators compute them; alpha is compared
// exactly because the cases expect only 0 or 1.
void expectColour(const ImVec4& actual, const ImVec4& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
    EXPECT_EQ(actual.w, expected.w) << what;
}

// Each evaluator case runs once per evaluator, so both must meet the same expectations at the
// ends.
const ImGradient::ImGradientEvaluator* const kEvaluators[] = {&ImGradientDefaultEvaluator::instance,
                                                              &ImGradientCieLABCurveEvaluator::instance};

}  // namespace

// ---- Evaluators ----

TEST(GradientEvaluators, EndsSingleMarkAndEmpty)
{
    struct Case {
        const char* what;
        std::vector<Mark> marks;
        float x;
        ImVec4 expected;
    };
    // Marks at 0.3 and 0.7 show clamping: any x at or below 0.3 gives the first colour, and any x
    // at or above 0.7 gives the last, even x = 4. With no marks the result is opaque black; with
    // marks it has alpha 0.
    const Case cases[] = {
        {"no marks", {}, 0.5f, {0, 0, 0, 1}},
        {"below the first mark", {{1, 0, 0, 0.3f}, {0, 0, 1, 0.7f}}, 0.1f, {1, 0, 0, 0}},
        {"at the first mark", {{1, 0, 0, 0.3f}, {0, 0, 1, 0.7f}}, 0.3f, {1, 0, 0, 0}},
        {"above the last mark", {{1, 0, 0, 0.3f}, {0, 0, 1, 0.7f}}, 0.9f, {0, 0, 1, 0}},
        {"beyond 1 clamps", {{1, 0, 0, 0.3f}, {0, 0, 1, 0.7f}}, 4.0f, {0, 0, 1, 0}},
        {"one mark is flat", {{0.2f, 0.4f, 0.6f, 0.5f}}, 0.0f, {0.2f, 0.4f, 0.6f, 0}},
        {"one mark is flat", {{0.2f, 0.4f, 0.6f, 0.5f}}, 1.0f, {0.2f, 0.4f, 0.6f, 0}},
    };
    for (const ImGradient::ImGradientEvaluator* evaluator : kEvaluators) {
        for (const Case& c : cases) {
            // A new gradient per case keeps marks from one case out of the next.
            ImGradient gradient;
            // The evaluator is set before fill, so the refresh that ends fill builds the cache
            // with it.
            gradient.evaluator = evaluator;
            fill(gradient, c.marks);
            expectColour(evaluator->EvaluateGradient(c.x, gradient), c.expected, c.what);
        }
    }
}

TEST(GradientEvaluators, LinearMidpointAndMarksAtOnePosition)
{
    ImGradient gradient;
    // Linear from black at 0 to (1, 0.5, 0.25) at 1: halfway each channel is halved, which gives
    // (0.5, 0.25, 0.125).
    fill(gradient, {{0, 0, 0, 0.0f}, {1, 0.5f, 0.25f, 1.0f}});
    expectColour(ImGradientDefaultEvaluator::instance.EvaluateGradient(0.5f, gradient), {0.5f, 0.25f, 0.125f, 0},
                 "midpoint");

    // A red and a green mark share 0.5: the first found is upper at 0.5, and
    // past it both evaluators go linearly to blue instead of dividing by zero.
    fill(gradient, {{1, 0, 0, 0.5f}, {0, 1, 0, 0.5f}, {0, 0, 1, 1.0f}});
    for (const ImGradient::ImGradientEvaluator* evaluator : kEvaluators) {
        expectColour(evaluator->EvaluateGradient(0.5f, gradient), {1, 0, 0, 0}, "at the shared position");
        for (float x : {0.25f, 0.6f, 0.75f, 0.99f}) {
            const ImVec4 colour = evaluator->EvaluateGradient(x, gradient);
            // Only finiteness is checked here, because the exact colours past a shared position
            // differ between the two evaluators.
            EXPECT_TRUE(std::isfinite(colour.x) && std::isfinite(colour.y) && std::isfinite(colour.z)) << x;
        }
    }
    // Upper and the mark after it share 1.0: the spline piece would divide by a
    // zero knot interval, and is linear instead.
    fill(gradient, {{0, 0, 0, 0.0f}, {1, 1, 1, 1.0f}, {1, 0, 0, 1.0f}});
    // Linear from black at 0 towards white at 1 gives 0.5 grey at 0.5; the red mark that also sits
    // at 1.0 plays no part.
    expectColour(ImGradientCieLABCurveEvaluator::instance.EvaluateGradient(0.5f, gradient), {0.5f, 0.5f, 0.5f, 0},
                 "zero knot interval");
}

// The preview of a "LABSpline" gradient is what the gradient texture bakes.
TEST(GradientEvaluators, SplineMatchesTheGradientTexture)
{
    // None of the marks sits on 0 or 1, so the sampled range also covers the clamped part below
    // the first mark and above the last.
    const std::vector<Mark> marks = {{0.9f, 0.1f, 0.1f, 0.05f}, {0.1f, 0.8f, 0.2f, 0.4f}, {0.2f, 0.3f, 0.9f, 0.7f},
                                     {1.0f, 1.0f, 0.4f, 0.95f}};
    ImGradient gradient;
    gradient.evaluator = &ImGradientCieLABCurveEvaluator::instance;
    fill(gradient, marks);
    ColorGradient stored;
    for (const Mark& m : marks)
        stored.entries.push_back({m.r, m.g, m.b, 1.0f, m.position});

    // The scene's evaluator works on stored entries; this one is built from the same marks, with
    // alpha 1.
    const GradientCieLABCurveEvaluator texture;
    for (int j = 0; j < kGradientTextureWidth; ++j) {
        // Each texel column j is sampled at x = j / 127.
        const float x = float(j) / 127.0f;
        const std::array<float, 4> expected = texture.evaluate(stored, x);
        const ImVec4 preview = gradient.evaluator->EvaluateGradient(x, gradient);
        // ASSERT_FLOAT_EQ allows only a few units in the last place, so the preview and the
        // texture must do practically the same arithmetic; ASSERT stops at the first column that
        // differs.
        ASSERT_FLOAT_EQ(preview.x, expected[0]) << j;
        ASSERT_FLOAT_EQ(preview.y, expected[1]) << j;
        ASSERT_FLOAT_EQ(preview.z, expected[2]) << j;
    }
    // And the cache holds the evaluator's colours at i / 255.
    EXPECT_FLOAT_EQ(gradient.cache[128].y, gradient.evaluator->EvaluateGradient(128.0f / 255.0f, gradient).y);
}

TEST(GradientEvaluators, RefreshSortsTheMarks)
{
    ImGradient gradient;
    // The marks are added at 0.9, 0.1 and 0.5, and the refresh puts them in ascending order.
    fill(gradient, {{0, 0, 1, 0.9f}, {1, 0, 0, 0.1f}, {0, 1, 0, 0.5f}});
    ASSERT_EQ(gradient.marks.size(), 3u);
    EXPECT_EQ(gradient.marks[0]->position, 0.1f);
    EXPECT_EQ(gradient.marks[1]->position, 0.5f);
    EXPECT_EQ(gradient.marks[2]->position, 0.9f);
    GradientClearMarks(&gradient);
    EXPECT_TRUE(gradient.marks.empty());
}

// ---- Widget ----

namespace {

// Each test starts with black at 0 and white at 1, and with no mark selected or dragged.
class GradientWidgetTest : public ::testing::Test {
protected:
    GradientWidgetTest()
    {
        gradientWidgetState() = GradientWidgetState{};
        fill(gradient, {{0, 0, 0, 0.0f}, {1, 1, 1, 1.0f}});
    }
    ~GradientWidgetTest() override { gradientWidgetState() = GradientWidgetState{}; }

    // Records the bar's left end, 10 pixels in from the cursor, and its width, the content region
    // less 20 pixels, so the tests can turn mark positions into screen pixels; changed keeps what
    // the widget reported for the frame.
    void draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(440, 600));
        ImGui::Begin("Gradient", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        bar = ImVec2(cursor.x + 10.0f, cursor.y);
        width = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - cursor.x - 20.0f;
        changed = GradientEditorWidget(&gradient);
        ImGui::End();
    }
    void frame() { ui.frame([this] { draw(); }); }
    // The handle of a mark sits under the bar.
    ImVec2 handle(const GradientMark& mark) const { return ImVec2(bar.x + width * mark.position, bar.y + 46.0f); }
    // A frame after each move lets ImGui update hovering before the next button event.
    void moveTo(ImVec2 at)
    {
        ui.mouseMove(at.x, at.y);
        frame();
    }

    HeadlessImGui ui;
    ImGradient gradient;
    ImVec2 bar;
    float width = 0.0f;
    bool changed = false;
};

}  // namespace

// A click a quarter of the way along the bar and 20 pixels below its top lands on the bar itself,
// not on a handle.
TEST_F(GradientWidgetTest, ClickOnTheBarAddsAMarkOfTheShownColour)
{
    frame();
    ASSERT_GT(width, 100.0f);
    const ImVec2 at(bar.x + 0.25f * width, bar.y + 20.0f);
    moveTo(at);
    ui.mouseDown();
    frame();
    EXPECT_FALSE(changed);  // adding is no change
    ui.mouseUp();
    frame();
    // The new mark is sorted between black and white, so it becomes index 1.
    ASSERT_EQ(gradient.marks.size(), 3u);
    const GradientMark& added = *gradient.marks[1];
    EXPECT_NEAR(added.position, 0.25f, 1e-4f);
    EXPECT_NEAR(added.r, 63.0f / 255.0f, 1e-4f);  // the cache entry floor(0.25 * 255)
    // A mark added by a click has alpha 0.
    EXPECT_EQ(added.a, 0.0f);
    EXPECT_EQ(gradientWidgetState().selected, &added);
}

TEST_F(GradientWidgetTest, DraggingMovesAMarkAndFarBelowRemovesIt)
{
    frame();
    // Grabbing 1 pixel left of the white handle's middle keeps the pointer inside the window
    // content.
    GradientMark* white = gradient.marks[1].get();
    // Sideways: the mark follows the mouse along the bar.
    ImVec2 at = handle(*white);
    at.x -= 1.0f;
    moveTo(at);
    ui.mouseDown();
    frame();
    EXPECT_EQ(gradientWidgetState().dragged, white);
    const float start = white->position;
    at.x -= 0.5f * width;
    moveTo(at);
    EXPECT_TRUE(changed);
    // Moving left by half the bar's width moves the mark from 1 to about 0.5.
    EXPECT_NEAR(white->position, start - 0.5f, 1e-3f);
    EXPECT_EQ(gradient.marks.back().get(), white);
    ui.mouseUp();
    frame();
    EXPECT_EQ(gradientWidgetState().dragged, nullptr);

    // Down by 40 pixels below the bar's lower edge: the mark is gone.
    at = handle(*white);
    moveTo(at);
    ui.mouseDown();
    frame();
    // The bar's lower edge is at bar.y + 40: 39 pixels below it the mark stays, and at 40 it is
    // removed and the drag ends.
    moveTo(ImVec2(at.x, bar.y + 40.0f + 39.0f));
    ASSERT_EQ(gradient.marks.size(), 2u);
    moveTo(ImVec2(at.x, bar.y + 40.0f + 40.0f));
    EXPECT_TRUE(changed);
    ASSERT_EQ(gradient.marks.size(), 1u);
    EXPECT_EQ(gradient.marks[0]->r, 0.0f);
    EXPECT_EQ(gradientWidgetState().dragged, nullptr);
    ui.mouseUp();
    frame();
    // After the removal the selection goes to the only mark left.
    EXPECT_EQ(gradientWidgetState().selected, gradient.marks[0].get());

    // Dragged sideways past an end of the bar, the mark stops at 1, then at 0.
    GradientMark* black = gradient.marks[0].get();
    // With the grab offset kept during the drag, each case aims the mark 4 pixels past an end of
    // the bar: width - 1 + 5 past the right end, then 1 - 5 before the left end, so the position
    // must clamp to exactly 1 and then 0.
    struct Case {
        float grab;  // from the handle's middle
        float to;    // along the bar
        float position;
    };
    for (const Case& c : {Case{-5.0f, width - 1.0f, 1.0f}, Case{5.0f, 1.0f, 0.0f}}) {
        at = handle(*black);
        at.x += c.grab;
        moveTo(at);
        ui.mouseDown();
        frame();
        moveTo(ImVec2(bar.x + c.to, at.y));
        EXPECT_TRUE(changed);
        EXPECT_EQ(black->position, c.position);
        ui.mouseUp();
        frame();
    }
}

TEST_F(GradientWidgetTest, AnotherGradientNeverEditsTheSelectedMark)
{
    frame();
    // Clicking the white handle selects it in the shared state.
    ui.click(handle(*gradient.marks[1]).x, handle(*gradient.marks[1]).y, [this] { draw(); });
    ASSERT_EQ(gradientWidgetState().selected, gradient.marks[1].get());

    ImGradient other;
    fill(other, {{0.5f, 0.5f, 0.5f, 0.5f}});
    ui.frame([&] {
        ImGui::Begin("Other");
        GradientEditorWidget(&other);
        ImGui::End();
    });
    // Drawing a second gradient's editor moves the shared selection to a mark of that gradient, so
    // the first gradient's mark is no longer selected.
    EXPECT_EQ(gradientWidgetState().selected, other.marks[0].get());
    // Forgetting a gradient clears a selection that points into it, and a null gradient reports no
    // change.
    GradientWidgetForget(&other);
    EXPECT_EQ(gradientWidgetState().selected, nullptr);
    EXPECT_FALSE(GradientEditorWidget(nullptr));
}

// Strips 2 pixels wide run up to the last even offset below the width; the
// first starts transparent.
TEST(GradientBar, StripOffsets)
{
    HeadlessImGui ui;
    ImGradient gradient;
    // One red mark gives a flat red bar, so each strip can be told apart by colour.
    fill(gradient, {{1, 0, 0, 0.0f}});
    std::vector<ImDrawVert> vertices;
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Bar");
        DrawGradientBar(&gradient, ImVec2(100, 100), 100.0f, 40.0f);
        const ImDrawList* list = ImGui::GetWindowDrawList();
        for (const ImDrawVert& v : list->VtxBuffer) {
            // The red strips, not the grey frame.
            if ((v.col & 0xffffffu) == 0x0000ffu)
                vertices.push_back(v);
        }
        ImGui::End();
    });
    ASSERT_FALSE(vertices.empty());
    float left = 1e9f, right = -1e9f;
    for (const ImDrawVert& v : vertices) {
        left = std::min(left, v.pos.x);
        right = std::max(right, v.pos.x);
    }
    // Strips from 100 to 198 on a 100-pixel bar: 49 quads of 2 pixels each, 4 vertices apiece,
    // which makes 196 vertices.
    EXPECT_EQ(left, 100.0f);
    EXPECT_EQ(right, 198.0f);
    EXPECT_EQ(vertices.front().col >> 24, 0u);  // the first strip's left edge
    EXPECT_EQ(vertices.size(), 49u * 4u);
}
