#pragma once
// Colour gradients baked into "ColorGradientTexture" (128 x 256 RGBA16F): row
// i holds gradient i sampled at j / 127, j = 0..127; each gradient learns its
// row. Shaders sample it through "s_Gradients". Main thread only.

#include <array>
#include <vector>

struct ColorGradient;
struct GradientEntry;

namespace GFXAPI {
struct Texture;
}

constexpr int kGradientTextureWidth = 128;
constexpr int kGradientTextureRows = 256;

class GradientEvaluator {
public:
    virtual ~GradientEvaluator() = default;
    // RGBA of the gradient at x.
    virtual std::array<float, 4> evaluate(const ColorGradient& gradient, float x) const = 0;
};

// A centripetal Catmull-Rom spline through the marks in CIE L*a*b*; the
// alpha is the first mark's everywhere. x is clamped to 0..1.
class GradientCieLABCurveEvaluator : public GradientEvaluator {
public:
    std::array<float, 4> evaluate(const ColorGradient& gradient, float x) const override;
};

// One piece of that spline: the RGB colour at x between the marks p1 and p2
// (p1 below x, p2 at or above it), with p0 and p3 the marks beyond them. Where
// two of the four share a position the knot interval would be zero; the piece
// is then linear in RGB. The editor's preview evaluates through this too.
std::array<float, 3> gradientLabSplinePiece(const GradientEntry& p0, const GradientEntry& p1, const GradientEntry& p2,
                                            const GradientEntry& p3, float x);

// Null until the first gradientTextureUpdate.
GFXAPI::Texture* gradientTextureGet();
// Bakes gradient i into row i (all rows cleared first) and uploads the whole
// image; makes the texture on first use. Gradients past the last row share
// it, with a warning.
void gradientTextureUpdate(const std::vector<ColorGradient*>& gradients);
