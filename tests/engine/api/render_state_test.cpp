/*
 * Tests that renderStateApply turns each code of a RenderState into the expected GL state, which
 * it reads back with the glGet wrappers in RenderStateTest. The main test builds a table of rows.
 * Each row pairs a change to a default RenderState with one query and its expected value. Before
 * each row a state unlike the default is applied, so a code that sets nothing is caught. The other
 * tests cover codes outside the tables, depth writing without a depth test, the push and pop stack
 * with its underflow message, and the guard around conservative rasterisation.
 */
#include "engine/api/render_state.h"

#include "gfx_fixture.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

class RenderStateTest : public GfxTest {
protected:
    // Reads any single-valued GL state. The 0 start value is what a query the GL does not fill
    // leaves behind.
    static GLint integer(GLenum name)
    {
        GLint value = 0;
        glGetIntegerv(name, &value);
        return value;
    }
    static GLenum enumeration(GLenum name) { return GLenum(integer(name)); }
    static bool enabled(GLenum capability) { return glIsEnabled(capability) == GL_TRUE; }
    // Depth writing is a boolean mask, not a capability, so it is read with glGetBooleanv rather
    // than glIsEnabled.
    static bool depthMask()
    {
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        return mask == GL_TRUE;
    }
};

}  // namespace

