#include "components/post/postdisplacefx.h"

#include "chain_fixtures.h"
#include "post_gl_fixture.h"
#include "support/log_capture.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace GFXAPI;

namespace {

constexpr int kWidth = 8, kHeight = 4;

// Red holds the column, green the row.
std::vector<float> grid()
{
    std::vector<float> rgba;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            rgba.insert(rgba.end(), {float(x), float(y), 0.5f, 1.0f});
    }
    return rgba;
}

}  // namespace

TEST_F(PostEffectGL, DisplaceShiftsByTheOffsetWhereTheMaskAllowsAndFlipsFileImages)
{
    CameraMaker cameras;
    ChainProject chain;
    Framebuffer* src = floatTarget("displace src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("displace dst", kWidth, kHeight);
    fill(colourOf(src), grid());

    // White in the two bottom rows (GL order), black above.
    std::vector<uint32_t> maskTexels;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            maskTexels.push_back(y < 2 ? 0xffffffffu : 0xff000000u);
    }
    Texture* maskTexture = GfxTest::texels("displace mask", kWidth, kHeight, maskTexels);
    ResourceManagerStorage::AddTexture(CurrentStorage, "mask", maskTexture);

    auto* displace = make<postdisplacefx>("Displace");
    ASSERT_EQ(displace->program->error, 0);
    // A quarter of the width: two columns to the right.
    displace->offsetStrength.value[0] = 0.25f;

    struct Case {
        const char* what;
        const char* mask;
        bool fromFile;
        bool shiftedRow[kHeight];
    };
    const Case cases[] = {
        {"no mask", "", false, {true, true, true, true}},
        {"mask", "mask", false, {true, true, false, false}},
        // Rows of a file image come top first: the white rows are the top ones.
        {"mask from a file", "mask", true, {false, false, true, true}},
    };
    for (const Case& c : cases) {
        displace->mask.text = c.mask;
        maskTexture->fromFile = c.fromFile;
        apply(displace, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth - 2; ++x) {
                const size_t i = size_t((y * kWidth + x) * 4);
                EXPECT_EQ(out[i], float(c.shiftedRow[y] ? x + 2 : x)) << c.what << " at " << x << ", " << y;
                EXPECT_EQ(out[i + 1], float(y)) << c.what << " at " << x << ", " << y;
            }
        }
    }

    // The block: both vectors, the flags of file images only.
    const PostDisplaceParamsBuffer block = displace->FillParams(8, 4, maskTexture, nullptr);
    EXPECT_EQ(block.offsetStrength[0], 0.25f);
    EXPECT_EQ(block.radialStrength[0], 1.0f);
    EXPECT_EQ(block.radialStrength[1], 1.0f);
    EXPECT_EQ(block.tagMask, 1u);
    EXPECT_EQ(block.maskFromFile, 1u);
    EXPECT_EQ(block.displacementFromFile, 0u);
    maskTexture->fromFile = false;
    EXPECT_EQ(displace->FillParams(8, 4, maskTexture, maskTexture).maskFromFile, 0u);

    // A name of another kind of resource: the mask is left out, with the
    // lookup's warning on every frame.
    ResourceManagerStorage::AddImageBuffer("a picture");
    displace->mask.text = "a picture";
    LogCapture log;
    apply(displace, src, dst);
    apply(displace, src, dst);
    EXPECT_EQ(log.count("Resource <a picture> found but with different type"), 2) << log.dump();
    EXPECT_EQ(texels(colourOf(dst))[size_t((3 * kWidth) * 4)], 2.0f);
}

