/*
 * Checks how curves are baked into the shared curve texture on a live GL context. Each
 * curveTextureUpdate call takes the row given by the global curveTextureNextRow, writes the
 * sampled curve there and returns that row. Past the last row, further curves reuse it and one
 * warning is logged per frame. gpuRow reads the texture back and decodes one row of half floats.
 * Tests reset the counter themselves, as a new frame would, and the overflow test resets it again
 * at the end so later tests start at row 0.
 */
#include "scene/curve_texture.h"

#include "engine/api/texture.h"
#include "graph/cvar.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"
#include "scene_fixtures.h"

#include <glbinding/gl/gl.h>

#include <cmath>
#include <cstring>

using namespace gl;

namespace {

class CurveTextureGLTest : public GLTest {
protected:
    // Row `row` as the GPU holds it.
    static std::vector<float> gpuRow(int row);
};

std::vector<float> CurveTextureGLTest::gpuRow(int row)
{
    // The texture comes back as 2-byte red values, so texel j of row r starts at byte (r * width +
    // j) * 2.
    const auto bytes = readTexture(curveTextureGet()->glName, 0, 0, 1, GL_RED, GL_HALF_FLOAT, 2);
    std::vector<float> values(kCurveTextureWidth);
    for (int j = 0; j < kCurveTextureWidth; ++j) {
        uint16_t bits;
        std::memcpy(&bits, &bytes[(size_t(row) * kCurveTextureWidth + size_t(j)) * 2], 2);
        values[size_t(j)] = halfToFloat(bits);
    }
    return values;
}

}  // namespace

TEST_F(CurveTextureGLTest, CurvesTakeRowsOfTheCurveTexture)
{
    // The counter is global, so it is reset to make row numbers independent of earlier tests.
    curveTextureNextRow = 0;
    CvarCurve linear = makeCurve(CurveLinear, {{0, 0}, {1, 1}});
    CvarCurve steps = makeCurve(CurveDiscrete, {{0, 0}, {0.5f, 1}, {1, 0}});
    CvarCurve flat = makeCurve(CurvePredefinedLinear01, {{0, 3}});
    EXPECT_EQ(GFXAPI::curveTextureUpdate(linear), 0);
    EXPECT_EQ(GFXAPI::curveTextureUpdate(steps), 1);
    EXPECT_EQ(GFXAPI::curveTextureUpdate(flat), 2);
    EXPECT_EQ(linear.textureRow, 0);
    EXPECT_EQ(flat.textureRow, 2);

    const std::vector<float> row0 = gpuRow(0), row1 = gpuRow(1), row2 = gpuRow(2);
    for (int j = 0; j < kCurveTextureWidth; ++j) {
        // Column j samples x = j / 127, so the linear 0..1 curve reads back j / 127 within
        // half-float precision.
        EXPECT_NEAR(row0[size_t(j)], float(j) / 127.0f, 0.0005f) << j;
        // The step holds 0 through x = 0.5 and 1 after it, so column 63 (x ≈ 0.496) reads 0 and
        // column 64 (x ≈ 0.504) reads 1.
        EXPECT_EQ(row1[size_t(j)], float(j) / 127.0f <= 0.5f ? 0.0f : 1.0f) << j;
        // The largest key x is 0: every column samples x = 0.
        EXPECT_EQ(row2[size_t(j)], 0.0f) << j;
    }
    // A curve without keys bakes zeros.
    CvarCurve empty = makeCurve(CurveCubic, {});
    EXPECT_EQ(GFXAPI::curveTextureUpdate(empty), 3);
    EXPECT_EQ(gpuRow(3), std::vector<float>(kCurveTextureWidth, 0.0f));
    // The same predefined ramp with its keys reaching x = 1 spans 0..1, its
    // keys' values ignored.
    CvarCurve ramp = makeCurve(CurvePredefinedLinear01, {{0, 3}, {1, 5}});
    EXPECT_EQ(GFXAPI::curveTextureUpdate(ramp), 4);
    const std::vector<float> row4 = gpuRow(4);
    for (int j = 0; j < kCurveTextureWidth; ++j)
        EXPECT_NEAR(row4[size_t(j)], float(j) / 127.0f, 0.0005f) << j;

    // The next frame's evaluation starts at row 0 again.
    curveTextureNextRow = 0;
    // Resetting the counter makes the steps curve overwrite the row the linear curve used.
    EXPECT_EQ(GFXAPI::curveTextureUpdate(steps), 0);
    EXPECT_EQ(gpuRow(0)[32], 0.0f);  // the linear curve had 0.252 there
}

TEST_F(CurveTextureGLTest, MoreCurvesThanRowsShareTheLastRow)
{
    curveTextureNextRow = 0;
    CvarCurve linear = makeCurve(CurveLinear, {{0, 0}, {1, 2}});
    LogCapture log;
    // From i = 256 on, every call returns the last row, kCurveTextureRows - 1.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(GFXAPI::curveTextureUpdate(linear), std::min(i, kCurveTextureRows - 1)) << i;
    EXPECT_EQ(log.count("More than 256 curves this frame; the ones past the last row share it"), 1) << log.dump();
    curveTextureNextRow = 0;
    for (int i = 0; i < 257; ++i)
        GFXAPI::curveTextureUpdate(linear);
    // The count matches the first message too, so 2 means a single new warning after the reset.
    EXPECT_EQ(log.count("More than 256 curves this frame"), 2) << log.dump();
    curveTextureNextRow = 0;
}
