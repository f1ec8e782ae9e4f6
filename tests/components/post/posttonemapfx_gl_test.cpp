#include "components/post/posttonemapfx.h"

#include "engine/shader.h"
#include "post_gl_fixture.h"
#include "support/log_capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace GFXAPI;

namespace {

using Rgb = std::array<double, 3>;

// The shader's curves and grade, evaluated on the CPU in double precision.
double encodeDisplay(double linear)
{
    return std::pow(std::clamp(linear, 0.0, 1.0), 1.0 / 2.2);
}

double hable(double x)
{
    const double a = 0.15, b = 0.50, c = 0.10, d = 0.20, e = 0.02, f = 0.30;
    return ((x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f)) - e / f;
}

double curve(int type, double x)
{
    switch (type) {
    case 1: return encodeDisplay(std::clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0));
    case 2: return encodeDisplay(hable(2.0 * x) / hable(11.2));
    case 3: return encodeDisplay(x / (1.0 + x));
    case 4: {
        const double y = std::max(0.0, x - 0.004);
        return std::clamp((y * (6.2 * y + 0.5)) / (y * (6.2 * y + 1.7) + 0.06), 0.0, 1.0);
    }
    default: return encodeDisplay(x);
    }
}

Rgb reference(const posttonemapfx& tonemap, int type, const float* hdr)
{
    const auto terms = posttonemapfx::ComputeGradingTerms(tonemap.lift.value, tonemap.gamma.value, tonemap.gain.value);
    const double exposure = tonemap.exposure.value[0];
    Rgb display{}, graded{};
    for (size_t c = 0; c < 3; ++c) {
        display[c] = curve(type, std::max(0.0, double(hdr[c])) * exposure);
        // A channel whose terms are not numbers is left ungraded.
        const bool usable = std::isfinite(terms.lift[c]) && std::isfinite(terms.gain[c]) &&
                            !std::isnan(terms.gammaExponent[c]);
        const double power = 1.0 / std::max(double(terms.gammaExponent[c]), 1.0e-3);
        double v = usable ? terms.lift[c] + (terms.gain[c] - terms.lift[c]) *
                                                std::pow(std::clamp(display[c], 0.0, 1.0), power)
                          : display[c];
        graded[c] = (v - 0.5) * (tonemap.contrast.value[c] + tonemap.contrast.value[3]) + 0.5;
    }
    const double luma = 0.2126 * graded[0] + 0.7152 * graded[1] + 0.0722 * graded[2];
    Rgb result{};
    for (size_t c = 0; c < 3; ++c) {
        const double saturated = luma + (graded[c] - luma) * tonemap.saturation.value[0];
        result[c] = std::max(0.0, display[c] + (saturated - display[c]) * tonemap.blend.value[0]);
    }
    return result;
}

void setColor(Cvar& cvar, std::array<float, 4> rgba)
{
    std::copy(rgba.begin(), rgba.end(), cvar.value);
}

}  // namespace

