/*
 * Shared parameter blocks and the compute dispatch path for deferred passes.
 * basicDeferredParamsMake fills the fixed plane matrices and the camera block. deferredParamsMake
 * derives the per-dispatch block from the current set's camera, its previous camera and the target
 * size. deferredDispatch makes a program current, binds global resources and calls
 * deferredUpdateParams. That function adds "DeferredParams", dispatches and waits on a full memory
 * barrier before the next pass.
 */
#include "renderer/deferred_params.h"

#include "engine/matrix.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/timestep.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/deferred_programs.h"
#include "scene/global_resources.h"
#include "scene/camera.h"

#include <glbinding/gl/gl.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

using namespace gl;

namespace {

// Moves the deferred plane (z = 0) to z = -1.
constexpr float kPlaneModelview[16] = {
    1, 0, 0, 0,   //
    0, 1, 0, 0,   //
    0, 0, 1, -1,  //
    0, 0, 0, 1,   //
};
// The unit plane onto the whole screen, y flipped, depth inside 0..1.
constexpr float kPlaneProjection[16] = {
    2, 0, 0, 0,          //
    0, -2, 0, 0,         //
    0, 0, -0.005f, 0.5f,  //
    0, 0, 0, 1,          //
};

void copyMatrix(float (&out)[16], const Matrix& matrix)
{
    std::memcpy(out, matrix.m, sizeof out);
}

void nearFarOf(float (&out)[4], const Camera& camera)
{
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    out[0] = n;
    out[1] = f;
    out[2] = 2.0f * n * f;
    // For example near 0.1 and far 100 give {0.1, 100, 20, 99.9}.
    out[3] = f - n;
}

const Timestep kZeroTimestep{};

}  // namespace

GFXAPI::RenderState deferredPassRenderState()
{
    // The defaults otherwise: LEQUAL, no blending, 0..1 clip depth, stencil
    // ALWAYS over every bit with tests and writes off.
    GFXAPI::RenderState state;
    state.cullMode = GFXAPI::CULL_NONE;
    state.depthWrite = 0;
    state.depthTest = 0;
    return state;
}

BasicDeferredParams& basicDeferredParamsMake(BasicDeferredParams& out, const Camera* camera)
{
    std::memcpy(out.modelview, kPlaneModelview, sizeof out.modelview);
    std::memcpy(out.projection, kPlaneProjection, sizeof out.projection);
    // With no camera: identity world, near/far {0, 1, 0, 1}, and a zero position whose w is 0, not
    // the 1 used with a camera.
    if (!camera) {
        copyMatrix(out.cameraWorld, Matrix::Identity());
        const float nearFar[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        std::memcpy(out.nearFar, nearFar, sizeof nearFar);
        std::memset(out.cameraPosition, 0, sizeof out.cameraPosition);
        return out;
    }
    copyMatrix(out.cameraWorld, camera->world);
    nearFarOf(out.nearFar, *camera);
    const Vec3 position = camera->world.TranslationVec3();
    out.cameraPosition[0] = position.x;
    out.cameraPosition[1] = position.y;
    out.cameraPosition[2] = position.z;
    out.cameraPosition[3] = 1.0f;
    return out;
}

DeferredParams& deferredParamsMake(DeferredParams& out, const GBufferSet& set, uint32_t width, uint32_t height)
{
    const Camera& camera = set.camera;
    copyMatrix(out.projection, camera.projection);
    copyMatrix(out.cameraWorld, camera.world);
    copyMatrix(out.previousCameraWorld, set.previousCamera.world);
    Matrix inverseView;
    copyMatrix(out.inverseView, Matrix::AffineInverse(camera.view, inverseView));
    copyMatrix(out.previousView, set.previousCamera.view);
    const Vec3 position = camera.world.TranslationVec3();
    out.cameraPosition[0] = position.x;
    out.cameraPosition[1] = position.y;
    out.cameraPosition[2] = position.z;
    // The tangent of half the fov in radians; for example fov 90 at 1920 x 1080 gives t = 1 and a
    // ≈ 1.778, so viewRay is {3.556, 2, 1.778, 1}.
    const float t = std::tan(float(double(camera.fov / 180.0f) * (std::numbers::pi / 2.0)));
    const float a = float(width) / float(height);
    out.viewRay[0] = 2.0f * t * a;
    out.viewRay[1] = 2.0f * t;
    out.viewRay[2] = t * a;
    out.viewRay[3] = t;
    nearFarOf(out.nearFar, camera);
    out.size[0] = float(width);
    out.size[1] = float(height);
    // Divides by the size; a zero size is handled only by the guard in deferredUpdateParams.
    out.inverseSize[0] = 1.0f / float(width);
    out.inverseSize[1] = 1.0f / float(height);
    return out;
}

void deferredUpdateParams(GFXAPI::DrawScope& scope, uint32_t width, uint32_t height, uint32_t groupsX,
                          uint32_t groupsY, const GFXAPI::TextureBindings& textures, const BufferBindings& buffers)
{
    // Without a set or with a zero size, nothing is bound or dispatched.
    if (!currentGBufferSet || width == 0 || height == 0)
        return;
    DeferredParams params;
    // Zeroed first because deferredParamsMake leaves any member it does not assign untouched.
    std::memset(&params, 0, sizeof params);
    deferredParamsMake(params, *currentGBufferSet, width, height);
    // An inactive scope still dispatches, with whatever bindings the program already has.
    if (scope.active) {
        GFXAPI::bindTextures(scope.program, textures);
        BufferBindings withParams = bufferBindingsCopy(buffers);
        bufferBindingsAddInline(withParams, "DeferredParams", &params, sizeof params);
        GFXAPI::bindUniformBlocks(scope.program, withParams);
    }
    GFXAPI::dispatchCompute(scope, groupsX, groupsY, 1);
    // Makes this dispatch's image and buffer writes visible to the next pass.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

void deferredDispatch(ShaderProgram* program, uint32_t width, uint32_t height, uint32_t groupsX, uint32_t groupsY,
                      const GFXAPI::TextureBindings& textures, const BufferBindings& buffers)
{
    // An unusable program dispatches nothing and leaves the current program as it was.
    if (!deferredProgramUsable(program))
        return;
    glUseProgram(GLuint(program->glProgram));
    // Remains the current program after return, as does the GL program.
    currentShaderProgram = program;
    shaderBindGlobalResources(program, kZeroTimestep);
    GFXAPI::DrawScope scope;
    scope.program = program;
    scope.active = true;
    deferredUpdateParams(scope, width, height, groupsX, groupsY, textures, buffers);
    scope.active = false;
}
