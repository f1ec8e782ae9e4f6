/*
 * Turns a RenderState's integer codes into OpenGL calls and keeps a stack of states, the top being
 * the last one applied. renderStatePush applies a state as it stores it, renderStatePop re-applies
 * the state below, and renderStateTop returns a copy or a default state when the stack is empty.
 * Conservative rasterisation is used only when the extension is reported, queried once. A GL
 * context must be current before any state is applied.
 */
#include "engine/api/render_state.h"

#include "engine/log.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <deque>

using namespace gl;

namespace GFXAPI {

namespace {

// Its back element is the state last pushed; renderStatePop re-applies it after a pop.
std::deque<RenderState> g_stack;

// Only front and back map to a face; renderStateApply disables culling for CULL_NONE and leaves
// culling unchanged for any other code.
bool cullFace(int32_t mode, GLenum* face)
{
    switch (mode) {
    case CULL_FRONT: *face = GL_FRONT; return true;
    case CULL_BACK: *face = GL_BACK; return true;
    default: return false;
    }
}

// Codes 0 and 1 both mean ALWAYS; any code above 6 leaves the current depth function in place.
bool depthFunction(int32_t index, GLenum* function)
{
    switch (index) {
    case 0:
    case 1: *function = GL_ALWAYS; return true;
    case 2: *function = GL_GREATER; return true;
    case 3: *function = GL_LESS; return true;
    case 4: *function = GL_GEQUAL; return true;
    case 5: *function = GL_LEQUAL; return true;
    case 6: *function = GL_EQUAL; return true;
    default: return false;
    }
}

// Codes 0, 2 and 3 are named; 1 and every other code give GL_ONE.
GLenum blendFactor(int32_t index)
{
    switch (index) {
    case 0: return GL_ZERO;
    case 2: return GL_SRC_COLOR;
    case 3: return GL_ONE_MINUS_SRC_COLOR;
    default: return GL_ONE;
    }
}

// Code 0 never reaches this table (renderStateApply disables blending for it); an unknown code
// keeps the previous equation while blending stays on.
bool blendEquation(int32_t index, GLenum* equation)
{
    switch (index) {
    case 1: *equation = GL_FUNC_ADD; return true;
    case 2: *equation = GL_FUNC_SUBTRACT; return true;
    case 3: *equation = GL_FUNC_REVERSE_SUBTRACT; return true;
    case 4: *equation = GL_MIN; return true;
    case 5: *equation = GL_MAX; return true;
    default: return false;
    }
}

// No caller produces codes outside the table; they test as ALWAYS.
GLenum stencilFunction(int32_t index)
{
    switch (index) {
    case 0: return GL_NEVER;
    case 2: return GL_GREATER;
    case 3: return GL_LESS;
    case 4: return GL_GEQUAL;
    case 5: return GL_LEQUAL;
    case 6: return GL_EQUAL;
    default: return GL_ALWAYS;
    }
}

bool queryConservativeRaster()
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* name = glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (name && std::strcmp(reinterpret_cast<const char*>(name), "GL_NV_conservative_raster") == 0)
            return true;
    }
    return false;
}

}  // namespace

// Code 0 and any unknown code keep the stencil value.
GLenum stencilOpFromIndex(int32_t index)
{
    switch (index) {
    case 1: return GL_ZERO;
    case 2: return GL_REPLACE;
    case 3: return GL_INCR;
    case 4: return GL_DECR;
    case 5: return GL_INVERT;
    case 6: return GL_INCR_WRAP;
    case 7: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

bool renderStateHasConservativeRaster()
{
    // Queried on the first call and cached, so it reflects the context current at that moment.
    static const bool available = queryConservativeRaster();
    return available;
}

void renderStateApply(const RenderState& state)
{
    GLenum face;
    if (cullFace(state.cullMode, &face)) {
        glEnable(GL_CULL_FACE);
        glCullFace(face);
    } else if (state.cullMode == CULL_NONE) {
        glDisable(GL_CULL_FACE);
    }

    GLenum function;
    if (depthFunction(state.depthFunc, &function))
        glDepthFunc(function);
    if (state.depthTest)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);

    if (state.stencilTest) {
        glEnable(GL_STENCIL_TEST);
        glStencilOp(stencilOpFromIndex(state.stencilFail), stencilOpFromIndex(state.stencilDepthFail),
                    stencilOpFromIndex(state.stencilPass));
        glStencilFunc(stencilFunction(state.stencilFunc), state.stencilRef, state.stencilReadMask);
    } else {
        glDisable(GL_STENCIL_TEST);
    }

    // Without the extension every enable or disable would raise GL_INVALID_ENUM.
    if (renderStateHasConservativeRaster()) {
        if (state.conservativeRaster)
            glEnable(GL_CONSERVATIVE_RASTERIZATION_NV);
        else
            glDisable(GL_CONSERVATIVE_RASTERIZATION_NV);
    }

    if (state.blendEquation == 0) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        GLenum equation;
        if (blendEquation(state.blendEquation, &equation))
            glBlendEquationSeparate(equation, equation);
        // Only the colour factors come from the state; alpha always blends with ONE and
        // ONE_MINUS_SRC_ALPHA.
        glBlendFuncSeparate(blendFactor(state.blendSrc), blendFactor(state.blendDst), GL_ONE,
                            GL_ONE_MINUS_SRC_ALPHA);
    }

    glDepthMask(state.depthWrite ? GL_TRUE : GL_FALSE);
    // Depth is only written while the test is on: a write without test tests ALWAYS.
    if (state.depthWrite && !state.depthTest) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
    }

    // All stencil bits are written or none.
    glStencilMask(state.stencilWrite ? 0xFFFFFFFFu : 0u);
    // Origin is always lower left; clipDepthMode 0 selects a 0..1 depth range and any other value
    // -1..1.
    glClipControl(GL_LOWER_LEFT, state.clipDepthMode == 0 ? GL_ZERO_TO_ONE : GL_NEGATIVE_ONE_TO_ONE);
}

void renderStatePush(const RenderState& state)
{
    g_stack.push_back(state);
    renderStateApply(state);
}

// Returns a copy; an empty stack gives a default-constructed state without touching GL.
RenderState renderStateTop()
{
    return g_stack.empty() ? RenderState{} : g_stack.back();
}

void renderStatePop()
{
    if (g_stack.empty()) {
        LOG_ERROR("Render state stack underflow!");
        return;
    }
    g_stack.pop_back();
    // Popping the last state re-applies nothing: GL keeps the settings of the state just removed.
    if (!g_stack.empty())
        renderStateApply(g_stack.back());
}

int renderStateDepth()
{
    return int(g_stack.size());
}

}  // namespace GFXAPI
