#pragma once
// The deferred renderer's per-layer targets and the calls with which a graph
// frame begins. Only what the frame's evaluation and executor use exists so
// far: the two framebuffers of a set, the particles framebuffer, and a frame
// begin that saves the binding and binds the destination. The G-buffer
// textures, parity flip, attachments and clears come with the renderer.

#include "scene/camera.h"

#include <cstdint>

namespace GFXAPI {
struct Framebuffer;
struct Texture;
}

struct GBufferSet {
    GFXAPI::Framebuffer* deferredDeep = nullptr;        // "deferred_deep": where "Deferred" items draw
    GFXAPI::Framebuffer* deferredDeepShadow = nullptr;  // "deferred_deep_shadow": the frame's destination
    uint32_t parity = 0;
    // "txtDeferredDepth0" and "txtDeferredDepth1"; `parity` picks the current one.
    GFXAPI::Texture* depth[2] = {};
    // The camera the frame was rendered with; the layer compositor publishes it.
    Camera frameCamera;
};

// Set by the layer compositor before each project's graph is evaluated; every
// renderer function works on it.
extern GBufferSet* currentGBufferSet;

// The process-wide "deferred_particles" framebuffer that items with target 2
// draw their "Deferred" pass into; made on first use.
GFXAPI::Framebuffer* deferredParticlesFramebuffer();

// Saves the framebuffer binding (GFXAPI::fbPush) and makes the destination
// current. When it cannot be bound: the error "Destination framebuffer %s not
// valid", the binding restored, false.
bool deferredRenderBegin(GFXAPI::Framebuffer* destination);

// Clears the current set's targets for the new frame; the binding is unchanged.
void deferredClearTargets();
