#pragma once
// Fixed-function state of a draw (culling, depth, blending, stencil, clip
// depth range, conservative rasterisation) and the process-wide stack whose
// top is the state in force. Main thread only.

#include <glbinding/gl/types.h>

#include <cstdint>

namespace GFXAPI {

enum CullMode : int32_t { CULL_FRONT = 0, CULL_BACK = 1, CULL_NONE = 2 };

// Values are indices into code tables; out-of-range codes leave the GL state
// alone where the table says so.
struct RenderState {
    int32_t cullMode = CULL_FRONT;  // 0 front, 1 back, 2 none
    int32_t depthFunc = 5;          // 0, 1 ALWAYS, 2 GREATER, 3 LESS, 4 GEQUAL, 5 LEQUAL, 6 EQUAL
    int32_t blendSrc = 1;           // 0 ZERO, 1 ONE, 2 SRC_COLOR, 3 ONE_MINUS_SRC_COLOR
    int32_t blendDst = 1;
    int32_t blendEquation = 0;      // 0 off, 1 ADD, 2 SUBTRACT, 3 REVERSE_SUBTRACT, 4 MIN, 5 MAX
    int32_t clipDepthMode = 0;      // 0 depth 0..1, else -1..1
    int32_t stencilFail = 0;        // stencilOpFromIndex
    int32_t stencilDepthFail = 0;
    int32_t stencilPass = 0;
    int32_t stencilFunc = 1;        // 0 NEVER, 1 ALWAYS, 2 GREATER, 3 LESS, 4 GEQUAL, 5 LEQUAL, 6 EQUAL
    int32_t stencilRef = 0;
    uint32_t stencilReadMask = 0xFFFFFFFFu;
    uint8_t depthWrite = 1;
    uint8_t depthTest = 1;
    uint8_t stencilTest = 0;
    uint8_t stencilWrite = 0;
    uint8_t conservativeRaster = 0;
};

gl::GLenum stencilOpFromIndex(int32_t index);

void renderStateApply(const RenderState& state);
void renderStatePush(const RenderState& state);
// The default state while the stack is empty.
RenderState renderStateTop();
// Applies the new top; an empty stack leaves the GL state as it is. Popping
// an empty stack is refused with a logged error.
void renderStatePop();
int renderStateDepth();

// Whether the driver offers GL_NV_conservative_raster (asked once per process).
bool renderStateHasConservativeRaster();

}  // namespace GFXAPI
