/*
 * Turns an editor-side gradient's marks into colours and draws the editing UI for it.
 * GradientWidgetRefresh sorts the marks by position and fills the 256-entry cache through the
 * gradient's evaluator. DrawGradientBar reads only that cache, so every change to the marks must
 * be followed by a refresh before the bar shows it. GradientEditorWidget adds a mark on a bar
 * click, draws the bar and handles, then moves or removes the dragged mark and recolours the
 * selected one. One process-wide GradientWidgetState names the gradient whose marks are selected
 * or dragged, and GradientWidgetForget must clear it before a working copy's marks are destroyed.
 */
#include "editor/gradient_widget.h"

#include "graph/resource_storage.h"
#include "scene/gradient_texture.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

// Shared, stateless evaluators: each ImGradient points at one of them, the linear one by default.
// Switching interpolation only swaps the pointer, and the cache then needs a refresh.
const ImGradientDefaultEvaluator ImGradientDefaultEvaluator::instance;
const ImGradientCieLABCurveEvaluator ImGradientCieLABCurveEvaluator::instance;

namespace {

constexpr ImU32 kGrey = IM_COL32(100, 100, 100, 255);
constexpr ImU32 kGreen = IM_COL32(0, 255, 0, 255);
constexpr ImU32 kBlack = IM_COL32(0, 0, 0, 255);
// Height in pixels of the gradient bar, both as drawn and as the clickable area.
constexpr float kBarHeight = 40.0f;
// A dragged mark is removed once the mouse is this many pixels below the bar's bottom edge.
constexpr float kRemoveDistance = 40.0f;

// Indices into the (sorted) mark list: lower is the largest position strictly
// below x, upper the smallest at or above it; the first found wins among
// equal positions. -1 where there is none.
struct Neighbours {
    int lower = -1;
    int upper = -1;
};

// Scans every mark instead of searching, so the answer is right on an unsorted list too. Example:
// marks at 0.2, 0.5, 0.5, 0.8 and x = 0.5 give lower 0 (the 0.2 mark) and upper 1, the first of
// the two 0.5 marks, because both comparisons are strict.
Neighbours neighboursAt(const ImGradient& gradient, float x)
{
    Neighbours n;
    const auto& marks = gradient.marks;
    for (int i = 0; i < int(marks.size()); ++i) {
        const float position = marks[size_t(i)]->position;
        if (position < x && (n.lower < 0 || position > marks[size_t(n.lower)]->position))
            n.lower = i;
        if (position >= x && (n.upper < 0 || position < marks[size_t(n.upper)]->position))
            n.upper = i;
    }
    return n;
}

GradientEntry entryOf(const GradientMark& mark)
{
    return GradientEntry{mark.r, mark.g, mark.b, mark.a, mark.position};
}

ImVec4 opaque(const ImVec4& colour)
{
    return ImVec4(colour.x, colour.y, colour.z, 1.0f);
}

bool ownsSelection(const ImGradient* gradient)
{
    return gradientWidgetState().owner == gradient;
}

void select(ImGradient* gradient, GradientMark* mark)
{
    GradientWidgetState& state = gradientWidgetState();
    state.owner = gradient;
    state.selected = mark;
}

}  // namespace

// ---- Evaluators ----

