/*
 * Bakes colour gradients into a GPU texture of 256 rows, 128 RGBA half-float texels each, and
 * reads the texture back to check which row each gradient got and what it holds.
 * gradientTextureUpdate assigns each gradient's textureRow and uploads the rows, and gpuTexels
 * reads the whole texture back for comparison with floatToHalf values.
 */
#include "scene/gradient_texture.h"

#include "engine/api/half_float.h"
#include "engine/api/texture.h"
#include "graph/resource_storage.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <memory>

using namespace gl;

namespace {

class GradientTextureGLTest : public GLTest {
protected:
    static std::vector<uint16_t> gpuTexels();
};

std::vector<uint16_t> GradientTextureGLTest::gpuTexels()
{
    // Asks for RGBA half floats, so each texel comes back as four 16-bit values.
    const auto bytes = readTexture(gradientTextureGet()->glName, 0, 0, 1, GL_RGBA, GL_HALF_FLOAT, 8);
    // Each half float takes two bytes, so the count is half the byte count; memcpy copies the
    // bytes without reinterpreting the buffer.
    std::vector<uint16_t> halves(bytes.size() / 2);
    std::memcpy(halves.data(), bytes.data(), bytes.size());
    return halves;
}

}  // namespace

TEST_F(GradientTextureGLTest, GradientsAreBakedOnePerRow)
{
    auto single = std::make_unique<ColorGradient>();
    single->entries = {{0.25f, 0.5f, 1.0f, 0.75f, 0.4f}};
    auto ramp = std::make_unique<ColorGradient>();
    ramp->entries = {{0, 0, 0, 1, 0.0f}, {1, 1, 1, 0.5f, 1.0f}};
    gradientTextureUpdate({single.get(), ramp.get()});
    EXPECT_EQ(single->textureRow, 0);
    EXPECT_EQ(ramp->textureRow, 1);
    const std::vector<uint16_t> texels = gpuTexels();
    // 128 texels per row times 256 rows times 4 channels.
    ASSERT_EQ(texels.size(), 128u * 256u * 4u);
    const uint16_t colour[4] = {floatToHalf(0.25f), floatToHalf(0.5f), floatToHalf(1.0f), floatToHalf(0.75f)};
    // A single mark gives the same colour along all 128 texels of row 0.
    for (int j = 0; j < 128; ++j)
        ASSERT_EQ(std::memcmp(&texels[size_t(j) * 4], colour, 8), 0) << j;
    // Row 1 starts at texel 128; its last texel, 127, carries the ramp's end value of 1.0 in
    // green.
    EXPECT_EQ(texels[(128 + 127) * 4 + 1], floatToHalf(1.0f));
    EXPECT_EQ(texels[(128 + 64) * 4 + 3], floatToHalf(1.0f));  // the first mark's alpha

    // No gradients: every row is zero again.
    gradientTextureUpdate({});
    for (uint16_t texel : gpuTexels())
        ASSERT_EQ(texel, 0u);
}

TEST_F(GradientTextureGLTest, MoreGradientsThanRowsShareTheLastRow)
{
    std::vector<std::unique_ptr<ColorGradient>> owned;
    std::vector<ColorGradient*> gradients;
    // 300 gradients for 256 rows: the first 256 get rows 0 to 255, and numbers 256 to 299 all get
    // row 255, with a single log line naming both counts.
    for (int i = 0; i < 300; ++i) {
        owned.push_back(std::make_unique<ColorGradient>());
        owned.back()->entries = {{float(i) / 300.0f, 0, 0, 1, 0.5f}};
        gradients.push_back(owned.back().get());
    }
    LogCapture log;
    gradientTextureUpdate(gradients);
    EXPECT_EQ(log.count("300 gradients for 256 texture rows; the ones past the last row share it"), 1) << log.dump();
    EXPECT_EQ(gradients[255]->textureRow, 255);
    EXPECT_EQ(gradients[299]->textureRow, 255);
    EXPECT_EQ(gradients[10]->textureRow, 10);
}