// One row per code of every table, each read back from the GL after the
// state is applied over the default one.
TEST_F(RenderStateTest, EveryCodeReachesTheGL)
{
    // A row is checked in one of two ways: with glGetIntegerv when query is set, otherwise with
    // glIsEnabled on capability, compared against expected being 1.
    struct Row {
        std::string name;
        std::function<void(RenderState&)> change;
        GLenum query;         // read with glGetIntegerv, or
        GLenum capability;    // read with glIsEnabled when query is GL_NONE
        GLint expected;
    };
    std::vector<Row> rows;
    // The enum is stored as a GLint so that every query row compares the same way against
    // integer().
    auto value = [&](std::string name, std::function<void(RenderState&)> change, GLenum query, GLenum expected) {
        rows.push_back({std::move(name), std::move(change), query, GL_NONE, GLint(expected)});
    };
    auto number = [&](std::string name, std::function<void(RenderState&)> change, GLenum query, GLint expected) {
        rows.push_back({std::move(name), std::move(change), query, GL_NONE, expected});
    };
    auto capability = [&](std::string name, std::function<void(RenderState&)> change, GLenum which, bool on) {
        // A capability row stores 1 or 0, and the check loop turns it back into a bool.
        rows.push_back({std::move(name), std::move(change), GL_NONE, which, on ? 1 : 0});
    };

    // Codes 0 and 1 turn culling on with GL_FRONT and GL_BACK. Code 2 turns culling off.
    const GLenum cullModes[] = {GL_FRONT, GL_BACK};
    for (int code : {0, 1}) {
        capability(fmt::format("cull {}", code), [code](RenderState& s) { s.cullMode = code; }, GL_CULL_FACE, true);
        value(fmt::format("cull {} face", code), [code](RenderState& s) { s.cullMode = code; }, GL_CULL_FACE_MODE,
              cullModes[code]);
    }
    capability("cull 2", [](RenderState& s) { s.cullMode = 2; }, GL_CULL_FACE, false);

    // Codes 0 and 1 both map to GL_ALWAYS.
    const GLenum comparisons[] = {GL_ALWAYS, GL_ALWAYS, GL_GREATER, GL_LESS, GL_GEQUAL, GL_LEQUAL, GL_EQUAL};
    for (int code = 0; code < 7; ++code)
        value(fmt::format("depth function {}", code), [code](RenderState& s) { s.depthFunc = code; }, GL_DEPTH_FUNC,
              comparisons[code]);

    // Code 4 maps to GL_ONE, the same as code 1.
    const GLenum factors[] = {GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_ONE};
    for (int code = 0; code < 5; ++code) {
        // Each factor row also sets equation code 1, because equation code 0 turns blending off
        // (see the "blend equation 0" row).
        value(fmt::format("blend source {}", code), [code](RenderState& s) { s.blendEquation = 1; s.blendSrc = code; },
              GL_BLEND_SRC_RGB, factors[code]);
        value(fmt::format("blend destination {}", code),
              [code](RenderState& s) { s.blendEquation = 1; s.blendDst = code; }, GL_BLEND_DST_RGB, factors[code]);
    }
    // The alpha factors do not follow the codes. With source code 0 the colour source is GL_ZERO,
    // but the alpha source is GL_ONE, and the alpha destination is GL_ONE_MINUS_SRC_ALPHA.
    value("blend alpha source", [](RenderState& s) { s.blendEquation = 1; s.blendSrc = 0; }, GL_BLEND_SRC_ALPHA, GL_ONE);
    value("blend alpha destination", [](RenderState& s) { s.blendEquation = 1; }, GL_BLEND_DST_ALPHA,
          GL_ONE_MINUS_SRC_ALPHA);
    capability("blend equation 0", [](RenderState& s) { s.blendEquation = 0; }, GL_BLEND, false);
    // The table is indexed by code. Entry 0 is never read, because the loop starts at 1 and code 0
    // is checked above only as blending off.
    const GLenum equations[] = {GL_NONE, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    for (int code = 1; code < 6; ++code) {
        capability(fmt::format("blend equation {}", code), [code](RenderState& s) { s.blendEquation = code; }, GL_BLEND,
                true);
        value(fmt::format("blend equation {} colour", code), [code](RenderState& s) { s.blendEquation = code; },
              GL_BLEND_EQUATION_RGB, equations[code]);
        value(fmt::format("blend equation {} alpha", code), [code](RenderState& s) { s.blendEquation = code; },
              GL_BLEND_EQUATION_ALPHA, equations[code]);
    }

    // Code 0 selects a zero-to-one depth range and code 1 a minus-one-to-one range. The clip
    // origin is lower-left for both.
    value("clip 0", [](RenderState& s) { s.clipDepthMode = 0; }, GL_CLIP_DEPTH_MODE, GL_ZERO_TO_ONE);
    value("clip 1", [](RenderState& s) { s.clipDepthMode = 1; }, GL_CLIP_DEPTH_MODE, GL_NEGATIVE_ONE_TO_ONE);
    for (int code : {0, 1})
        value(fmt::format("clip {} origin", code), [code](RenderState& s) { s.clipDepthMode = code; }, GL_CLIP_ORIGIN,
              GL_LOWER_LEFT);

    const GLenum operations[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    for (int code = 0; code < 8; ++code) {
        value(fmt::format("stencil fail {}", code), [code](RenderState& s) { s.stencilTest = 1; s.stencilFail = code; },
              GL_STENCIL_FAIL, operations[code]);
        value(fmt::format("stencil depth fail {}", code),
              [code](RenderState& s) { s.stencilTest = 1; s.stencilDepthFail = code; }, GL_STENCIL_PASS_DEPTH_FAIL,
              operations[code]);
        value(fmt::format("stencil pass {}", code), [code](RenderState& s) { s.stencilTest = 1; s.stencilPass = code; },
              GL_STENCIL_PASS_DEPTH_PASS, operations[code]);
        // The op table is also checked directly through stencilOpFromIndex, not only through
        // applied state.
        EXPECT_EQ(stencilOpFromIndex(code), operations[code]) << code;
    }
    // This table differs from the depth comparisons only at code 0, which here is GL_NEVER rather
    // than GL_ALWAYS.
    const GLenum stencilFunctions[] = {GL_NEVER, GL_ALWAYS, GL_GREATER, GL_LESS, GL_GEQUAL, GL_LEQUAL, GL_EQUAL};
    for (int code = 0; code < 7; ++code)
        value(fmt::format("stencil function {}", code),
              [code](RenderState& s) { s.stencilTest = 1; s.stencilFunc = code; }, GL_STENCIL_FUNC,
              stencilFunctions[code]);
    // The reference and read mask rows turn the stencil test on together with their own field.
    number("stencil reference", [](RenderState& s) { s.stencilTest = 1; s.stencilRef = 3; }, GL_STENCIL_REF, 3);
    number("stencil read mask", [](RenderState& s) { s.stencilTest = 1; s.stencilReadMask = 0x0F; },
           GL_STENCIL_VALUE_MASK, 0x0F);

    capability("depth test on", [](RenderState& s) { s.depthTest = 1; }, GL_DEPTH_TEST, true);
    // Turning the depth test off needs depth writing off as well. With writing on, the test stays
    // enabled (see DepthWriteWithoutTestWritesThroughTestAlways).
    capability("depth test and write off", [](RenderState& s) { s.depthTest = 0; s.depthWrite = 0; }, GL_DEPTH_TEST,
            false);
    number("depth write on", [](RenderState& s) { s.depthWrite = 1; }, GL_DEPTH_WRITEMASK, 1);
    number("depth write off", [](RenderState& s) { s.depthWrite = 0; }, GL_DEPTH_WRITEMASK, 0);
    capability("stencil test on", [](RenderState& s) { s.stencilTest = 1; }, GL_STENCIL_TEST, true);
    capability("stencil test off", [](RenderState& s) { s.stencilTest = 0; }, GL_STENCIL_TEST, false);
    // All ones, read as a signed integer: clamped to the largest one.
    number("stencil write on", [](RenderState& s) { s.stencilWrite = 1; }, GL_STENCIL_WRITEMASK,
           std::numeric_limits<GLint>::max());
    // A write mask of 0 reads back as 0 with no clamping.
    number("stencil write off", [](RenderState& s) { s.stencilWrite = 0; }, GL_STENCIL_WRITEMASK, 0);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Something else first, so that a code that sets nothing shows.
        RenderState other;
        // Every field set here differs from the default, so a row whose code fails to reach the GL
        // reads back this value instead of the expected one.
        other.cullMode = 2;
        other.depthFunc = 6;
        other.blendEquation = 3;
        other.blendSrc = other.blendDst = 3;
        other.clipDepthMode = 1;
        other.stencilTest = 1;
        other.stencilFail = other.stencilDepthFail = other.stencilPass = 5;
        other.stencilFunc = 0;
        other.stencilRef = 7;
        other.stencilReadMask = 0xF0;
        renderStateApply(other);
        // The default is applied next, so the row's state differs from the last applied state only
        // in the fields the row changes.
        renderStateApply(RenderState{});
        RenderState state;
        row.change(state);
        renderStateApply(state);
        // Query rows compare the integer value. Capability rows compare glIsEnabled with expected
        // == 1.
        if (row.query != GL_NONE)
            EXPECT_EQ(integer(row.query), row.expected);
        else
            EXPECT_EQ(enabled(row.capability), row.expected == 1);
    }
}

// Codes past the end of a table must leave that part of the GL state as the last known code set
// it.
TEST_F(RenderStateTest, CodesOutsideTheTablesLeaveTheirStateAlone)
{
    RenderState known;
    known.cullMode = 1;
    known.depthFunc = 2;
    known.blendEquation = 4;
    renderStateApply(known);
    // Copying known means only the four listed fields differ between the two states.
    RenderState unknown = known;
    unknown.cullMode = 7;
    unknown.depthFunc = 9;
    unknown.blendEquation = 9;
    unknown.blendSrc = 2;
    renderStateApply(unknown);
    EXPECT_TRUE(enabled(GL_CULL_FACE));
    EXPECT_EQ(enumeration(GL_CULL_FACE_MODE), GL_BACK);
    // Depth code 2 (GL_GREATER) survives the out-of-range code 9.
    EXPECT_EQ(enumeration(GL_DEPTH_FUNC), GL_GREATER);
    // Blending on with the new factors, the equation as it was.
    EXPECT_TRUE(enabled(GL_BLEND));
    // Equation code 4 was GL_MIN. Code 9 keeps blending on and keeps that equation, while source
    // code 2 still takes effect.
    EXPECT_EQ(enumeration(GL_BLEND_EQUATION_RGB), GL_MIN);
    EXPECT_EQ(enumeration(GL_BLEND_SRC_RGB), GL_SRC_COLOR);
}

// With writing on but testing off, the test is enabled with GL_ALWAYS, so every fragment writes
// depth and depthFunc code 3 is ignored.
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
    // Once writing is off, depth code 3 shows through as GL_LESS while the test itself stays
    // disabled.
    EXPECT_EQ(enumeration(GL_DEPTH_FUNC), GL_LESS);
    EXPECT_FALSE(depthMask());
}

