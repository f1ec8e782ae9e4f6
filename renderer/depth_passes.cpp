/*
 * Runs three full-screen passes over currentGBufferSet that prepare depth and stencil, and returns
 * without drawing when there is no set. Each pass fills a BasicDeferredParams block, with or
 * without the camera, and binds it beside the standard and plane blocks. It then makes its program
 * current, binds the blocks and textures, and draws through compositeFB or compositeWithMode. The
 * framebuffers and the linearize parameter buffer are created on first use and kept. The set's
 * parity selects which depth and half-resolution depth textures are used.
 */
#include "renderer/depth_passes.h"

#include "engine/api/binding.h"
#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/texture_clear.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/deferred_params.h"
#include "renderer/deferred_programs.h"
#include "scene/camera.h"

#include <glbinding/gl/gl.h>

#include <cmath>
#include <cstring>

using namespace gl;

namespace {

// The same texture goes to both slots, so one depth-stencil texture serves as both the depth and
// the stencil attachment.
constexpr int kDepthSlot = 0;
constexpr int kStencilSlot = 1;

GFXAPI::Buffer* g_basicParamsBuffer = nullptr;
GFXAPI::Framebuffer* g_downsampleTarget = nullptr;
GFXAPI::Framebuffer* g_stencilTarget = nullptr;

// The passes here do not animate, so they pass a zero timestep.
const Timestep kZeroTimestep{};

// The standard blocks plus the deferred plane's, which the shared vertex
// stage reads beside the full-screen quad.
BufferBindings fullScreenBindings()
{
    BufferBindings bindings = bufferBindingsStandard();
    // Before deferredLoadPrograms creates the plane, only the standard blocks are bound.
    if (deferredPrograms.plane)
        bufferBindingsAddGeometryInfo(bindings, *deferredPrograms.plane);
    return bindings;
}

// Uniform values and sampler units reach the GL only while their program is
// current. Without a program nothing is bound: the composite then draws with
// program 0.
void makeCurrent(ShaderProgram* program)
{
    glUseProgram(program ? GLuint(program->glProgram) : 0u);
    currentShaderProgram = program;
}

void attachDepthStencil(GFXAPI::Framebuffer* framebuffer, GFXAPI::Texture* texture)
{
    GFXAPI::fbAttachTexture(framebuffer, kDepthSlot, texture);
    GFXAPI::fbAttachTexture(framebuffer, kStencilSlot, texture);
}

}  // namespace

void deferredLinearizeDepth(const Camera& camera)
{
    GBufferSet* set = currentGBufferSet;
    ShaderProgram* program = deferredPrograms.linearize;
    if (!set)
        return;
    // Unlike the other passes, this one uses a real buffer; it is created once and refilled on
    // every call.
    if (!g_basicParamsBuffer)
        g_basicParamsBuffer = GFXAPI::bufCreate("BasicDeferredParams", sizeof(BasicDeferredParams));
    BasicDeferredParams basic;
    basicDeferredParamsMake(basic, &camera);
    // The CPU copy is overwritten and uploaded before the binding refers to the buffer.
    std::memcpy(g_basicParamsBuffer->cpu, &basic, sizeof basic);
    GFXAPI::bufUpload(g_basicParamsBuffer);

    BufferBindings buffers = fullScreenBindings();
    bufferBindingsAdd(buffers, "BasicDeferredParamsBuffer", GFXAPI::bindingFromBuffer(g_basicParamsBuffer));

    // A fixed 29-degree projection: the linear depth does not follow the camera's field of view.
    makeCurrent(program);
    // t = tan(0.5061455) ≈ 0.554 with a 16:9 aspect, so projection ≈ (1.971, 1.109, 0, 0) for
    // every camera, in the 2ta, 2t order that viewRay uses.
    const float t = std::tan(0.5061455f);
    const float projection[4] = {2.0f * t * 1.7777778f, 2.0f * t, 0.0f, 0.0f};
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    // Example: n = 0.1 and f = 100 give (0.1, 100, 20, 99.9).
    const float nearFar[4] = {n, f, 2.0f * n * f, f - n};
    shaderSetUniformValue(program, "vCameraProjectionParams", UniformVec4, projection, sizeof projection);
    shaderSetUniformValue(program, "vNearPlane", UniformFloat, &n, sizeof n);
    shaderSetUniformValue(program, "vFarPlane", UniformFloat, &f, sizeof f);
    shaderSetUniformValue(program, "vNearFarPlane", UniformVec4, nearFar, sizeof nearFar);
    // The uniforms above were set while the program was current, so they reach GL; the current
    // depth is the draw's sampled input.
    GFXAPI::bindUniformBlocks(program, buffers);
    compositeFB(deferredTargets().linearDepth, program, kZeroTimestep, {set->depth[set->parity]});
}

