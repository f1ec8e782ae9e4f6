/*
 * Runs the deferred renderer's three depth passes on a real GL context: the half-resolution depth
 * downsample, the copy of ray-traced material flags into stencil, and depth linearization. Each
 * test fills rectangles of the G-buffer's full-size depth and material tags through
 * glClearTexSubImage, runs one pass, and reads texels back with depthAt, stencilAt or readRegion.
 * The fixture opens deferred rendering on the set's shadow destination before each test and pops
 * it afterwards, and every pass must leave that destination current.
 */
#include "renderer/depth_passes.h"

#include "deferred_fixture.h"
#include "engine/api/texture_clear.h"
#include "renderer/material_table.h"
#include "engine/shader.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

using namespace gl;

namespace {

// Depth (and stencil 0) over a rectangle of a depth-stencil texture.
void fillDepth(const GFXAPI::Texture* texture, int x, int y, int width, int height, float depth)
{
    // Matches GL_FLOAT_32_UNSIGNED_INT_24_8_REV: a 32-bit float depth followed by a word whose low
    // 8 bits are the stencil, so 0u clears it.
    struct {
        float depth;
        uint32_t stencil;
    } value{depth, 0u};
    glClearTexSubImage(texture->glName, 0, x, y, 0, width, height, 1, GL_DEPTH_STENCIL,
                       GL_FLOAT_32_UNSIGNED_INT_24_8_REV, &value);
}

class DepthPassesTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        // Deferred rendering must be open before any pass runs; ASSERT ends the test early if it
        // cannot be.
        ASSERT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
    }
    void TearDown() override
    {
        // Pops back to what was bound before SetUp's deferredRenderBegin, ahead of the base
        // fixture's teardown.
        GFXAPI::fbPop();
        DeferredTest::TearDown();
    }
};

}  // namespace

TEST_F(DepthPassesTest, DownsampleKeepsTheNearestDepthAndLeavesEmptyTexelsCleared)
{
    GBufferSet& s = *set();
    const uint32_t p = s.parity;
    fillDepth(s.depth[p], 100, 50, 100, 50, 0.5f);
    fillDepth(s.depth[p], 101, 51, 1, 1, 0.25f);
    // Presetting the half target to 0.0 shows that the 1.0 read from empty texels comes from the
    // pass itself.
    GFXAPI::txtClearDepthStencil(s.depthHalf[p], 0.0f);

    deferredDownsampleDepth();
    EXPECT_EQ(GFXAPI::fbCurrent, s.deferredDeepShadow);
    // Half texel (50, 25) covers full texels 100-101 by 50-51, which include the single 0.25
    // texel, so the nearer 0.25 wins over 0.5.
    EXPECT_EQ(depthAt(s.depthHalf[p], 50, 25), 0.25f);
    EXPECT_EQ(depthAt(s.depthHalf[p], 60, 30), 0.5f);
    EXPECT_EQ(depthAt(s.depthHalf[p], 99, 49), 0.5f);
    // (49, 24) covers full texels 98-99 by 48-49 and (100, 50) covers 200-201 by 100-101, both
    // outside the filled rectangle; (959, 539) is the last texel of the 960 by 540 half target.
    EXPECT_EQ(depthAt(s.depthHalf[p], 49, 24), 1.0f);
    EXPECT_EQ(depthAt(s.depthHalf[p], 100, 50), 1.0f);
    EXPECT_EQ(depthAt(s.depthHalf[p], 959, 539), 1.0f);
}

TEST_F(DepthPassesTest, StencilMarksRayTracedSurfacesInBothDepthTargets)
{
    GBufferSet& s = *set();
    const uint32_t p = s.parity;
    materialTableReset();
    MaterialRecord traced;
    traced.raytrace = 1;
    // Material indices sit in the second channel of the tags texture, so these two texel values
    // point at the traced and the plain record.
    const int32_t tracedIndex = materialTableAppend(traced);
    const int32_t plainIndex = materialTableAppend(MaterialRecord{});
    materialTableUpload();

    const uint16_t tracedTexel[4] = {0, uint16_t(tracedIndex), 0, 0};
    const uint16_t plainTexel[4] = {0, uint16_t(plainIndex), 0, 0};
    glClearTexSubImage(s.materialTags->glName, 0, 200, 100, 0, 40, 20, 1, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, tracedTexel);
    glClearTexSubImage(s.materialTags->glName, 0, 400, 100, 0, 40, 20, 1, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, plainTexel);
    fillDepth(s.depth[p], 200, 100, 40, 20, 0.75f);
    // The half depth is set to 1.0 so the check below shows the pass leaves it alone.
    GFXAPI::txtClearDepthStencil(s.depthHalf[p], 1.0f);

    CopyRTMaterialPropertyToStencil();
    EXPECT_EQ(GFXAPI::fbCurrent, s.deferredDeepShadow);
    // The traced rectangle spans x 200-239 and y 100-119: (239, 119) is its last texel inside and
    // (240, 110) the first outside.
    EXPECT_EQ(stencilAt(s.depth[p], 210, 110), 1u);
    EXPECT_EQ(stencilAt(s.depth[p], 239, 119), 1u);
    EXPECT_EQ(stencilAt(s.depth[p], 240, 110), 0u);
    EXPECT_EQ(stencilAt(s.depth[p], 410, 110), 0u);
    EXPECT_EQ(stencilAt(s.depth[p], 5, 5), 0u);
    // The depth under the traced rectangle keeps its 0.75, so the pass writes stencil only.
    EXPECT_EQ(depthAt(s.depth[p], 210, 110), 0.75f);
    // Half texel (105, 55) lies over full texels 210-211 by 110-111 in the traced rectangle; (205,
    // 55) lies over 410-411 in the plain one.
    EXPECT_EQ(stencilAt(s.depthHalf[p], 105, 55), 1u);
    EXPECT_EQ(stencilAt(s.depthHalf[p], 205, 55), 0u);
    EXPECT_EQ(depthAt(s.depthHalf[p], 105, 55), 1.0f);
}

