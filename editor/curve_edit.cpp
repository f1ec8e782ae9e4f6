/*
 * Edits a CvarCurve on a canvas of points and lines, with a helper that adapts the curve to the
 * calls the canvas makes. CurveEdit supplies point counts, point arrays, evaluation, moving and
 * adding of points for one curve; in predefined modes it shows a fixed two-point curve and refuses
 * edits. EditCurveWidget reads and changes curves only through ImCurveEdit::Delegate calls, and
 * keeps selection, hover, drag and rectangle state between frames in a static map keyed by the
 * canvas ID. Edits are bracketed by PointEditBegin and PointEditEnd, and EditCurveWidgetResetState
 * drops every stored canvas state.
 */
#include "editor/curve_edit.h"

#include "scene/curve_texture.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <vector>

// Read by position, one display name per interpolation, in the order of its index.
const char* const kCurveInterpolationNames[kCurveInterpolationCount] = {
    "Discreete",
    "Linear",
    "Cubic",
    "Predefined Linear 0-1 Range",
    "Predefined Quadratic 0-1 Range",
    "Predefined Smoothstep 0-1 Range",
};

// ---- CurveEdit ----

namespace {

// Points of equal x keep their order.
void sortByX(std::vector<CurvePoint>& points)
{
    std::stable_sort(points.begin(), points.end(),
                     [](const CurvePoint& a, const CurvePoint& b) { return a.first < b.first; });
}

}  // namespace

// m_curve must stay valid for the life of this object; every method reads it without a null check.
CurveEdit::CurveEdit(CvarCurve* curve) : m_curve(curve)
{
    // The fixed points stand for the predefined 0-1 curves, so the canvas always has two points to
    // draw and hit-test in those modes.
    m_fixed.points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    pointAtCurrentPoints();
}

bool CurveEdit::predefined() const
{
    // A range test: it relies on the predefined interpolation values lying between
    // CurvePredefinedLinear01 and CurvePredefinedSmoothstep01.
    return m_curve->interpolation >= CurvePredefinedLinear01 && m_curve->interpolation <= CurvePredefinedSmoothstep01;
}

void CurveEdit::pointAtCurrentPoints()
{
    // m_points points into a vector, so it must be refreshed after any insertion or sort that can
    // move that vector's storage.
    m_points = predefined() ? m_fixed.points.data() : m_curve->points.data();
}

size_t CurveEdit::CurvePointCount(size_t)
{
    // The interpolation may have changed since the model was made.
    pointAtCurrentPoints();
    // The curve index is ignored: this delegate always serves a single curve.
    return predefined() ? 2 : m_curve->points.size();
}

ImU32 CurveEdit::CurveColor(size_t curveIndex)
{
    static const ImU32 colours[] = {IM_COL32(255, 0, 0, 255), IM_COL32(0, 255, 0, 255), IM_COL32(0, 0, 255, 255)};
    // Indexes 0 to 2 get red, green and blue; any higher index gets white.
    return curveIndex < 3 ? colours[curveIndex] : IM_COL32_WHITE;
}

int32_t CurveEdit::MoveCurvePoint(size_t, int32_t pointIndex, ImVec2 value)
{
    // In a predefined mode or for a bad index nothing moves and the index comes back unchanged.
    if (predefined() || pointIndex < 0 || size_t(pointIndex) >= m_curve->points.size())
        return pointIndex;
    const float x = std::clamp(value.x, 0.0f, 1.0f);
    const float y = std::clamp(value.y, 0.0f, 1.0f);
    std::vector<CurvePoint>& points = m_curve->points;
    // Both coordinates are clamped to 0..1 before storing.
    points[size_t(pointIndex)] = {x, y};
    sortByX(points);
    pointAtCurrentPoints();
    // Matched on both coordinates: another point may share the new x.
    const auto moved = std::find(points.begin(), points.end(), CurvePoint(x, y));
    // The return value is the point's index after the re-sort: with x values 0.2, 0.5, 0.8, moving
    // index 0 to x 0.9 returns 2.
    return moved == points.end() ? pointIndex : int32_t(moved - points.begin());
}

