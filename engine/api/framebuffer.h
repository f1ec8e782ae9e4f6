#pragma once
// Off-screen render targets: named GL framebuffers whose six attachment slots
// are attached lazily at the next bind, and the stack that lets nested render
// code switch targets and come back. Main thread only.

#include "engine/api/texture.h"

#include <glbinding/gl/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace GFXAPI {

// Every render target uses this size, whatever the window's.
constexpr int32_t kRenderWidth = 1920;
constexpr int32_t kRenderHeight = 1080;

// Slot 0 depth, slot 1 stencil, slots 2 to 5 colour attachments 0 to 3.
constexpr int kFramebufferSlots = 6;
constexpr int kDepthSlot = 0;
constexpr int kStencilSlot = 1;
constexpr int kColorSlot0 = 2;
constexpr int kFramebufferStackSize = 7;

struct FramebufferAttachment {
    int32_t layer = 0;  // cube-map face for cube textures
    int32_t level = 0;
    Texture* texture = nullptr;
};

struct Framebuffer {
    bool dirty = true;
    int32_t drawBuffers[8] = {};  // attachment slots 2 to 5
    int32_t drawBufferCount = 0;
    gl::GLuint glName = 0;
    // 0 = no limit; a renderer drawing at a smaller size than the attachments sets it.
    uint32_t viewportLimitWidth = 0;
    uint32_t viewportLimitHeight = 0;
    // From the smallest attachment; preset by the creator for attachment-less use.
    int32_t width = 0;
    int32_t height = 0;
    FramebufferAttachment attachments[kFramebufferSlots];
    std::string name;
};

// The current framebuffer, null for the window.
extern Framebuffer* fbCurrent;
// The window's framebuffer name, read from the GL by start-up.
extern gl::GLuint fbWindowFramebuffer;

// Framebuffers live until the process ends; this module owns them.
Framebuffer* fbCreate(std::string_view name);
// Binds for drawing, re-attaches what changed, sets the viewport. True when
// the framebuffer is complete and up to date; always true for null. Callers
// store the framebuffer in fbCurrent first.
bool setcurrent(Framebuffer* framebuffer);
// Stores the attachment; a texture not yet on the GPU is uploaded and its CPU
// pixels are freed. Re-binds at once when the framebuffer is current.
bool fbAttachTexture(Framebuffer* framebuffer, int slot, Texture* texture, int32_t layer = 0, int32_t level = 0);
// Empties every slot that holds the texture and marks those framebuffers for
// re-attaching at their next bind; txtDestroy calls it before the texture goes.
void fbForgetTexture(const Texture* texture);
// Saves fbCurrent (at most seven); binds nothing.
void fbPush();
// Restores the last saved framebuffer and binds it.
void fbPop();
// The texture in a slot; null for an empty slot or a null framebuffer.
Texture* fbAttachedTexture(const Framebuffer* framebuffer, int slot);
// Colour attachment 0 and the depth attachment, the same way.
Texture* fbColorTexture(const Framebuffer* framebuffer);
Texture* fbDepthTexture(const Framebuffer* framebuffer);
uint32_t fbGetWidth(const Framebuffer* framebuffer);
uint32_t fbGetHeight(const Framebuffer* framebuffer);
// Binds the framebuffer once, so that changed attachments take effect, its
// size is current and it is validated, and leaves the binding as it was.
void fbApplyAttachments(Framebuffer* framebuffer);

// Saved entries, for diagnostics and tests.
int fbStackDepth();

}  // namespace GFXAPI
