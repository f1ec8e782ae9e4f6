#pragma once
// Curve parameters in the editor: an abstract curve model (one or more
// curves of (x, y) points with a value range), its adapter over one CvarCurve,
// and the canvas that draws the model by sampling its evaluation and lets the
// user zoom and pan vertically, select, drag and add points.

#include "graph/cvar.h"

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <utility>

// The interpolation codes of CvarCurve with the names the inspector lists.
enum class CurveInterpolation : int32_t {
    Discrete = CurveDiscrete,
    Linear = CurveLinear,
    Cubic = CurveCubic,
    PredefinedLinear = CurvePredefinedLinear01,
    PredefinedQuadratic = CurvePredefinedQuadratic01,
    PredefinedSmoothstep = CurvePredefinedSmoothstep01,
};
constexpr int32_t kCurveInterpolationCount = 6;
extern const char* const kCurveInterpolationNames[kCurveInterpolationCount];

using CurvePoint = std::pair<float, float>;

namespace ImCurveEdit {

// What the canvas knows of the curves it shows; it talks to them only
// through these operations.
struct Delegate {
    bool focused = false;

    virtual size_t CurveCount() = 0;
    virtual bool CurveShown(size_t curveIndex) = 0;
    virtual int32_t CurveInterpolationType(size_t curveIndex) = 0;
    virtual ImVec2& ValueRangeMin() = 0;
    virtual ImVec2& ValueRangeMax() = 0;
    virtual size_t CurvePointCount(size_t curveIndex) = 0;
    virtual ImU32 CurveColor(size_t curveIndex) = 0;
    virtual const CurvePoint* CurvePoints(size_t curveIndex) = 0;
    // Answers the point's index after the points were re-sorted.
    virtual int32_t MoveCurvePoint(size_t curveIndex, int32_t pointIndex, ImVec2 value) = 0;
    virtual void AddCurvePoint(size_t curveIndex, ImVec2 value) = 0;
    virtual ImU32 BackgroundColor() = 0;
    virtual void PointEditBegin(int32_t index) = 0;
    virtual void PointEditEnd() = 0;
    virtual float EvaluateCurve(size_t curveIndex, float x) = 0;

    virtual ~Delegate() = default;
};

}  // namespace ImCurveEdit

// One CvarCurve as the canvas's model. Predefined curves (codes 3 to 5) show
// the fixed points (0, 0) and (1, 1), which cannot be moved, and take no new
// points. Made on the stack for each draw.
class CurveEdit : public ImCurveEdit::Delegate {
public:
    explicit CurveEdit(CvarCurve* curve);

    size_t CurveCount() override { return 1; }
    bool CurveShown(size_t) override { return true; }
    int32_t CurveInterpolationType(size_t) override { return m_curve->interpolation; }
    ImVec2& ValueRangeMin() override { return m_rangeMin; }
    ImVec2& ValueRangeMax() override { return m_rangeMax; }
    size_t CurvePointCount(size_t) override;
    ImU32 CurveColor(size_t curveIndex) override;
    const CurvePoint* CurvePoints(size_t) override { return m_points; }
    // Clamped to [0, 1] on both axes.
    int32_t MoveCurvePoint(size_t curveIndex, int32_t pointIndex, ImVec2 value) override;
    // Not clamped.
    void AddCurvePoint(size_t curveIndex, ImVec2 value) override;
    ImU32 BackgroundColor() override { return 0; }
    void PointEditBegin(int32_t) override {}
    void PointEditEnd() override {}
    // 0 for a curve of codes 0 to 2 without points.
    float EvaluateCurve(size_t curveIndex, float x) override;

private:
    bool predefined() const;
    void pointAtCurrentPoints();

    CvarCurve* m_curve;
    CvarCurve m_fixed;  // the predefined curves' two points
    const CurvePoint* m_points = nullptr;
    ImVec2 m_rangeMin{0.0f, 0.0f};
    ImVec2 m_rangeMax{1.0f, 1.0f};
};

// Draws the canvas of the given size and handles its gestures; true when
// points were moved or added in this frame. The interaction state (selection,
// drags, rectangle) belongs to the canvas, keyed by its ImGui id made from
// the current ID stack, so canvases under different IDs never share it.
bool EditCurveWidget(ImCurveEdit::Delegate& delegate, const ImVec2& size);

// Forgets every canvas's interaction state (a new ImGui context reuses ids).
void EditCurveWidgetResetState();