void deferredDownsampleDepth()
{
    GBufferSet* set = currentGBufferSet;
    ShaderProgram* program = deferredPrograms.downsample;
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, "GenerateDownsampledDept");
    if (set) {
        // This framebuffer is separate from the stencil pass's target, although both are named
        // "temp_fb".
        if (!g_downsampleTarget)
            g_downsampleTarget = GFXAPI::fbCreate("temp_fb");
        const uint32_t p = set->parity;
        BasicDeferredParams basic;
        // No camera is needed: the pass uses only the plane mapping.
        basicDeferredParamsMake(basic, nullptr);
        BufferBindings buffers = fullScreenBindings();
        bufferBindingsAddInline(buffers, "BasicDeferredParamsBuffer", &basic, sizeof basic);
        GFXAPI::TextureBindings textures;
        textures["sDepth"] = GFXAPI::TextureBinding::initSampled(set->depth[p], GFXAPI::kSamplerNearestClamp);

        attachDepthStencil(g_downsampleTarget, set->depthHalf[p]);
        // The clear comes before the draw, so texels the shader leaves alone do not keep values
        // from an earlier frame of the same parity.
        GFXAPI::txtClearDepthStencil(set->depthHalf[p], 1.0f);
        makeCurrent(program);
        GFXAPI::bindUniformBlocks(program, buffers);
        GFXAPI::bindTextures(program, textures);
        compositeWithMode(g_downsampleTarget, program, 1, kZeroTimestep, {});
    }
    glPopDebugGroup();
}

void CopyRTMaterialPropertyToStencil()
{
    GBufferSet* set = currentGBufferSet;
    ShaderProgram* program = deferredPrograms.stencilCopy;
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, "CopyRTMaterialPropertyToStencil");
    if (set) {
        if (!g_stencilTarget)
            g_stencilTarget = GFXAPI::fbCreate("temp_fb");
        const uint32_t p = set->parity;

        // The pass starts from the state on top of the stack and changes only culling, depth and
        // stencil; depth test and write stay off, so depth values are left untouched.
        GFXAPI::RenderState state = GFXAPI::renderStateTop();
        state.cullMode = GFXAPI::CULL_NONE;
        state.stencilFail = 2;
        state.stencilDepthFail = 2;
        state.stencilPass = 2;
        state.stencilRef = 1;
        state.stencilReadMask = 1;
        state.depthWrite = 0;
        state.depthTest = 0;
        state.stencilTest = 1;
        state.stencilWrite = 1;
        GFXAPI::renderStatePush(state);

        BasicDeferredParams basic;
        basicDeferredParamsMake(basic, nullptr);
        // params is added by address and its pass is written before each bindUniformBlocks.
        // Because inline data is copied at bind time, each bind picks up the current pass value.
        CopyRTMaterialPropertyToStencilParams params{};
        BufferBindings buffers = fullScreenBindings();
        bufferBindingsAddInline(buffers, "BasicDeferredParamsBuffer", &basic, sizeof basic);
        bufferBindingsAddInline(buffers, "CopyRTMaterialPropertyToStencilParamsBuffer", &params, sizeof params);
        GFXAPI::TextureBindings textures;
        textures["imMetalnessRoughnessMaterialTags"] = GFXAPI::TextureBinding::initLevel(set->materialTags, 0);

        // Pass 1 marks the full-resolution depth and pass 2 the half-resolution depth.
        GFXAPI::Texture* const targets[2] = {set->depth[p], set->depthHalf[p]};
        for (int pass = 1; pass <= 2; ++pass) {
            params.pass = pass;
            // The program is made current and rebound on every pass, so the second bind copies
            // pass = 2.
            makeCurrent(program);
            GFXAPI::bindUniformBlocks(program, buffers);
            GFXAPI::bindTextures(program, textures);
            attachDepthStencil(g_stencilTarget, targets[pass - 1]);
            compositeFB(g_stencilTarget, program, kZeroTimestep, {});
        }
        // Restores the state that was in force before this pass.
        GFXAPI::renderStatePop();
    }
    glPopDebugGroup();
}
