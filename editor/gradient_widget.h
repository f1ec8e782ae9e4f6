#pragma once
// The gradient editor: an editor-side working copy of a colour gradient
// (marks, a 256-entry colour cache and an evaluator), its preview bar, its
// mark handles and the widget that adds, selects, drags, removes and
// recolours marks.

#include <imgui.h>

#include <memory>
#include <vector>

// Colour components and position in 0..1; marks the editor makes get alpha 0.
struct GradientMark {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
    float position = 0.0f;
};

struct ImGradient {
    class ImGradientEvaluator {
    public:
        virtual ~ImGradientEvaluator() = default;
        virtual ImVec4 EvaluateGradient(float x, const ImGradient& gradient) const = 0;
    };

    ImGradient();
    ImGradient(const ImGradient&) = delete;
    ImGradient& operator=(const ImGradient&) = delete;

    // Sorted by position after every refresh. Marks are handed out by address
    // (selected, dragged), so each lives on its own.
    std::vector<std::unique_ptr<GradientMark>> marks;
    ImVec4 cache[256];  // entry i: the colour at i / 255 (alpha unused)
    const ImGradientEvaluator* evaluator;  // one of the process-wide instances
};

// Linear in RGB between the neighbouring marks.
class ImGradientDefaultEvaluator : public ImGradient::ImGradientEvaluator {
public:
    ImVec4 EvaluateGradient(float x, const ImGradient& gradient) const override;
    static const ImGradientDefaultEvaluator instance;
};

// The centripetal Catmull-Rom spline in CIE L*a*b* that the gradient texture
// bakes, so that the preview shows what the shaders get.
class ImGradientCieLABCurveEvaluator : public ImGradient::ImGradientEvaluator {
public:
    ImVec4 EvaluateGradient(float x, const ImGradient& gradient) const override;
    static const ImGradientCieLABCurveEvaluator instance;
};

// Sorts the marks and fills the cache.
void GradientWidgetRefresh(ImGradient* gradient);
void GradientClearMarks(ImGradient* gradient);
// A new mark, appended; call GradientWidgetRefresh after.
GradientMark* GradientAddMark(ImGradient* gradient, float r, float g, float b, float position);

void DrawGradientBar(const ImGradient* gradient, ImVec2 position, float width, float height);
void DrawGradientMarks(ImGradient* gradient, ImVec2 barPosition, float width, float height);
// True when a mark was moved, removed or recoloured in this frame.
bool GradientEditorWidget(ImGradient* gradient);

// ---- Process-wide widget state ----
// The selected mark belongs to one gradient: another gradient's editor never
// edits it and selects a mark of its own instead.
struct GradientWidgetState {
    const ImGradient* owner = nullptr;
    GradientMark* selected = nullptr;
    GradientMark* dragged = nullptr;
};
GradientWidgetState& gradientWidgetState();
// A working copy about to be destroyed: its marks leave the widget state.
void GradientWidgetForget(const ImGradient* gradient);
