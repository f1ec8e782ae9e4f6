/*
 * Makes the deferred renderer's render targets and runs the set-up at the start of each frame.
 * deferredInit runs once and fills the process-wide targets, then loads the programs and installs
 * the draw services. deferredCreateTargets builds a GBufferSet whose paired textures hold this
 * frame and the previous one. Each frame, deferredRenderBegin flips the set's parity and attaches
 * this frame's entries. deferredClearTargets then clears them, and deferredSetCamera stores the
 * camera and the corner view rays. All of them work on currentGBufferSet and skip the set's work
 * while it is null.
 */
#include "renderer/deferred.h"

#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "renderer/deferred_lights.h"
#include "renderer/deferred_programs.h"
#include "renderer/material_table.h"
#include "scene/geometry.h"

#include <glbinding/gl/gl.h>

#include <cmath>
#include <cstring>
#include <numbers>

using namespace gl;

GBufferSet* currentGBufferSet = nullptr;

namespace {

// deferredInit fills this, and deferredTargets and deferredParticlesFramebuffer hand it out.
DeferredTargets g_targets;

using GFXAPI::kColorSlot0;
using GFXAPI::kDepthSlot;

// Render targets keep no CPU pixels: the GPU owns their contents.
GFXAPI::Texture* targetTexture(const char* name, uint32_t width, uint32_t height, GFXAPI::ImageType type)
{
    return GFXAPI::txtCreateTarget(name, width, height, type);
}

GFXAPI::Texture* renderTarget(const char* name, GFXAPI::ImageType type)
{
    // Full render size. Callers that need other sizes use targetTexture directly.
    return targetTexture(name, uint32_t(GFXAPI::kRenderWidth), uint32_t(GFXAPI::kRenderHeight), type);
}

}  // namespace

const DeferredTargets& deferredTargets()
{
    return g_targets;
}

GFXAPI::Framebuffer* deferredParticlesFramebuffer()
{
    return g_targets.particles;
}

// ---- Targets ----

void deferredInit()
{
    DeferredTargets& t = g_targets;
    t.ssrSource = GFXAPI::fbCreate("fxr_ssr_source");
    t.ssrDest = GFXAPI::fbCreate("fxr_ssr_dest");
    t.linearDepth = GFXAPI::fbCreate("deferred_linear_depth");
    t.particles = GFXAPI::fbCreate("deferred_particles");
    t.wireframe = GFXAPI::fbCreate("fbWireframe");

    t.wireframeColor = renderTarget("txtWireframeColor", GFXAPI::RGBA8);
    GFXAPI::fbAttachTexture(t.wireframe, kColorSlot0, t.wireframeColor);
    t.wireframeDepth = renderTarget("txtWireframeDepth", GFXAPI::DEPTH_COMPONENT32F);
    GFXAPI::fbAttachTexture(t.wireframe, kDepthSlot, t.wireframeDepth);
    // The attachments are made first and then applied in one call per framebuffer.
    GFXAPI::fbApplyAttachments(t.wireframe);
    t.linearDepthTexture = renderTarget("txtDeferredLinearDepth", GFXAPI::R32F);
    t.emissive = renderTarget("txtDeferredEmissive", GFXAPI::RGBA16F);
    t.tempRGBA16F = renderTarget("txtTempRGBA16F", GFXAPI::RGBA16F);
    t.ssrSourceTexture = renderTarget("SSRSource", GFXAPI::RGBA16F);
    GFXAPI::fbAttachTexture(t.ssrSource, kColorSlot0, t.ssrSourceTexture);
    t.ssrDestTexture = renderTarget("SSRDest", GFXAPI::RGBA16F);
    GFXAPI::fbAttachTexture(t.ssrDest, kColorSlot0, t.ssrDestTexture);
    GFXAPI::fbApplyAttachments(t.ssrDest);
    GFXAPI::fbApplyAttachments(t.ssrSource);
    // Only colour is attached here. deferredRenderBegin attaches each frame's depth.
    t.blendedParticles = renderTarget("BlendedParticles", GFXAPI::RGBA16F);
    GFXAPI::fbAttachTexture(t.particles, kColorSlot0, t.blendedParticles);
    GFXAPI::fbApplyAttachments(t.particles);

    deferredLoadPrograms();
    deferredInstallDrawServices();
}

