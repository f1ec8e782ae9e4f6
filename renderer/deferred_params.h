#pragma once
// The two parameter blocks every deferred pass hands its shaders, and the
// common way to run a compute program over the screen. Blocks are std140,
// matrices stored row by row as Matrix keeps them; they travel as inline data
// copied into the frame's constant buffer at bind time.

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/api/render_state.h"

#include <cstdint>

struct Camera;
struct GBufferSet;
struct ShaderProgram;

// "BasicDeferredParamsBuffer": full-screen draws.
struct BasicDeferredParams {
    float modelview[16];   // moves the deferred plane to z = -1
    float cameraWorld[16];  // identity without a camera
    float projection[16];  // maps the plane onto the screen, y flipped
    float nearFar[4];      // near, far, 2 near far, far - near; (0, 1, 0, 1) without a camera
    float cameraPosition[4];  // w 1; zero without a camera
};
static_assert(sizeof(BasicDeferredParams) == 224);

BasicDeferredParams& basicDeferredParamsMake(BasicDeferredParams& out, const Camera* camera);

// "DeferredParams": compute dispatches, from the current set's cameras.
struct DeferredParams {
    float projection[16];
    float cameraWorld[16];
    float previousCameraWorld[16];
    float inverseView[16];
    float previousView[16];
    float cameraPosition[3];
    float reserved;
    float viewRay[4];  // 2ta, 2t, ta, t with t = tan(fov / 2), a = width / height
    float nearFar[4];
    float size[2];
    float inverseSize[2];
};
static_assert(sizeof(DeferredParams) == 384);

// The reserved word is left as the caller's record had it.
DeferredParams& deferredParamsMake(DeferredParams& out, const GBufferSet& set, uint32_t width, uint32_t height);

// The state the deferred screen passes run under: no culling, depth function
// LEQUAL, no blending, zero-to-one clip depth, stencil function ALWAYS over
// every bit, and depth and stencil tests and writes off.
GFXAPI::RenderState deferredPassRenderState();

// Runs the program over a width x height image in groupsX x groupsY work
// groups: makes it current, binds the global resources, the textures, the
// buffers and "DeferredParams", dispatches, and puts a full memory barrier
// after it. A missing or failed program is skipped with a logged error.
void deferredDispatch(ShaderProgram* program, uint32_t width, uint32_t height, uint32_t groupsX, uint32_t groupsY,
                      const GFXAPI::TextureBindings& textures, const BufferBindings& buffers);
// The second half of deferredDispatch, for passes that hold their own scope;
// binds and dispatches only while the scope is active.
void deferredUpdateParams(GFXAPI::DrawScope& scope, uint32_t width, uint32_t height, uint32_t groupsX,
                          uint32_t groupsY, const GFXAPI::TextureBindings& textures, const BufferBindings& buffers);
