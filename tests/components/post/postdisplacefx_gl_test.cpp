#include "components/post/postdisplacefx.h"

#include "chain_fixtures.h"
#include "post_gl_fixture.h"
#include "support/log_capture.h"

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

    // A name of another kind of resource: the mask is left out, with one warning.
    ResourceManagerStorage::AddImageBuffer("a picture");
    displace->mask.text = "a picture";
    LogCapture log;
    apply(displace, src, dst);
    apply(displace, src, dst);
    EXPECT_EQ(log.count("Resource <a picture> found but with different type"), 1) << log.dump();
    EXPECT_EQ(texels(colourOf(dst))[size_t((3 * kWidth) * 4)], 2.0f);
}