void CurveEdit::AddCurvePoint(size_t, ImVec2 value)
{
    if (predefined())
        return;
    std::vector<CurvePoint>& points = m_curve->points;
    // The value is stored as given, without clamping, then sorted into place by x.
    points.emplace_back(value.x, value.y);
    sortByX(points);
    pointAtCurrentPoints();
}

float CurveEdit::EvaluateCurve(size_t, float x)
{
    // The predefined formulas do not depend on the stored points, which may be empty.
    if (predefined()) {
        // Copied on each call so the fixed curve is evaluated with whichever predefined formula is
        // selected now.
        m_fixed.interpolation = m_curve->interpolation;
        return curveEvaluate(m_fixed, x);
    }
    return curveEvaluate(*m_curve, x);
}

// ---- EditCurveWidget ----

namespace {

using PointRef = std::pair<int32_t, int32_t>;  // (curve, point)

// One canvas's state between frames; -1 in hoveredCurve or movingCurve means no curve.
struct CanvasState {
    std::set<PointRef> selection;
    int32_t hoveredCurve = -1;
    int32_t movingCurve = -1;
    bool selecting = false;
    bool overSelectedPoint = false;
    // True while a drag or curve move has taken its starting positions, and so also marks that a
    // PointEditEnd is still owed.
    bool pointsMoved = false;
    bool panning = false;
    ImVec2 moveStart;
    ImVec2 rectStart;
    // The points being dragged and where each was when the drag began.
    std::vector<PointRef> dragged;
    std::vector<ImVec2> remembered;
};

std::unordered_map<ImGuiID, CanvasState>& canvasStates()
{
    // Entries are made on first use of an ID and stay until EditCurveWidgetResetState clears them.
    static std::unordered_map<ImGuiID, CanvasState> states;
    return states;
}

float distanceToSegment(const ImVec2& p, const ImVec2& a, const ImVec2& b)
{
    const ImVec2 ab(b.x - a.x, b.y - a.y);
    const float lengthSquared = ab.x * ab.x + ab.y * ab.y;
    float t = 0.0f;
    // t is the projection of p onto ab clamped to the segment; a zero-length segment keeps t at 0
    // and measures to a.
    if (lengthSquared > 0.0f)
        t = std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / lengthSquared, 0.0f, 1.0f);
    const float dx = a.x + t * ab.x - p.x;
    const float dy = a.y + t * ab.y - p.y;
    return std::sqrt(dx * dx + dy * dy);
}

// 0: the mouse is not on the point; 1: on it; 2: on it with the left button down.
int DrawCurvePoint(ImDrawList* drawList, const ImVec2& normalised, const ImVec2& size, const ImVec2& origin,
                   bool selected)
{
    // size carries a negative height and origin is the bottom-left corner, so normalised y grows
    // upward on screen.
    const ImVec2 c(origin.x + normalised.x * size.x, origin.y + normalised.y * size.y);
    const ImVec2 corners[4] = {{c.x - 4.5f, c.y}, {c.x, c.y - 4.5f}, {c.x + 4.5f, c.y}, {c.x, c.y + 4.5f}};
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The hit box is a 10-pixel square, a little larger than the 4.5-pixel diamond drawn.
    const bool on = mouse.x >= c.x - 5.0f && mouse.x < c.x + 5.0f && mouse.y >= c.y - 5.0f && mouse.y < c.y + 5.0f;
    drawList->AddConvexPolyFilled(corners, 4, IM_COL32_BLACK);
    if (selected)
        drawList->AddPolyline(corners, 4, IM_COL32_WHITE, ImDrawFlags_Closed, 3.0f);
    else
        drawList->AddPolyline(corners, 4, on ? IM_COL32(255, 176, 128, 255) : IM_COL32(255, 128, 0, 255),
                              ImDrawFlags_Closed, 2.0f);
    if (!on)
        return 0;
    return ImGui::IsMouseDown(ImGuiMouseButton_Left) ? 2 : 1;
}

}  // namespace

// Afterwards every canvas starts again with no selection, hover, drag or pan.
void EditCurveWidgetResetState()
{
    canvasStates().clear();
}

