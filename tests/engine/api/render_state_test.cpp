#include "engine/api/render_state.h"

#include "gfx_fixture.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

using namespace gl;
using namespace GFXAPI;

namespace {

class RenderStateTest : public GfxTest {
protected:
    static GLint integer(GLenum name)
    {
        GLint value = 0;
        glGetIntegerv(name, &value);
        return value;
    }
    static GLenum enumeration(GLenum name) { return GLenum(integer(name)); }
    static bool enabled(GLenum capability) { return glIsEnabled(capability) == GL_TRUE; }
    static bool depthMask()
    {
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        return mask == GL_TRUE;
    }
};

RenderState with(void (*change)(RenderState&))
{
    RenderState state;
    change(state);
    return state;
}

}  // namespace

TEST_F(RenderStateTest, CodeTablesReachTheGL)
{
    struct Case {
        const char* name;
        RenderState state;
        void (*check)();
    };
    const Case cases[] = {
        {"cull front", with([](RenderState& s) { s.cullMode = 0; }),
         [] {
             EXPECT_TRUE(enabled(GL_CULL_FACE));
             EXPECT_EQ(enumeration(GL_CULL_FACE_MODE), GL_FRONT);
         }},
        {"cull back", with([](RenderState& s) { s.cullMode = 1; }),
         [] {
             EXPECT_TRUE(enabled(GL_CULL_FACE));
             EXPECT_EQ(enumeration(GL_CULL_FACE_MODE), GL_BACK);
         }},
        {"no culling", with([](RenderState& s) { s.cullMode = 2; }), [] { EXPECT_FALSE(enabled(GL_CULL_FACE)); }},
        {"depth greater", with([](RenderState& s) { s.depthFunc = 2; }),
         [] {
             EXPECT_TRUE(enabled(GL_DEPTH_TEST));
             EXPECT_EQ(enumeration(GL_DEPTH_FUNC), GL_GREATER);
         }},
        {"depth 0 always", with([](RenderState& s) { s.depthFunc = 0; }),
         [] { EXPECT_EQ(enumeration(GL_DEPTH_FUNC), GL_ALWAYS); }},
        {"depth equal", with([](RenderState& s) { s.depthFunc = 6; }),
         [] { EXPECT_EQ(enumeration(GL_DEPTH_FUNC), GL_EQUAL); }},
        {"blend subtract", with([](RenderState& s) { s.blendEquation = 2; s.blendSrc = 2; s.blendDst = 3; }),
         [] {
             EXPECT_TRUE(enabled(GL_BLEND));
             EXPECT_EQ(enumeration(GL_BLEND_EQUATION_RGB), GL_FUNC_SUBTRACT);
             EXPECT_EQ(enumeration(GL_BLEND_EQUATION_ALPHA), GL_FUNC_SUBTRACT);
             EXPECT_EQ(enumeration(GL_BLEND_SRC_RGB), GL_SRC_COLOR);
             EXPECT_EQ(enumeration(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_COLOR);
             EXPECT_EQ(enumeration(GL_BLEND_SRC_ALPHA), GL_ONE);
             EXPECT_EQ(enumeration(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA);
         }},
        {"blend max, unknown factors are ONE", with([](RenderState& s) { s.blendEquation = 5; s.blendSrc = 0; s.blendDst = 9; }),
         [] {
             EXPECT_EQ(enumeration(GL_BLEND_EQUATION_RGB), GL_MAX);
             EXPECT_EQ(enumeration(GL_BLEND_SRC_RGB), GL_ZERO);
             EXPECT_EQ(enumeration(GL_BLEND_DST_RGB), GL_ONE);
         }},
        {"stencil", with([](RenderState& s) {
             s.stencilTest = 1; s.stencilWrite = 1; s.stencilFail = 2; s.stencilDepthFail = 6; s.stencilPass = 7;
             s.stencilFunc = 4; s.stencilRef = 3; s.stencilReadMask = 0x0F;
         }),
         [] {
             EXPECT_TRUE(enabled(GL_STENCIL_TEST));
             EXPECT_EQ(enumeration(GL_STENCIL_FAIL), GL_REPLACE);
             EXPECT_EQ(enumeration(GL_STENCIL_PASS_DEPTH_FAIL), GL_INCR_WRAP);
             EXPECT_EQ(enumeration(GL_STENCIL_PASS_DEPTH_PASS), GL_DECR_WRAP);
             EXPECT_EQ(enumeration(GL_STENCIL_FUNC), GL_GEQUAL);
             EXPECT_EQ(integer(GL_STENCIL_REF), 3);
             EXPECT_EQ(integer(GL_STENCIL_VALUE_MASK), 0x0F);
             EXPECT_EQ(integer(GL_STENCIL_WRITEMASK) & 0xFF, 0xFF);
         }},
        {"stencil off", with([](RenderState& s) { s.stencilTest = 0; s.stencilWrite = 0; }),
         [] {
             EXPECT_FALSE(enabled(GL_STENCIL_TEST));
             EXPECT_EQ(integer(GL_STENCIL_WRITEMASK), 0);
         }},
        {"clip minus one to one", with([](RenderState& s) { s.clipDepthMode = 1; }),
         [] {
             EXPECT_EQ(enumeration(GL_CLIP_DEPTH_MODE), GL_NEGATIVE_ONE_TO_ONE);
             EXPECT_EQ(enumeration(GL_CLIP_ORIGIN), GL_LOWER_LEFT);
         }},
        {"default", RenderState{},
         [] {
             EXPECT_TRUE(enabled(GL_CULL_FACE));
             EXPECT_EQ(enumeration(GL_CULL_FACE_MODE), GL_FRONT);
             EXPECT_EQ(enumeration(GL_DEPTH_FUNC), GL_LEQUAL);
             EXPECT_TRUE(enabled(GL_DEPTH_TEST));
             EXPECT_TRUE(depthMask());
             EXPECT_FALSE(enabled(GL_BLEND));
             EXPECT_FALSE(enabled(GL_STENCIL_TEST));
             EXPECT_EQ(enumeration(GL_CLIP_DEPTH_MODE), GL_ZERO_TO_ONE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderStateApply(RenderState{});
        renderStateApply(c.state);
        c.check();
    }
}

TEST_F(RenderStateTest, CodesOutsideTheTablesLeaveTheirStateAlone)
{
    RenderState known;
    known.cullMode = 1;
    known.depthFunc = 2;
    known.blendEquation = 4;
    renderStateApply(known);
    RenderState unknown = known;
    unknown.cullMode = 7;
    unknown.depthFunc = 9;
    unknown.blendEquation = 9;
    unknown.blendSrc = 2;
    renderStateApply(unknown);
    EXPECT_TRUE(enabled(GL_CULL_FACE));
    EXPECT_EQ(enumeration(GL_CULL_FACE_MODE), GL_BACK);
    EXPECT_EQ(enumeration(GL_DEPTH_FUNC), GL_GREATER);
    // Blending on with the new factors, the equation as it was.
    EXPECT_TRUE(enabled(GL_BLEND));
    EXPECT_EQ(enumeration(GL_BLEND_EQUATION_RGB), GL_MIN);
    EXPECT_EQ(enumeration(GL_BLEND_SRC_RGB), GL_SRC_COLOR);
}

TEST_F(RenderStateTest, DepthWriteWithoutTestWritesThroughTestAlways)
{
    RenderState state;
    state.depthTest = 0;
    state.depthWrite = 1;
    state.depthFunc = 3;
    renderStateApply(state);
    EXPECT_TRUE(enabled(GL_DEPTH_TEST));
    EXPECT_EQ(enumeration(GL_DEPTH_FUNC), GL_ALWAYS);
    EXPECT_TRUE(depthMask());

    state.depthWrite = 0;
    renderStateApply(state);
    EXPECT_FALSE(enabled(GL_DEPTH_TEST));
    EXPECT_EQ(enumeration(GL_DEPTH_FUNC), GL_LESS);
    EXPECT_FALSE(depthMask());
}

TEST_F(RenderStateTest, TheStackAppliesItsTopAndRefusesAnEmptyPop)
{
    EXPECT_EQ(renderStateDepth(), 0);
    EXPECT_EQ(renderStateTop().depthFunc, 5);
    EXPECT_EQ(renderStateTop().stencilReadMask, 0xFFFFFFFFu);

    RenderState outer = renderStateTop();
    outer.cullMode = 2;
    renderStatePush(outer);
    RenderState inner = renderStateTop();
    EXPECT_EQ(inner.cullMode, 2);
    inner.blendEquation = 1;
    renderStatePush(inner);
    EXPECT_TRUE(enabled(GL_BLEND));
    EXPECT_FALSE(enabled(GL_CULL_FACE));

    renderStatePop();
    EXPECT_FALSE(enabled(GL_BLEND));
    EXPECT_EQ(renderStateTop().blendEquation, 0);
    // The last pop keeps what the popped state set.
    renderStatePop();
    EXPECT_FALSE(enabled(GL_CULL_FACE));
    EXPECT_EQ(renderStateDepth(), 0);

    LogCapture log;
    renderStatePop();
    EXPECT_EQ(log.count("\"Render state stack underflow!\""), 1) << log.dump();
    EXPECT_EQ(renderStateDepth(), 0);
    EXPECT_FALSE(enabled(GL_CULL_FACE));
}

TEST_F(RenderStateTest, ConservativeRasterisationOnlyWhereTheDriverHasIt)
{
    RenderState state;
    state.conservativeRaster = 1;
    // Any GL error fails the test: without the extension nothing is touched.
    renderStateApply(state);
    if (renderStateHasConservativeRaster()) {
        EXPECT_TRUE(enabled(GL_CONSERVATIVE_RASTERIZATION_NV));
        state.conservativeRaster = 0;
        renderStateApply(state);
        EXPECT_FALSE(enabled(GL_CONSERVATIVE_RASTERIZATION_NV));
    } else {
        state.conservativeRaster = 0;
        renderStateApply(state);
    }
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer && std::string(renderer).find("llvmpipe") != std::string::npos) {
        EXPECT_FALSE(renderStateHasConservativeRaster());
    }
}