ImGradient::ImGradient() : evaluator(&ImGradientDefaultEvaluator::instance)
{
    // The cache stays all zero until the first GradientWidgetRefresh fills it.
    std::fill(std::begin(cache), std::end(cache), ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
}

// Outside the marks' span the nearest end mark's colour is held; with no marks at all the result
// is opaque black, the only result with alpha 1. Example: red (1,0,0) at 0.2 and blue (0,0,1) at
// 0.6, x = 0.3: t = 0.1 / 0.4 = 0.25, giving (0.75, 0, 0.25).
ImVec4 ImGradientDefaultEvaluator::EvaluateGradient(float x, const ImGradient& gradient) const
{
    x = std::clamp(x, 0.0f, 1.0f);
    const Neighbours n = neighboursAt(gradient, x);
    if (n.lower < 0 && n.upper < 0)
        return ImVec4(0.0f, 0.0f, 0.0f, 1.0f);
    if (n.upper < 0) {
        const GradientMark& lower = *gradient.marks[size_t(n.lower)];
        return ImVec4(lower.r, lower.g, lower.b, 0.0f);
    }
    const GradientMark& upper = *gradient.marks[size_t(n.upper)];
    if (n.lower < 0)
        return ImVec4(upper.r, upper.g, upper.b, 0.0f);
    // lower lies strictly below x and upper at or above it: never one position.
    const GradientMark& lower = *gradient.marks[size_t(n.lower)];
    const float t = (x - lower.position) / (upper.position - lower.position);
    return ImVec4((1.0f - t) * lower.r + t * upper.r, (1.0f - t) * lower.g + t * upper.g,
                  (1.0f - t) * lower.b + t * upper.b, 0.0f);
}

// Uses the same neighbour search, but a point outside the marks' span, or a span of a single mark,
// takes that mark's colour. Otherwise the piece between lower and upper gets the marks on either
// side as outer control points. At either end of the list the end mark itself is used as the outer
// point, with its position set to -0.1 or 1.1, outside the 0..1 range.
ImVec4 ImGradientCieLABCurveEvaluator::EvaluateGradient(float x, const ImGradient& gradient) const
{
    x = std::clamp(x, 0.0f, 1.0f);
    Neighbours n = neighboursAt(gradient, x);
    if (n.lower < 0 && n.upper < 0)
        return ImVec4(0.0f, 0.0f, 0.0f, 1.0f);
    if (n.lower < 0)
        n.lower = n.upper;
    if (n.upper < 0)
        n.upper = n.lower;
    const auto& marks = gradient.marks;
    if (n.lower == n.upper) {
        const GradientMark& mark = *marks[size_t(n.lower)];
        return ImVec4(mark.r, mark.g, mark.b, 0.0f);
    }
    // With lower at index 0 this reads marks[0], the lower mark itself.
    GradientEntry p0 = entryOf(*marks[size_t(n.lower > 0 ? n.lower - 1 : 0)]);
    if (n.lower == 0)
        p0.position = -0.1f;
    const bool upperIsLast = size_t(n.upper) + 1 >= marks.size();
    GradientEntry p3 = entryOf(*marks[upperIsLast ? marks.size() - 1 : size_t(n.upper) + 1]);
    if (upperIsLast)
        p3.position = 1.1f;
    const std::array<float, 3> rgb =
        gradientLabSplinePiece(p0, entryOf(*marks[size_t(n.lower)]), entryOf(*marks[size_t(n.upper)]), p3, x);
    return ImVec4(rgb[0], rgb[1], rgb[2], 0.0f);
}

// ---- Marks ----

GradientWidgetState& gradientWidgetState()
{
    // Function-local static: one state for the whole process, shared by every gradient editor.
    static GradientWidgetState state;
    return state;
}

// Resets selected and dragged together, but only when this gradient owns them; another gradient's
// selection is left alone.
void GradientWidgetForget(const ImGradient* gradient)
{
    if (ownsSelection(gradient))
        gradientWidgetState() = GradientWidgetState{};
}

// stable_sort keeps marks of equal position in their current order, and that order decides which
// of them neighboursAt reports. Sample i is taken at i / 255, so entry 0 is position 0 and entry
// 255 is position 1. Alpha is stored as 0 whatever the evaluator returns.
void GradientWidgetRefresh(ImGradient* gradient)
{
    std::stable_sort(gradient->marks.begin(), gradient->marks.end(),
                     [](const std::unique_ptr<GradientMark>& a, const std::unique_ptr<GradientMark>& b) {
                         return a->position < b->position;
                     });
    for (int i = 0; i < 256; ++i) {
        const ImVec4 colour = gradient->evaluator->EvaluateGradient(float(i) / 255.0f, *gradient);
        gradient->cache[i] = ImVec4(colour.x, colour.y, colour.z, 0.0f);
    }
}

void GradientClearMarks(ImGradient* gradient)
{
    // Forget runs first, so the widget state never keeps the address of a mark freed by clear().
    GradientWidgetForget(gradient);
    gradient->marks.clear();
    gradient->marks.shrink_to_fit();
}

GradientMark* GradientAddMark(ImGradient* gradient, float r, float g, float b, float position)
{
    // Alpha is 0 and nothing is sorted: the mark sits at the end until the next refresh.
    gradient->marks.push_back(std::make_unique<GradientMark>(GradientMark{r, g, b, 0.0f, position}));
    return gradient->marks.back().get();
}

// ---- Drawing ----

void DrawGradientBar(const ImGradient* gradient, ImVec2 position, float width, float height)
{
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 end(position.x + width, position.y + height);
    // A grey frame, two pixels wider than the bar on every side.
    drawList->AddRectFilled(ImVec2(position.x - 2.0f, position.y - 2.0f), ImVec2(end.x + 2.0f, end.y + 2.0f), kGrey);
    if (gradient->marks.empty())
        drawList->AddRectFilled(position, end, IM_COL32_WHITE);
    // Strips two pixels wide, each shading from the previous sample to the cache entry at its
    // right edge. Example: at width 100 the first strip ends at m = 2 and reads index floor(0.02 *
    // 255) = 5.
    if (width > 2.0f) {
        ImU32 left = ImGui::ColorConvertFloat4ToU32(ImVec4(gradient->cache[0].x, gradient->cache[0].y,
                                                           gradient->cache[0].z, 0.0f));
        float previous = 0.0f;
        for (float m = 2.0f; m < width; m += 2.0f) {
            const int index = int(std::floor(std::clamp(m / width, 0.0f, 1.0f) * 255.0f));
            const ImU32 right = ImGui::ColorConvertFloat4ToU32(opaque(gradient->cache[index]));
            drawList->AddRectFilledMultiColor(ImVec2(position.x + previous, position.y),
                                              ImVec2(position.x + m, end.y), left, right, right, left);
            left = right;
            previous = m;
        }
    }
    // Leaves the cursor 10 pixels under the bar, so the next item is laid out below it.
    ImGui::SetCursorScreenPos(ImVec2(position.x, end.y + 10.0f));
}

void DrawGradientMarks(ImGradient* gradient, ImVec2 barPosition, float width, float height)
{
    GradientWidgetState& state = gradientWidgetState();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const float y = barPosition.y + height;
    for (size_t i = 0; i < gradient->marks.size(); ++i) {
        GradientMark* mark = gradient->marks[i].get();
        // When this gradient owns no selection, the first mark drawn is selected; once it owns
        // one, later marks leave it alone.
        if (!ownsSelection(gradient) || !state.selected)
            select(gradient, mark);
        // Handle x is the bar's left edge plus position times width, so positions 0 and 1 sit on
        // the bar's ends.
        const float x = barPosition.x + width * mark->position;
        drawList->AddTriangleFilled(ImVec2(x, y - 6.0f), ImVec2(x - 6.0f, y), ImVec2(x + 6.0f, y), kGrey);
        drawList->AddRectFilled(ImVec2(x - 6.0f, y), ImVec2(x + 6.0f, y + 12.0f), kGrey, 1.0f);
        drawList->AddRectFilled(ImVec2(x - 5.0f, y + 1.0f), ImVec2(x + 5.0f, y + 11.0f), kBlack, 1.0f);
        if (state.selected == mark) {
            drawList->AddTriangleFilled(ImVec2(x, y - 3.0f), ImVec2(x - 4.0f, y + 1.0f), ImVec2(x + 4.0f, y + 1.0f),
                                        kGreen);
            drawList->AddRect(ImVec2(x - 5.0f, y + 1.0f), ImVec2(x + 5.0f, y + 11.0f), kGreen, 1.0f);
        }
        drawList->AddRectFilled(ImVec2(x - 3.0f, y + 3.0f), ImVec2(x + 3.0f, y + 9.0f),
                                ImGui::ColorConvertFloat4ToU32(ImVec4(mark->r, mark->g, mark->b, 1.0f)));
        ImGui::SetCursorScreenPos(ImVec2(x - 6.0f, y));
        // A 12 by 12 hit box over the handle: a click there selects the mark and makes it the
        // dragged one.
        ImGui::InvisibleButton("mark", ImVec2(12.0f, 12.0f));
        if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(0)) {
            select(gradient, mark);
            state.dragged = mark;
        }
    }
    // Cursor 20 pixels below the bar's bottom, past the handles.
    ImGui::SetCursorScreenPos(ImVec2(barPosition.x, y + 20.0f));
}