TEST_F(RenderStateTest, TheStackAppliesItsTopAndRefusesAnEmptyPop)
{
    // The empty stack has depth 0, and its top is the default state: depth code 5 and an all-ones
    // read mask.
    EXPECT_EQ(renderStateDepth(), 0);
    EXPECT_EQ(renderStateTop().depthFunc, 5);
    EXPECT_EQ(renderStateTop().stencilReadMask, 0xFFFFFFFFu);

    RenderState outer = renderStateTop();
    outer.cullMode = 2;
    // A push applies the pushed state at once, so its changes are visible in the GL straight away.
    renderStatePush(outer);
    RenderState inner = renderStateTop();
    EXPECT_EQ(inner.cullMode, 2);
    inner.blendEquation = 1;
    renderStatePush(inner);
    EXPECT_TRUE(enabled(GL_BLEND));
    // Culling was turned off by the outer state's code 2, and the inner state copied that.
    EXPECT_FALSE(enabled(GL_CULL_FACE));

    // A pop reapplies the state below, so blending turns off again.
    renderStatePop();
    EXPECT_FALSE(enabled(GL_BLEND));
    EXPECT_EQ(renderStateTop().blendEquation, 0);
    // The last pop keeps what the popped state set.
    renderStatePop();
    EXPECT_FALSE(enabled(GL_CULL_FACE));
    EXPECT_EQ(renderStateDepth(), 0);

    LogCapture log;
    // A pop with nothing pushed logs the underflow message once. The depth stays 0 and the GL
    // state is untouched.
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
    // Only when the extension is reported is its enable state checked. Otherwise the apply calls
    // just have to raise no GL error.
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
    // The test expects a renderer string containing llvmpipe to report no conservative
    // rasterisation.
    if (renderer && std::string(renderer).find("llvmpipe") != std::string::npos) {
        EXPECT_FALSE(renderStateHasConservativeRaster());
    }
}