void deferredInstallDrawServices()
{
    // A null program is skipped rather than bound.
    GFXAPI::drawServices.bindMaterialTextures = [](ShaderProgram* program) {
        if (program)
            deferredBindMaterialTextures(*program);
    };
    GFXAPI::drawServices.bindLightSamplers = [](ShaderProgram* program) {
        if (program)
            deferredBindLightSamplers(*program);
    };
}

GBufferSet* deferredCreateTargets()
{
    auto* set = new GBufferSet();
    set->deferredDeep = GFXAPI::fbCreate("deferred_deep");
    set->deferredDeepShadow = GFXAPI::fbCreate("deferred_deep_shadow");
    set->deferredHbao = GFXAPI::fbCreate("deferred_hbao");
    set->voxelLighting[0] = GFXAPI::fbCreate("deferred_voxel_lighting0");
    set->voxelLighting[1] = GFXAPI::fbCreate("deferred_voxel_lighting1");
    set->volumetricFog[0] = GFXAPI::fbCreate("deferred_volumetric_fog_0");
    set->volumetricFog[1] = GFXAPI::fbCreate("deferred_volumetric_fog_1");
    set->raytrace[0] = GFXAPI::fbCreate("deferred_raytrace0");
    set->raytrace[1] = GFXAPI::fbCreate("deferred_raytrace1");
    set->deferredParticles = GFXAPI::fbCreate("deferred_particles");

    // Integer halves: a 1920x1080 render gives 960x540, and an odd width such as 1281 gives 640.
    const uint32_t halfWidth = uint32_t(GFXAPI::kRenderWidth) / 2;
    const uint32_t halfHeight = uint32_t(GFXAPI::kRenderHeight) / 2;
    set->depth[0] = renderTarget("txtDeferredDepth0", GFXAPI::DEPTH32F_STENCIL8);
    set->depth[1] = renderTarget("txtDeferredDepth1", GFXAPI::DEPTH32F_STENCIL8);
    set->depthHalf[0] = targetTexture("txtDeferredDepthHalfRes0", halfWidth, halfHeight, GFXAPI::DEPTH32F_STENCIL8);
    set->depthHalf[1] = targetTexture("txtDeferredDepthHalfRes1", halfWidth, halfHeight, GFXAPI::DEPTH32F_STENCIL8);
    set->color[0] = renderTarget("txtDeferredColor0", GFXAPI::RGBA16F);
    set->color[1] = renderTarget("txtDeferredColor1", GFXAPI::RGBA16F);
    // The normal and material targets are single textures, so they have no history entry.
    set->normalAttribute = renderTarget("txtDeferredNormalAttribute", GFXAPI::R32UI);
    set->materialTags = renderTarget("txtDeferredMetalnessRoughnessMaterialTags", GFXAPI::RGBA16UI);
    set->globalShadows = renderTarget("txtDeferredGlobalShadows", GFXAPI::RGBA16F);
    set->ambientOcclusion = renderTarget("txtDeferredHBAO", GFXAPI::R16F);
    set->finalComposite[0] = renderTarget("FinalComposite0", GFXAPI::RGBA16F);
    set->finalComposite[1] = renderTarget("FinalComposite1", GFXAPI::RGBA16F);

    // Each pair's colour texture, attached to its framebuffer. The
    // voxel-lighting pass reads and writes its textures directly: those two
    // framebuffers are not bound here.
    static const char* const kVoxelLightingNames[2] = {"VXLighting0", "VXLighting1"};
    static const char* const kFogNames[2] = {"VolumetricFog0", "VolumetricFog1"};
    static const char* const kRaytraceNames[2] = {"Raytrace0", "Raytrace1"};
    struct Pair {
        const char* const* names;
        GFXAPI::Texture** textures;
        GFXAPI::Framebuffer** framebuffers;
        bool bind;
    };
    // Voxel lighting is attached but not applied, since its pass does not bind these framebuffers.
    const Pair pairs[3] = {
        {kVoxelLightingNames, set->voxelLightingTexture, set->voxelLighting, false},
        {kFogNames, set->volumetricFogTexture, set->volumetricFog, true},
        {kRaytraceNames, set->raytraceTexture, set->raytrace, true},
    };
    for (const Pair& pair : pairs) {
        for (int i = 0; i < 2; ++i) {
            // The texture is written into the set's array through the Pair's pointer.
            pair.textures[i] = renderTarget(pair.names[i], GFXAPI::RGBA16F);
            GFXAPI::fbAttachTexture(pair.framebuffers[i], kColorSlot0, pair.textures[i]);
        }
        if (pair.bind) {
            GFXAPI::fbApplyAttachments(pair.framebuffers[0]);
            GFXAPI::fbApplyAttachments(pair.framebuffers[1]);
        }
    }

    // A set's first frame reads the previous entries of the final-composite
    // and voxel-light pairs, and the fog the previous depth. The colour
    // targets start at zero (txtCreateTarget); a new depth texture is
    // undefined: the far plane. The fog sets its own history aside (fogFrame).
    for (int i = 0; i < 2; ++i)
        GFXAPI::txtClearDepthStencil(set->depth[i], 1.0f);
    return set;
}

