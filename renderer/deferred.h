#pragma once
// The deferred renderer's render targets and the start of each frame. A few
// targets exist once per process (wireframe, blended particles, screen-space
// reflection, linear depth, emissive, a scratch colour target); everything of
// one rendered image lives in a GBufferSet, one per layer position of the
// frame compositor: the G-buffer and the history pairs of the temporal passes.
// Every target has the render size. Main thread only.

#include "scene/camera.h"

#include <cstdint>

namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

// Pairs are indexed by parity: entry [parity] is this frame's, entry
// [1 - parity] what the previous frame rendered into the set left there.
struct GBufferSet {
    GFXAPI::Texture* depth[2] = {};      // "txtDeferredDepth{0,1}", DEPTH32F_STENCIL8
    GFXAPI::Texture* depthHalf[2] = {};  // "txtDeferredDepthHalfRes{0,1}", half the render size
    GFXAPI::Texture* color[2] = {};      // "txtDeferredColor{0,1}", RGBA16F: albedo, background
    GFXAPI::Texture* normalAttribute = nullptr;  // "txtDeferredNormalAttribute", R32UI
    GFXAPI::Texture* materialTags = nullptr;     // "txtDeferredMetalnessRoughnessMaterialTags", RGBA16UI
    GFXAPI::Texture* globalShadows = nullptr;    // "txtDeferredGlobalShadows", RGBA16F: the light pass's output
    GFXAPI::Texture* ambientOcclusion = nullptr; // "txtDeferredHBAO", R16F
    GFXAPI::Texture* finalComposite[2] = {};     // "FinalComposite{0,1}", RGBA16F: the set's image and its history
    GFXAPI::Framebuffer* deferredDeep = nullptr;        // "deferred_deep": the G-buffer pass
    GFXAPI::Framebuffer* deferredDeepShadow = nullptr;  // "deferred_deep_shadow": the frame's destination, lit here
    GFXAPI::Framebuffer* deferredHbao = nullptr;        // "deferred_hbao"
    GFXAPI::Framebuffer* deferredParticles = nullptr;   // "deferred_particles" of the set; nothing is attached
    GFXAPI::Framebuffer* voxelLighting[2] = {};         // "deferred_voxel_lighting{0,1}" with "VXLighting{0,1}"
    GFXAPI::Framebuffer* volumetricFog[2] = {};         // "deferred_volumetric_fog_{0,1}" with "VolumetricFog{0,1}"
    GFXAPI::Framebuffer* raytrace[2] = {};              // "deferred_raytrace{0,1}" with "Raytrace{0,1}"
    uint32_t parity = 0;
    // Frames begun in the set, and per fog entry the frame whose fog march it
    // holds (0: none). The fog takes its previous entry as history only when
    // the set's previous frame marched into it.
    uint64_t frame = 0;
    uint64_t fogFrame[2] = {};
    Camera camera;          // of the frame being rendered
    Camera previousCamera;  // of the previous frame rendered into this set
    // Size of the frame's destination framebuffer.
    uint32_t viewWidth = 0;
    uint32_t viewHeight = 0;
    // The colour targets of the voxel-lighting, fog and ray-trace pairs, made
    // with the set and attached to their framebuffers: the set owns them.
    GFXAPI::Texture* voxelLightingTexture[2] = {};  // "VXLighting{0,1}"
    GFXAPI::Texture* volumetricFogTexture[2] = {};  // "VolumetricFog{0,1}"
    GFXAPI::Texture* raytraceTexture[2] = {};       // "Raytrace{0,1}"
};

// The process-wide targets, by role; null until deferredInit.
struct DeferredTargets {
    GFXAPI::Framebuffer* ssrSource = nullptr;    // "fxr_ssr_source"
    GFXAPI::Framebuffer* ssrDest = nullptr;      // "fxr_ssr_dest"
    GFXAPI::Framebuffer* linearDepth = nullptr;  // "deferred_linear_depth"
    GFXAPI::Framebuffer* particles = nullptr;    // "deferred_particles"
    GFXAPI::Framebuffer* wireframe = nullptr;    // "fbWireframe"
    GFXAPI::Texture* wireframeColor = nullptr;   // "txtWireframeColor", RGBA8
    GFXAPI::Texture* wireframeDepth = nullptr;   // "txtWireframeDepth", DEPTH_COMPONENT32F
    GFXAPI::Texture* linearDepthTexture = nullptr;  // "txtDeferredLinearDepth", R32F
    GFXAPI::Texture* emissive = nullptr;            // "txtDeferredEmissive", RGBA16F
    GFXAPI::Texture* tempRGBA16F = nullptr;         // "txtTempRGBA16F": the composite before the temporal resolve
    GFXAPI::Texture* ssrSourceTexture = nullptr;    // "SSRSource"
    GFXAPI::Texture* ssrDestTexture = nullptr;      // "SSRDest"
    GFXAPI::Texture* blendedParticles = nullptr;    // "BlendedParticles"
};
const DeferredTargets& deferredTargets();

// Set by the frame compositor before each project's graph is evaluated; every
// renderer function works on it.
extern GBufferSet* currentGBufferSet;

// Start-up, once the GL context exists: the process-wide targets, then
// deferredLoadPrograms and deferredInstallDrawServices.
void deferredInit();
// Every indexed draw binds the frame's material textures and light samplers
// to its program (GFXAPI::drawServices).
void deferredInstallDrawServices();
// A new set at the render size; kept by the caller for the rest of the run.
GBufferSet* deferredCreateTargets();

// The process-wide "deferred_particles" framebuffer that items with target 2
// draw their "Deferred" pass into; null until deferredInit.
GFXAPI::Framebuffer* deferredParticlesFramebuffer();

// Starts a frame of the current set: counts it, flips its parity, keeps its
// camera as the previous one, sets the frame's GL state, attaches this frame's
// targets, saves the framebuffer binding (GFXAPI::fbPush) and makes the
// destination current. When it cannot be bound:
// "Destination framebuffer %s not valid", the binding restored, false. On
// success the caller pops the binding at the end of the frame.
bool deferredRenderBegin(GFXAPI::Framebuffer* destination);

// Clears the current set's G-buffer, the lighting target, this frame's
// ray-trace target, the blended particles and the emissive target for the new
// frame; the binding is unchanged afterwards.
void deferredClearTargets();

// Makes the camera the current set's camera and writes the four corner view
// rays into the deferred plane.
void deferredSetCamera(const Camera& camera);
