#pragma once
// Colour gradients baked into "ColorGradientTexture" (128 x 256 RGBA16F): row
// i holds gradient i sampled at j / 127, j = 0..127; each gradient learns its
// row. Shaders sample it through "s_Gradients". Main thread only.

#include <array>
#include <vector>

struct ColorGradient;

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

// Null until the first gradientTextureUpdate.
GFXAPI::Texture* gradientTextureGet();
// Bakes gradient i into row i (all rows cleared first) and uploads the whole
// image; makes the texture on first use. Gradients past the last row share
// it, with a warning.
void gradientTextureUpdate(const std::vector<ColorGradient*>& gradients);