// ---- Frame ----

bool deferredRenderBegin(GFXAPI::Framebuffer* destination)
{
    GBufferSet* set = currentGBufferSet;
    if (set) {
        // The count starts at 0 and is raised first, so the first frame is frame 1 with parity 1.
        // A fogFrame of 0 can therefore never match a real frame.
        ++set->frame;
        set->parity = 1u - set->parity;
        // This must happen before deferredSetCamera overwrites `camera` with this frame's camera.
        Camera::CopyFrom(set->previousCamera, set->camera);
    }

    glDisable(GL_CULL_FACE);
    glDepthFunc(GL_LESS);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    // Without the extension the switch would raise GL_INVALID_ENUM.
    if (GFXAPI::renderStateHasConservativeRaster())
        glDisable(GL_CONSERVATIVE_RASTERIZATION_NV);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    // A mask of 0 stops all stencil writes. Zero-to-one depth matches the depth clear of 1.
    glStencilMask(0u);
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);

    if (set) {
        const uint32_t p = set->parity;
        // Particles get this frame's scene depth, so they are depth-tested against the G-buffer.
        if (g_targets.particles)
            GFXAPI::fbAttachTexture(g_targets.particles, kDepthSlot, set->depth[p]);
        GFXAPI::fbAttachTexture(set->deferredDeep, kDepthSlot, set->depth[p]);
        GFXAPI::fbAttachTexture(set->deferredDeep, kColorSlot0, set->color[p]);
        // Colour slots: 0 is colour, 1 normals, 2 material tags, 3 the shared emissive target.
        GFXAPI::fbAttachTexture(set->deferredDeep, kColorSlot0 + 1, set->normalAttribute);
        GFXAPI::fbAttachTexture(set->deferredDeep, kColorSlot0 + 2, set->materialTags);
        GFXAPI::fbAttachTexture(set->deferredDeep, kColorSlot0 + 3, g_targets.emissive);
        // The lighting output shares this frame's depth.
        GFXAPI::fbAttachTexture(set->deferredDeepShadow, kDepthSlot, set->depth[p]);
        GFXAPI::fbAttachTexture(set->deferredDeepShadow, kColorSlot0, set->globalShadows);
        GFXAPI::fbAttachTexture(set->deferredHbao, kColorSlot0, set->ambientOcclusion);
        if (g_targets.linearDepth)
            GFXAPI::fbAttachTexture(g_targets.linearDepth, kColorSlot0, g_targets.linearDepthTexture);
    }

    // The binding is saved before the destination is set, so a failure can restore it.
    GFXAPI::fbPush();
    GFXAPI::fbCurrent = destination;
    if (destination && GFXAPI::setcurrent(destination)) {
        if (set) {
            // The view size comes from the destination, and deferredSetCamera uses it for the
            // aspect.
            set->viewWidth = GFXAPI::fbGetWidth(destination);
            set->viewHeight = GFXAPI::fbGetHeight(destination);
        }
        return true;
    }
    LOG_INFO_AT("deferredRenderBegin", "Destination framebuffer %s not valid",
                destination ? destination->name.c_str() : "(none)");
    GFXAPI::fbPop();
    return false;
}