// ---- Editor ----

bool GradientEditorWidget(ImGradient* gradient)
{
    // A null gradient draws nothing and reports no change.
    if (!gradient)
        return false;
    GradientWidgetState& state = gradientWidgetState();
    bool changed = false;

    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    // The bar runs from 10 pixels right of the cursor to 10 pixels before the content region's
    // right edge.
    const ImVec2 bar(cursor.x + 10.0f, cursor.y);
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float width = right - cursor.x - 20.0f;
    const ImGuiIO& io = ImGui::GetIO();

    // At least one pixel wide, because ImGui asserts on a zero-size item.
    ImGui::InvisibleButton("gradient_editor_bar", ImVec2(std::max(width, 1.0f), kBarHeight));
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(0) && width > 0.0f) {
        // A click on the bar adds a mark coloured like the gradient at that point. Example: width
        // 200 and a click 50 pixels right of the bar's start give position 0.25 and cache index
        // floor(63.75) = 63. The returned pointer stays valid through the sort, since only the
        // owning pointers move.
        const float position = std::clamp((io.MousePos.x - bar.x) / width, 0.0f, 1.0f);
        const ImVec4& colour = gradient->cache[int(std::floor(position * 255.0f))];
        GradientMark* mark = GradientAddMark(gradient, colour.x, colour.y, colour.z, position);
        GradientWidgetRefresh(gradient);
        select(gradient, mark);
    }
    DrawGradientBar(gradient, bar, width, kBarHeight);
    DrawGradientMarks(gradient, bar, width, kBarHeight);

    // Releasing the button ends any drag, whichever gradient it was in.
    if (!ImGui::IsMouseDown(0))
        state.dragged = nullptr;
    // A mark dragged in another gradient's editor is ignored here.
    GradientMark* dragged = ownsSelection(gradient) ? state.dragged : nullptr;
    if (dragged && ImGui::IsMouseDragging(0) && width > 0.0f) {
        // The mouse movement as a share of the bar width: 10 pixels on a 200-pixel bar moves the
        // mark by 0.05. The mark only moves while the mouse is horizontally over the bar.
        const float step = io.MouseDelta.x / width;
        if (step != 0.0f && io.MousePos.x > bar.x && io.MousePos.x < bar.x + width) {
            dragged->position = std::clamp(dragged->position + step, 0.0f, 1.0f);
            GradientWidgetRefresh(gradient);
            changed = true;
        }
        // Pulled 40 or more pixels below the bar, the mark is erased, which frees it. The dragged
        // and selected pointers are therefore both cleared, and the first mark is reselected
        // below.
        if (io.MousePos.y - (bar.y + kBarHeight) >= kRemoveDistance) {
            auto& marks = gradient->marks;
            auto found = std::find_if(marks.begin(), marks.end(),
                                      [dragged](const std::unique_ptr<GradientMark>& m) { return m.get() == dragged; });
            if (found != marks.end())
                marks.erase(found);
            GradientWidgetRefresh(gradient);
            state.dragged = nullptr;
            state.selected = nullptr;
            changed = true;
        }
    }

    // Whenever this gradient has marks, one of them is selected here, so the colour picker always
    // has a mark to edit.
    if ((!ownsSelection(gradient) || !state.selected) && !gradient->marks.empty())
        select(gradient, gradient->marks.front().get());
    if (ownsSelection(gradient) && state.selected) {
        GradientMark* mark = state.selected;
        // The picker hides alpha, and the mark's own alpha is never written here.
        float colour[4] = {mark->r, mark->g, mark->b, 1.0f};
        if (ImGui::ColorPicker4("##SelectedColorEditor", colour, ImGuiColorEditFlags_NoAlpha)) {
            mark->r = colour[0];
            mark->g = colour[1];
            mark->b = colour[2];
            GradientWidgetRefresh(gradient);
            changed = true;
        }
    }
    return changed;
}