// The image's red and blue are its u coordinate and its green its v, so each
// channel shows where it was read: at p = 0.5 + (uv - 0.5) radial + d offset,
// red one separation further along the shift and blue one back, where d is
// the displacement image (two ramps, flipped when loaded from a file).
TEST_F(PostEffectGL, DisplaceReadsWhereTheRadialScaleTheDisplacementImageAndTheSeparationSay)
{
    CameraMaker cameras;
    ChainProject chain;
    constexpr int kW = 40, kH = 24;
    Framebuffer* src = floatTarget("displace src", kW, kH);
    Framebuffer* dst = floatTarget("displace dst", kW, kH);
    const auto centreU = [](int x) { return (double(x) + 0.5) / kW; };
    const auto centreV = [](int y) { return (double(y) + 0.5) / kH; };
    std::vector<float> picture;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            picture.insert(picture.end(), {float(centreU(x)), float(centreV(y)), float(centreU(x)), 1.0f});
    }
    fill(colourOf(src), picture);

    // The displacement image: red 0.3 + 0.4 u and green 0.8 - 0.5 v of its own coordinates.
    constexpr int kDW = 16, kDH = 8;
    Texture* displacementTexture = keep(txtCreate("displacement", TEXTURE_2D, kDW, kDH, RGBA32F));
    std::vector<float> ramps;
    for (int y = 0; y < kDH; ++y) {
        for (int x = 0; x < kDW; ++x) {
            const float u = (float(x) + 0.5f) / kDW, v = (float(y) + 0.5f) / kDH;
            ramps.insert(ramps.end(), {0.3f + 0.4f * u, 0.8f - 0.5f * v, 0.0f, 1.0f});
        }
    }
    fill(displacementTexture, ramps);
    ResourceManagerStorage::AddTexture(CurrentStorage, "displacement", displacementTexture);

    auto* displace = make<postdisplacefx>("Displace");
    displace->displacementImage.text = "displacement";
    displace->radialStrength.value[0] = 1.15f;
    displace->radialStrength.value[1] = 0.85f;
    displace->offsetStrength.value[0] = 0.05f;
    displace->offsetStrength.value[1] = -0.08f;
    displace->colorSeparation.value[0] = 3.0f;

    for (bool fromFile : {false, true}) {
        displacementTexture->fromFile = fromFile;
        apply(displace, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        int checked = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const double u = centreU(x), v = centreV(y);
                // The displacement image's ramps, clamped at its outer texel centres.
                const double du = std::clamp(u, 0.5 / kDW, 1.0 - 0.5 / kDW);
                const double dv = std::clamp(fromFile ? 1.0 - v : v, 0.5 / kDH, 1.0 - 0.5 / kDH);
                const double px = 0.5 + (u - 0.5) * 1.15 + (0.3 + 0.4 * du) * 0.05;
                const double py = 0.5 + (v - 0.5) * 0.85 + (0.8 - 0.5 * dv) * -0.08;
                const double sx = px - u, sy = py - v;
                const double pixels = std::hypot(sx * kW, sy * kH);
                const double amount = 3.0 * std::min(1.0, std::hypot(sx, sy) * 10.0);
                const double sepX = pixels > 0.0 ? sx * kW / pixels * amount / kW : 0.0;
                const double sepY = pixels > 0.0 ? sy * kH / pixels * amount / kH : 0.0;
                // Only reads inside the outer texel centres follow the ramps.
                const auto inside = [&](double a, double b) {
                    return a >= 0.5 / kW && a <= 1.0 - 0.5 / kW && b >= 0.5 / kH && b <= 1.0 - 0.5 / kH;
                };
                if (!inside(px, py) || !inside(px + sepX, py + sepY) || !inside(px - sepX, py - sepY))
                    continue;
                ++checked;
                const size_t i = size_t((y * kW + x) * 4);
                EXPECT_NEAR(out[i], px + sepX, 1.5e-3) << "red at " << x << ", " << y << " file " << fromFile;
                EXPECT_NEAR(out[i + 1], py, 1.5e-3) << "green at " << x << ", " << y << " file " << fromFile;
                EXPECT_NEAR(out[i + 2], px - sepX, 1.5e-3) << "blue at " << x << ", " << y << " file " << fromFile;
            }
        }
        EXPECT_GT(checked, kW * kH / 2);
    }
}