// Returns true on any frame in which points were moved or added.
bool EditCurveWidget(ImCurveEdit::Delegate& delegate, const ImVec2& size)
{
    const ImGuiIO& io = ImGui::GetIO();
    bool changed = false;

    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
    const ImGuiID id = ImGui::GetID("##CurveCanvas");
    // The ID depends on the current ImGui ID stack, so two canvases under the same stack share one
    // state.
    CanvasState& s = canvasStates()[id];
    ImGui::BeginChildFrame(id, size, 0);
    delegate.focused = GImGui->NavWindow == ImGui::GetCurrentWindow();

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float left = cursor.x;
    const float top = cursor.y;
    const float width = size.x;
    const float height = size.y;
    const float right = left + width;
    const float bottom = top + height;
    const ImVec2 mouse = io.MousePos;
    const bool inside = mouse.x >= left && mouse.x < right && mouse.y >= top && mouse.y < bottom;

    // References: zoom and pan below write the value range straight back into the delegate.
    ImVec2& rangeMin = delegate.ValueRangeMin();
    ImVec2& rangeMax = delegate.ValueRangeMax();
    // With a y range of 0..1 and a height of 100, y = 0.25 maps to bottom - 25.
    auto toScreen = [&](float x, float y) {
        return ImVec2(left + (x - rangeMin.x) / (rangeMax.x - rangeMin.x) * width,
                      bottom - (y - rangeMin.y) / (rangeMax.y - rangeMin.y) * height);
    };
    auto valueAt = [&](const ImVec2& screen) {
        return ImVec2(rangeMin.x + (screen.x - left) / width * (rangeMax.x - rangeMin.x),
                      rangeMin.y + (bottom - screen.y) / height * (rangeMax.y - rangeMin.y));
    };
    // Converts the mouse travel since from into value units; y is negated because screen y grows
    // downward.
    auto valueOffset = [&](const ImVec2& from) {
        return ImVec2((mouse.x - from.x) / width * (rangeMax.x - rangeMin.x),
                      -(mouse.y - from.y) / height * (rangeMax.y - rangeMin.y));
    };

    // Zoom and pan act on the value axis only.
    if (inside) {
        if (std::fabs(io.MouseWheel) > 1.1920929e-7f) {
            const float v = valueAt(mouse).y;
            // A wheel step of 1 gives 0.95, shrinking the range by 5% around the value under the
            // mouse, which keeps that value at the same pixel; -1 widens it by 5%.
            const float scale = 1.0f - 0.05f * io.MouseWheel;
            rangeMin.y = v + scale * (rangeMin.y - v);
            rangeMax.y = v + scale * (rangeMax.y - v);
        }
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Middle))
            s.panning = true;
    }
    if (s.panning) {
        // Moving the mouse down raises both ends of the range, so the drawn curve follows the
        // mouse down.
        const float shift = (rangeMax.y - rangeMin.y) * io.MouseDelta.y / height;
        rangeMin.y += shift;
        rangeMax.y += shift;
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle))
            s.panning = false;
    }

    drawList->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), delegate.BackgroundColor());
    const float zeroY = toScreen(0.0f, 0.0f).y;
    drawList->AddLine(ImVec2(left - width, zeroY), ImVec2(left + width, zeroY), IM_COL32_BLACK, 1.5f);

    // ---- Curves and their points ----
    const int32_t curveCount = int32_t(delegate.CurveCount());
    // The hovered curve is drawn last so it lies on top of the others.
    std::vector<int32_t> order;
    for (int32_t c = 0; c < curveCount; ++c)
        if (c != s.hoveredCurve)
            order.push_back(c);
    if (s.hoveredCurve >= 0 && s.hoveredCurve < curveCount)
        order.push_back(s.hoveredCurve);

    bool overCurveOrPoint = false;
    bool pieceNearMouse = false;
    // Colouring uses last frame's hover, because hoveredCurve is rewritten while the curves are
    // drawn.
    const int32_t hoveredBefore = s.hoveredCurve;
    for (int32_t c : order) {
        const size_t count = delegate.CurvePointCount(size_t(c));
        if (!delegate.CurveShown(size_t(c)) || count == 0)
            continue;
        ImU32 colour = delegate.CurveColor(size_t(c));
        if ((c == hoveredBefore && s.selection.empty() && !s.selecting) || c == s.movingCurve)
            colour = IM_COL32_WHITE;
        const CurvePoint* points = delegate.CurvePoints(size_t(c));
        // Each span between neighbouring points is drawn as 19 straight pieces from 20
        // evaluations; any piece within 8 pixels of the mouse marks the curve as hovered.
        for (size_t k = 0; k + 1 < count; ++k) {
            const float x0 = points[k].first;
            const float dx = points[k + 1].first - x0;
            ImVec2 previous = toScreen(x0, delegate.EvaluateCurve(size_t(c), x0));
            for (int j = 1; j <= 19; ++j) {
                const float x = x0 + float(j) / 19.0f * dx;
                const ImVec2 next = toScreen(x, delegate.EvaluateCurve(size_t(c), x));
                drawList->AddLine(previous, next, colour, 1.3f);
                if (!s.panning && distanceToSegment(mouse, previous, next) < 8.0f) {
                    s.hoveredCurve = c;
                    pieceNearMouse = true;
                    overCurveOrPoint = true;
                }
                previous = next;
            }
        }
        for (size_t k = 0; k < count; ++k) {
            const PointRef ref(c, int32_t(k));
            const ImVec2 normalised((points[k].first - rangeMin.x) / (rangeMax.x - rangeMin.x),
                                    (points[k].second - rangeMin.y) / (rangeMax.y - rangeMin.y));
            // Selection outlines are hidden while a whole curve moves or the view pans.
            const bool selected = s.selection.count(ref) && s.movingCurve == -1 && !s.panning;
            const int on = DrawCurvePoint(drawList, normalised, ImVec2(width, -height), ImVec2(left, bottom), selected);
            // A point under the mouse wins over the curve under it, so a click picks the point
            // rather than starting a curve move.
            if (on && s.movingCurve == -1 && !s.selecting) {
                overCurveOrPoint = true;
                s.overSelectedPoint = true;
                s.hoveredCurve = -1;
                if (on == 2) {
                    // Pressing an already selected point keeps the selection, so a group can be
                    // dragged by any of its points; Shift adds to the selection.
                    if (!io.KeyShift && !s.selection.count(ref))
                        s.selection.clear();
                    s.selection.insert(ref);
                }
            }
        }
    }
    if (!pieceNearMouse)
        s.hoveredCurve = -1;

    // ---- Dragging the selected points ----
    const bool mouseMoved = io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
    // Where the mouse was before this frame's move, so that a drag follows it
    // from its first frame on.
    const ImVec2 dragOrigin(mouse.x - io.MouseDelta.x, mouse.y - io.MouseDelta.y);
    // A drag needs a press on a point, the button still down and mouse movement this frame.
    if (s.overSelectedPoint && ImGui::IsMouseDown(ImGuiMouseButton_Left) && mouseMoved && !s.selection.empty()) {
        // On the first frame of a drag the starting positions are stored; later frames place each
        // point at its start plus the whole offset, so a point clamped at an edge comes back when
        // the mouse does.
        if (!s.pointsMoved) {
            delegate.PointEditBegin(0);
            s.moveStart = dragOrigin;
            s.dragged.assign(s.selection.begin(), s.selection.end());
            s.remembered.clear();
            for (const PointRef& ref : s.dragged) {
                // A reference whose index no longer exists starts from 0, 0 instead of reading
                // past the array.
                const CurvePoint p = size_t(ref.second) < delegate.CurvePointCount(size_t(ref.first))
                                         ? delegate.CurvePoints(size_t(ref.first))[ref.second]
                                         : CurvePoint(0.0f, 0.0f);
                s.remembered.emplace_back(p.first, p.second);
            }
            s.pointsMoved = true;
        }
        const ImVec2 offset = valueOffset(s.moveStart);
        for (size_t k = 0; k < s.dragged.size(); ++k) {
            PointRef& ref = s.dragged[k];
            const ImVec2 target(s.remembered[k].x + offset.x, s.remembered[k].y + offset.y);
            // MoveCurvePoint re-sorts and returns the point's new index; storing it keeps the next
            // frame aimed at the same point.
            ref.second = delegate.MoveCurvePoint(size_t(ref.first), ref.second, target);
        }
        s.selection = std::set<PointRef>(s.dragged.begin(), s.dragged.end());
        changed = true;
    }
    // Releasing the button ends a point drag here; a whole-curve move has its own end below.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        s.overSelectedPoint = false;
        if (s.pointsMoved && s.movingCurve == -1) {
            s.pointsMoved = false;
            delegate.PointEditEnd();
        }
    }

    // ---- Adding a point on the hovered curve ----
    if (s.hoveredCurve >= 0 && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        // The added point is bracketed by its own PointEditBegin and PointEditEnd on the hovered
        // curve.
        delegate.PointEditBegin(s.hoveredCurve);
        delegate.AddCurvePoint(size_t(s.hoveredCurve), valueAt(mouse));
        delegate.PointEditEnd();
        changed = true;
    }

    // ---- Moving a whole curve ----
    if (s.movingCurve >= 0) {
        const size_t count = delegate.CurvePointCount(size_t(s.movingCurve));
        // The starting positions are taken on the frame after the click that set movingCurve, from
        // the curve's points at that time.
        if (!s.pointsMoved) {
            s.moveStart = dragOrigin;
            s.remembered.clear();
            const CurvePoint* points = delegate.CurvePoints(size_t(s.movingCurve));
            for (size_t k = 0; k < count; ++k)
                s.remembered.emplace_back(points[k].first, points[k].second);
            s.pointsMoved = true;
        }
        const ImVec2 offset = valueOffset(s.moveStart);
        // A press that does not move the mouse leaves the curve as it is.
        if (offset.x != 0.0f || offset.y != 0.0f) {
            // The k-th stored position is applied at index k, with the same total offset for every
            // point.
            for (size_t k = 0; k < s.remembered.size() && k < count; ++k)
                delegate.MoveCurvePoint(size_t(s.movingCurve), int32_t(k),
                                        ImVec2(s.remembered[k].x + offset.x, s.remembered[k].y + offset.y));
            changed = changed || count > 0;
        }
        // Release ends the move and sends the PointEditEnd that pairs with the PointEditBegin
        // given when the move started.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            s.movingCurve = -1;
            s.pointsMoved = false;
            delegate.PointEditEnd();
        }
    } else if (s.hoveredCurve >= 0 && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && s.selection.empty() &&
               !s.selecting) {
        // A curve move starts only from a click on a curve when nothing is selected and no
        // rectangle is being drawn.
        s.movingCurve = s.hoveredCurve;
        delegate.PointEditBegin(s.movingCurve);
    }

    // ---- Rectangle selection ----
    if (s.selecting) {
        const ImVec2 lo(std::min(s.rectStart.x, mouse.x), std::min(s.rectStart.y, mouse.y));
        const ImVec2 hi(std::max(s.rectStart.x, mouse.x), std::max(s.rectStart.y, mouse.y));
        drawList->AddRectFilled(lo, hi, IM_COL32(0, 0, 255, 64), 1.0f);
        drawList->AddRect(lo, hi, IM_COL32(0, 0, 255, 255), 1.0f);
        // On release, points of every shown curve inside the rectangle are selected, tested in
        // screen space; without Shift the old selection is dropped first.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            if (!io.KeyShift)
                s.selection.clear();
            for (int32_t c = 0; c < curveCount; ++c) {
                if (!delegate.CurveShown(size_t(c)))
                    continue;
                const size_t count = delegate.CurvePointCount(size_t(c));
                const CurvePoint* points = delegate.CurvePoints(size_t(c));
                for (size_t k = 0; k < count; ++k) {
                    const ImVec2 p = toScreen(points[k].first, points[k].second);
                    if (p.x >= lo.x && p.x < hi.x && p.y >= lo.y && p.y < hi.y)
                        s.selection.insert(PointRef(c, int32_t(k)));
                }
            }
            s.selecting = false;
        }
    }
    // A click on empty canvas, away from every curve and point, starts a rectangle at the mouse.
    if (!overCurveOrPoint && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !s.selecting && s.movingCurve == -1 &&
        !s.overSelectedPoint && inside) {
        s.selecting = true;
        s.rectStart = mouse;
    }

    ImGui::EndChildFrame();
    // Pops the style variable and colour pushed at the start, so the ImGui style stacks balance on
    // every frame.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    return changed;
}