TEST_F(DepthPassesTest, LinearDepthIsTheDistanceAlongTheViewAxis)
{
    GBufferSet& s = *set();
    const uint32_t p = s.parity;
    Camera camera = frontCamera();
    // Stored depth of a point 10 units in front of the camera.
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    // The expression gives -1 at distance n and 1 at distance f, the mapping the pass must invert
    // to recover 10.
    const float stored = ((f + n) - 2.0f * f * n / 10.0f) / (f - n);
    fillDepth(s.depth[p], 0, 0, 16, 16, stored);

    deferredLinearizeDepth(camera);
    const GFXAPI::Texture* linear = deferredTargets().linearDepthTexture;
    EXPECT_NEAR(readRegion<float>(linear, 3, 3, 1, 1, GL_RED, GL_FLOAT, 1)[0], 10.0f, 1e-3f);
    // Texels outside the filled 16 by 16 corner keep the cleared depth and come back as exactly
    // the far distance.
    EXPECT_EQ(readRegion<float>(linear, 100, 100, 1, 1, GL_RED, GL_FLOAT, 1)[0], f);
}

// Without its program a pass still runs its steps and draws with program 0
// (which draws nothing here); a program whose build failed is refused by the
// full-screen draw. Neither says anything (the shader system reported the
// build). The downsample's clear comes before its draw, so its target reads
// 1.0 either way.
TEST_F(DepthPassesTest, AMissingOrFailedProgramDrawsNothingAndSaysNothing)
{
    GBufferSet& s = *set();
    const uint32_t p = s.parity;
    struct Case {
        ShaderProgram** program;
        void (*pass)();
        float halfDepthAfter;
        const char* what;
    };
    // Each case names where its program pointer lives, how to run its pass and the half depth it
    // must leave; only the downsample writes that target itself.
    const Case cases[] = {
        {&deferredPrograms.downsample, [] { deferredDownsampleDepth(); }, 1.0f, "downsample"},
        {&deferredPrograms.stencilCopy, [] { CopyRTMaterialPropertyToStencil(); }, 0.5f, "stencil copy"},
        {&deferredPrograms.linearize, [] { deferredLinearizeDepth(frontCamera()); }, 0.5f, "linearize"},
    };
    // Every texel of the current depth would pass the stencil copy and the
    // linearize pass if either drew.
    materialTableReset();
    MaterialRecord traced;
    traced.raytrace = 1;
    const uint16_t tracedTexel[4] = {0, uint16_t(materialTableAppend(traced)), 0, 0};
    materialTableUpload();
    // Every tag texel points at the traced record and all depth is 0.75, so a pass that drew would
    // change every texel sampled below.
    glClearTexImage(s.materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, tracedTexel);
    fillDepth(s.depth[p], 0, 0, 1920, 1080, 0.75f);
    for (const Case& c : cases) {
        for (bool missing : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (missing ? ", missing" : ", failed"));
            // Refilled each round so a change from the previous round cannot hide or fake one from
            // this round.
            fillDepth(s.depthHalf[p], 0, 0, 960, 540, 0.5f);
            GFXAPI::txtClearColorMipF(deferredTargets().linearDepthTexture, GFXAPI::clearColorMake(3.0f, 0, 0, 0));
            // The program is saved and put back right after the pass, so later cases and the
            // closing draws run with the working one.
            ShaderProgram* const program = *c.program;
            if (missing)
                *c.program = nullptr;
            else
                program->error = 1;
            // Created just before the pass so only what the pass logs is captured.
            LogCapture log;
            c.pass();
            *c.program = program;
            program->error = 0;
            EXPECT_TRUE(log.lines().empty()) << log.dump();
            EXPECT_EQ(depthAt(s.depthHalf[p], 10, 10), c.halfDepthAfter);
            EXPECT_EQ(stencilAt(s.depthHalf[p], 10, 10), 0u);
            EXPECT_EQ(stencilAt(s.depth[p], 10, 10), 0u);
            // The linear target still holds its 3.0 fill, so linearize drew nothing.
            EXPECT_EQ(readRegion<float>(deferredTargets().linearDepthTexture, 5, 5, 1, 1, GL_RED, GL_FLOAT, 1)[0], 3.0f);
            EXPECT_EQ(GFXAPI::fbCurrent, s.deferredDeepShadow);
        }
    }
    // With their programs back the same passes draw.
    deferredDownsampleDepth();
    CopyRTMaterialPropertyToStencil();
    deferredLinearizeDepth(frontCamera());
    // With the programs back, the half depth takes the uniform 0.75, the traced stencil is set and
    // the linear target is overwritten.
    EXPECT_EQ(depthAt(s.depthHalf[p], 10, 10), 0.75f);
    EXPECT_EQ(stencilAt(s.depth[p], 10, 10), 1u);
    EXPECT_NE(readRegion<float>(deferredTargets().linearDepthTexture, 5, 5, 1, 1, GL_RED, GL_FLOAT, 1)[0], 3.0f);
}