void deferredClearTargets()
{
    // The program cache is reset along with the GL binding, so the next draw binds its program
    // again.
    glUseProgram(0);
    currentShaderProgram = nullptr;
    glDepthMask(GL_TRUE);

    GBufferSet* set = currentGBufferSet;
    if (set) {
        const uint32_t p = set->parity;
        GFXAPI::fbApplyAttachments(set->deferredDeep);
        // Opaque black, with alpha 1. Only this frame's entry is cleared, and the other keeps its
        // history.
        GFXAPI::txtClearColorMipF(set->color[p], GFXAPI::clearColorMake(0.0f, 0.0f, 0.0f, 1.0f));
        GFXAPI::txtClearDepthStencil(set->depth[p], 1.0f);
    }
    GFXAPI::txtClearColorMipF(g_targets.blendedParticles, GFXAPI::clearColorMake(0.0f, 0.0f, 0.0f, 1.0f));
    // All four channels are cleared to zero.
    GFXAPI::txtClearColorMipF(g_targets.emissive, GFXAPI::ClearColor{});
    if (!set)
        return;
    // Bit 31 of the normal word marks a texel without a surface.
    const uint32_t noSurface[4] = {0x80000000u, 0u, 0u, 0u};
    const uint32_t zero[4] = {0u, 0u, 0u, 0u};
    // Mip 0 is cleared to the no-surface word.
    GFXAPI::txtClearColorMipI(set->normalAttribute, 0, noSurface);
    GFXAPI::txtClearColorMipI(set->materialTags, 0, zero);
    GFXAPI::fbApplyAttachments(set->deferredDeepShadow);
    GFXAPI::txtClearColorMipF(set->globalShadows, GFXAPI::ClearColor{});
    // Only this frame's ray-trace entry is cleared, and the previous one stays as history.
    GFXAPI::txtClearColorMipF(GFXAPI::fbColorTexture(set->raytrace[set->parity]),
                              GFXAPI::clearColorMake(0.0f, 0.0f, 0.0f, 1.0f));
}

void deferredSetCamera(const Camera& camera)
{
    GBufferSet* set = currentGBufferSet;
    if (!set)
        return;
    Camera::CopyFrom(set->camera, camera);

    // Before a frame has bound its destination the view size is unknown: the
    // render size stands in, so the rays stay finite.
    const float viewWidth = float(set->viewWidth ? set->viewWidth : uint32_t(GFXAPI::kRenderWidth));
    const float viewHeight = float(set->viewHeight ? set->viewHeight : uint32_t(GFXAPI::kRenderHeight));
    const double aspect = double(viewWidth / viewHeight);
    // fov times pi over 360 is half the field of view in radians, so h is 2 tan(fov/2). With fov
    // 90 and a 16:9 view, h is 2 and w is about 3.556.
    const double h = 2.0 * std::tan(double(camera.fov) * (std::numbers::pi / 360.0));
    const double w = h * aspect;
    // The corners start bottom-left and go counter-clockwise on the plane z = -1. The 16:9 example
    // gives x = ±1.778 and y = ±1.
    const float rays[12] = {
        float(-w / 2), float(-h / 2), -1.0f,  //
        float(w / 2),  float(-h / 2), -1.0f,  //
        float(w / 2),  float(h / 2),  -1.0f,  //
        float(-w / 2), float(h / 2),  -1.0f,  //
    };
    Geometry* plane = deferredPrograms.plane;
    GFXAPI::Buffer* buffer = plane ? geomFindAttribute(plane, "VTXDeferredProjectionPlane") : nullptr;
    // The write is skipped without the plane, without a CPU copy, or when the buffer is under 48
    // bytes.
    if (!buffer || !buffer->cpu || buffer->size < sizeof rays)
        return;
    std::memcpy(buffer->cpu, rays, sizeof rays);
    // The CPU copy is overwritten first and then sent to the GPU.
    GFXAPI::bufUpload(buffer);
}