TEST_F(PostEffectGL, EveryCurveMapsAKnownHdrColourAsItsReferenceDoes)
{
    Framebuffer* src = floatTarget("tonemap src", 8, 4);
    Framebuffer* dst = floatTarget("tonemap dst", 8, 4);
    // Every texel its own colour, from deep shadow to well above white.
    std::vector<float> hdr;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            hdr.insert(hdr.end(), {0.05f + 0.4f * float(x), 0.6f + 0.1f * float(y), 0.08f * float(1 + (x + y) % 3),
                                   0.25f + 0.1f * float(y)});
    fill(colourOf(src), hdr);
    // The reference starts from what the half-float texture holds.
    const std::vector<float> stored = texels(colourOf(src));

    auto* tonemap = make<posttonemapfx>("Tonemap");
    ASSERT_NE(tonemap->program, nullptr);
    ASSERT_EQ(tonemap->program->error, 0);
    tonemap->exposure.value[0] = 0.8f;
    setColor(tonemap->lift, {0.04f, 0.0f, 0.02f, 0.01f});
    setColor(tonemap->gamma, {0.05f, 0.0f, 0.0f, 0.02f});
    setColor(tonemap->gain, {0.0f, 0.1f, 0.0f, -0.05f});
    setColor(tonemap->contrast, {0.1f, 0.0f, -0.05f, 1.0f});
    tonemap->saturation.value[0] = 0.8f;
    tonemap->blend.value[0] = 0.9f;

    const char* const names[] = {"Simple", "ACES", "Uncharted", "Reinhardt", "Haarm"};
    for (int type = 0; type < 5; ++type) {
        tonemap->type.value[0] = float(type);
        apply(tonemap, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        for (size_t i = 0; i < out.size(); i += 4) {
            const Rgb expected = reference(*tonemap, type, &stored[i]);
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(out[i + c], expected[c], 2e-3) << names[type] << " texel " << i / 4 << " channel " << c;
            EXPECT_EQ(out[i + 3], stored[i + 3]) << names[type] << " texel " << i / 4;
        }
    }
}

// One program for every curve and grade: a grade that changes nothing, and a
// type outside the list (truncated into the block as it stands) that the
// shader draws as "Simple".
TEST_F(PostEffectGL, ANeutralGradeAndATypeOutsideTheListDrawAsTheReferenceDoes)
{
    Framebuffer* src = floatTarget("tonemap src", 4, 2);
    Framebuffer* dst = floatTarget("tonemap dst", 4, 2);
    std::vector<float> hdr;
    for (int i = 0; i < 4 * 2; ++i)
        hdr.insert(hdr.end(), {3.0f, 0.45f, 0.02f, 0.5f});
    fill(colourOf(src), hdr);
    const std::vector<float> stored = texels(colourOf(src));

    auto* tonemap = make<posttonemapfx>("Tonemap");
    ShaderProgram* const program = tonemap->program;
    tonemap->exposure.value[0] = 1.3f;
    tonemap->blend.value[0] = 0.3f;  // the defaults grade nothing, whatever the blend
    struct Case {
        float type;
        int32_t inBlock;
        int drawnAs;
    };
    const Case cases[] = {{0.0f, 0, 0}, {1.0f, 1, 1}, {2.5f, 2, 2}, {3.0f, 3, 3},
                          {4.9f, 4, 4}, {7.0f, 7, 0}, {-2.5f, -2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        tonemap->type.value[0] = c.type;
        EXPECT_EQ(tonemap->FillParams(4, 2).type, c.inBlock);
        apply(tonemap, src, dst);
        EXPECT_EQ(tonemap->program, program);
        const std::vector<float> out = texels(colourOf(dst));
        const Rgb expected = reference(*tonemap, c.drawnAs, stored.data());
        for (size_t channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(out[channel], expected[channel], 2e-3) << "channel " << channel;
        EXPECT_EQ(out[3], stored[3]);
    }
}

TEST_F(PostEffectGL, ParameterBlockHoldsTheGradeAsTheParametersGiveIt)
{
    auto* tonemap = make<posttonemapfx>("Tonemap");
    EXPECT_EQ(tonemap->typeId, 40);
    EXPECT_TRUE(tonemap->IsDependencyOnly());
    EXPECT_EQ(tonemap->outputs[0]->name, "post");
    EXPECT_EQ(tonemap->outputs[0]->type, PinType::PostEffect);
    EXPECT_FALSE(tonemap->type.keyframable);
    EXPECT_TRUE(tonemap->lift.keyframable);
    EXPECT_TRUE(tonemap->saturation.keyframable);

    TonemapParamsBuffer block = tonemap->FillParams(8, 4);
    EXPECT_EQ(block.width, 8.0f);
    EXPECT_EQ(block.height, 4.0f);
    EXPECT_EQ(block.inverseWidth, 0.125f);
    EXPECT_EQ(block.inverseHeight, 0.25f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(block.lift[c], 0.0f);
        EXPECT_FLOAT_EQ(block.gammaExponent[c], 1.0f);
        EXPECT_EQ(block.gain[c], 1.0f);
        EXPECT_EQ(block.contrast[c], 0.0f);
    }
    EXPECT_EQ(block.zero0, 0.0f);
    EXPECT_EQ(block.one, 1.0f);
    EXPECT_EQ(block.zero1, 0.0f);
    EXPECT_EQ(block.contrast[3], 1.0f);
    EXPECT_EQ(block.saturation, 1.0f);
    EXPECT_EQ(block.exposure, 1.0f);
    EXPECT_EQ(block.blend, 1.0f);
    EXPECT_EQ(block.type, 0);

    tonemap->type.value[0] = 4.0f;
    EXPECT_EQ(tonemap->FillParams(8, 4).type, 4);

    // No exponent exists for these grades: the block holds what the
    // arithmetic gives, and nothing is said about it.
    Framebuffer* src = floatTarget("tonemap src", 4, 2);
    Framebuffer* dst = floatTarget("tonemap dst", 4, 2);
    apply(tonemap, src, dst);  // the program's first use has its own lines
    LogCapture log;
    tonemap->gain.value[3] = -1.0f;  // gain' equals lift'
    tonemap->gamma.value[2] = -2.0f;  // blue's gamma' below 0
    block = tonemap->FillParams(8, 4);
    apply(tonemap, src, dst);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(block.lift[c], 0.0f) << c;
        EXPECT_EQ(block.gain[c], 0.0f) << c;
    }
    EXPECT_EQ(block.gammaExponent[0], 0.0f);
    EXPECT_TRUE(std::isnan(block.gammaExponent[2]));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// A grade whose terms are not numbers leaves its channel ungraded and the
// image finite; a grade whose gain' equals its lift' is a flat lift' while
// lift' is below mid-grey and gamma' above 0 (the terms are numbers there),
// else ungraded; the other channels keep their grade.
TEST_F(PostEffectGL, AChannelWithoutANumericGradeIsDrawnUngradedAndFinite)
{
    Framebuffer* src = floatTarget("tonemap src", 4, 2);
    Framebuffer* dst = floatTarget("tonemap dst", 4, 2);
    std::vector<float> hdr;
    for (int i = 0; i < 4 * 2; ++i)
        hdr.insert(hdr.end(), {0.1f + 0.3f * float(i), 0.8f, 2.5f - 0.2f * float(i), 1.0f});
    fill(colourOf(src), hdr);
    const std::vector<float> stored = texels(colourOf(src));

    auto* tonemap = make<posttonemapfx>("Tonemap");
    tonemap->saturation.value[0] = 0.7f;
    struct Case {
        const char* what;
        std::array<float, 4> lift, gamma, gain;
        std::array<bool, 3> ungraded;  // channels the reference draws without lift, gamma and gain
    };
    const Case cases[] = {
        // Red's lift' 0.6 lies between mid-grey and its gain' 1: NaN exponent.
        {"red ratio negative", {0.9f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}, {0, 0, 0, 0}, {true, false, false}},
        // Green's gamma' -0.25: NaN exponent.
        {"green gamma' below 0", {0, 0, 0, 0}, {0.0f, -1.125f, 0.0f, 0.0f}, {0, 0, 0, 0}, {false, true, false}},
        // Blue's gain' 0 equals its lift' 0: the exponent is -0, a number.
        {"blue gain' equals lift'", {0, 0, 0, 0}, {0, 0, 0, 0}, {0.5f, 0.5f, -1.0f, 0.0f}, {false, false, false}},
        // Equal at mid-grey or above: 0 / 0 and the log of -infinity, NaN.
        {"red gain' equals lift' 0.5", {0.75f, 0, 0, 0}, {0, 0, 0, 0}, {-0.75f, 0, 0, 0}, {true, false, false}},
        {"red gain' equals lift' 0.75", {1.125f, 0, 0, 0}, {0, 0, 0, 0}, {-0.375f, 0, 0, 0}, {true, false, false}},
        // Equal below mid-grey with gamma' 0: infinity over -infinity, NaN.
        {"red gain' equals lift' 0, gamma' 0", {0, 0, 0, 0}, {-0.75f, 0, 0, 0}, {-1.0f, 0.5f, 0.5f, 0},
         {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setColor(tonemap->lift, c.lift);
        setColor(tonemap->gamma, c.gamma);
        setColor(tonemap->gain, c.gain);
        const auto terms =
            posttonemapfx::ComputeGradingTerms(tonemap->lift.value, tonemap->gamma.value, tonemap->gain.value);
        for (size_t ch = 0; ch < 3; ++ch)
            ASSERT_EQ(std::isnan(terms.gammaExponent[ch]), c.ungraded[ch]) << "channel " << ch;
        fill(colourOf(dst), std::vector<float>(4 * 2 * 4, 0.0f));
        apply(tonemap, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        for (size_t i = 0; i < out.size(); i += 4) {
            const Rgb expected = reference(*tonemap, 0, &stored[i]);
            for (size_t ch = 0; ch < 3; ++ch) {
                ASSERT_TRUE(std::isfinite(out[i + ch])) << "texel " << i / 4 << " channel " << ch;
                EXPECT_NEAR(out[i + ch], expected[ch], 2e-3) << "texel " << i / 4 << " channel " << ch;
            }
        }
    }
}
