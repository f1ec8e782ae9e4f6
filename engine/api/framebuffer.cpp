/*
 * Keeps every framebuffer in one owning list and applies attachment changes lazily.
 * fbAttachTexture and fbForgetTexture only record slots and set dirty. The next setcurrent binds
 * the GL object and lets attachSlots attach or detach all six slots, size the framebuffer from its
 * smallest attachment and check it, then sets draw buffers and the viewport. fbCurrent is the
 * shared record of what is bound: callers set it before setcurrent, and fbPush/fbPop save and
 * restore it on a seven-entry stack whose overflow count keeps unmatched pops balanced.
 */
#include "engine/api/framebuffer.h"

#include "engine/api/gl_debug.h"
#include "engine/api/gpu_memory.h"
#include "engine/log.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

using namespace gl;

// Attachment checks report as part of a bind.
#define FB_LOG_ERROR(...) LOG_ERROR_AT("GFXAPI::setcurrent", __VA_ARGS__)

namespace GFXAPI {

Framebuffer* fbCurrent = nullptr;
GLuint fbWindowFramebuffer = 0;

namespace {

std::vector<std::unique_ptr<Framebuffer>> g_framebuffers;

// Saved fbCurrent values, bottom at index 0; a null entry stands for the window.
Framebuffer* g_stack[kFramebufferStackSize] = {};
int g_stackCount = 0;
// Pushes refused by a full stack; their pops return to the top entry and
// leave it saved for its own pop.
int g_overflowCount = 0;

// Null is the window framebuffer, named for log lines.
const char* stackEntryName(const Framebuffer* framebuffer)
{
    return framebuffer ? framebuffer->name.c_str() : "<default>";
}

// Size of a mip level, clamped to int32 before the shift; levels outside 0 to 30 give 0. Example:
// 1920 at level 1 gives 960, at level 3 gives 240.
int32_t shiftedSize(uint32_t size, int32_t level)
{
    if (level < 0 || level > 30)
        return 0;
    return int32_t(std::min<uint32_t>(size, INT32_MAX) >> level);
}

// Maps slots 2 to 5 to GL_COLOR_ATTACHMENT0 to 3; slot 4 gives GL_COLOR_ATTACHMENT2.
GLenum colorAttachment(int slot)
{
    return GL_COLOR_ATTACHMENT0 + unsigned(slot - 2);
}

// Attaches the slots again; false when the GL calls the result incomplete.
bool attachSlots(Framebuffer* framebuffer)
{
    // Works on GL_DRAW_FRAMEBUFFER, so the framebuffer must already be bound there. The draw
    // buffer list is rebuilt from scratch: only colour slots holding a texture with an image are
    // listed, in slot order, for setcurrent's glDrawBuffers.
    framebuffer->drawBufferCount = 0;
    // Starts at the maximum so each attachment's min narrows it; the result is the smallest
    // attached size.
    int32_t width = INT32_MAX;
    int32_t height = INT32_MAX;
    bool anyTexture = false;

    for (int slot = 0; slot < kFramebufferSlots; ++slot) {
        const FramebufferAttachment& attachment = framebuffer->attachments[slot];
        Texture* texture = attachment.texture;
        if (!texture) {
            // An emptied stencil slot is detached too, or the old texture would
            // stay attached in the GL.
            GLenum point = slot == 0 ? GL_DEPTH_ATTACHMENT : slot == 1 ? GL_STENCIL_ATTACHMENT : colorAttachment(slot);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, 0, 0);
            continue;
        }
        anyTexture = true;
        // A texture without a level-0 image still counts as present, but it is neither attached in
        // the GL nor measured.
        if (texture->images.empty() || !texture->images[0])
            continue;
        const Image& image = *texture->images[0];

        // Depth and stencil are attached at level 0 and measured at full size; a wrong type is
        // logged but still attached.
        if (slot == 0 || slot == 1) {
            if (slot == 0 && !imgIsDepthType(image.type))
                FB_LOG_ERROR("Trying to bind COLOR texture to DEPTH attachment:%s", framebuffer->name.c_str());
            if (slot == 1 && image.type != STENCIL_INDEX8 && image.type != DEPTH32F_STENCIL8)
                FB_LOG_ERROR("Trying to bind texturetype %d to STENCIL attachment:%s", int(image.type),
                          framebuffer->name.c_str());
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, slot == 0 ? GL_DEPTH_ATTACHMENT : GL_STENCIL_ATTACHMENT,
                                   GL_TEXTURE_2D, texture->glName, 0);
            width = std::min(width, shiftedSize(image.width, 0));
            height = std::min(height, shiftedSize(image.height, 0));
            CHECK_GL_ERROR("Error for framebuffer:%s (%d)", framebuffer->name.c_str(), int(framebuffer->glName));
            continue;
        }

        if (imgIsDepthType(image.type) || image.type == STENCIL_INDEX8)
            FB_LOG_ERROR("Trying to bind DEPTH/STENCIL texture to COLOR attachment:%s", framebuffer->name.c_str());
        // For cube textures the layer picks the face: layer 2 gives
        // GL_TEXTURE_CUBE_MAP_POSITIVE_Y.
        GLenum target = texture->type == TEXTURE_CUBE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + unsigned(attachment.layer)
                                                      : GL_TEXTURE_2D;
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, colorAttachment(slot), target, texture->glName,
                               attachment.level);
        // Colour size is that of the attached mip level.
        width = std::min(width, shiftedSize(image.width, attachment.level));
        height = std::min(height, shiftedSize(image.height, attachment.level));
        framebuffer->drawBuffers[framebuffer->drawBufferCount++] = slot;
    }

    // With no texture in any slot, the GL needs default dimensions for the framebuffer to be
    // complete; the preset width and height are used and kept.
    if (!anyTexture) {
        glNamedFramebufferParameteri(framebuffer->glName, GL_FRAMEBUFFER_DEFAULT_WIDTH, framebuffer->width);
        glNamedFramebufferParameteri(framebuffer->glName, GL_FRAMEBUFFER_DEFAULT_HEIGHT, framebuffer->height);
        width = framebuffer->width;
        height = framebuffer->height;
    }

    // Checked on the draw binding, which the caller has made this framebuffer.
    bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    framebuffer->width = width;
    framebuffer->height = height;
    // The size is stored even when incomplete; dirty stays true, so each later bind tries again.
    if (!complete) {
        FB_LOG_ERROR("Framebuffer object %d (%s) not valid", int(framebuffer->glName), framebuffer->name.c_str());
        return false;
    }
    framebuffer->dirty = false;
    return true;
}

}  // namespace

// Each framebuffer is allocated on its own, so the returned pointer stays valid when the list
// grows; none is ever removed. It starts dirty, so its first bind attaches.
Framebuffer* fbCreate(std::string_view name)
{
    auto framebuffer = std::make_unique<Framebuffer>();
    framebuffer->name = std::string(name);
    glCreateFramebuffers(1, &framebuffer->glName);
    glLabelObject(GL_FRAMEBUFFER, framebuffer->glName, framebuffer->name);
    // Discards errors raised by creation or labelling, so later checks report only their own.
    glDrainErrors();
    g_framebuffers.push_back(std::move(framebuffer));
    return g_framebuffers.back().get();
}

Texture* fbAttachedTexture(const Framebuffer* framebuffer, int slot)
{
    if (!framebuffer || slot < 0 || slot >= kFramebufferSlots)
        return nullptr;
    return framebuffer->attachments[slot].texture;
}

Texture* fbColorTexture(const Framebuffer* framebuffer)
{
    return fbAttachedTexture(framebuffer, kColorSlot0);
}

Texture* fbDepthTexture(const Framebuffer* framebuffer)
{
    return fbAttachedTexture(framebuffer, kDepthSlot);
}

uint32_t fbGetWidth(const Framebuffer* framebuffer)
{
    // Null answers the fixed render size. A nonzero limit only shrinks the result: width 1920 with
    // limit 960 gives 960, with limit 2560 stays 1920.
    if (!framebuffer)
        return uint32_t(kRenderWidth);
    uint32_t size = uint32_t(framebuffer->width);
    uint32_t limit = framebuffer->viewportLimitWidth;
    return limit != 0 && limit < size ? limit : size;
}

uint32_t fbGetHeight(const Framebuffer* framebuffer)
{
    if (!framebuffer)
        return uint32_t(kRenderHeight);
    uint32_t size = uint32_t(framebuffer->height);
    uint32_t limit = framebuffer->viewportLimitHeight;
    return limit != 0 && limit < size ? limit : size;
}

void fbApplyAttachments(Framebuffer* framebuffer)
{
    if (fbCurrent == framebuffer) {
        setcurrent(framebuffer);
        return;
    }
    // Not current: save the current target, bind this one through fbCurrent, and let the pop's
    // setcurrent rebind the previous one.
    fbPush();
    fbCurrent = framebuffer;
    setcurrent(framebuffer);
    fbPop();
}

bool setcurrent(Framebuffer* framebuffer)
{
    // Clears older errors so the checks below report only this bind.
    glDrainErrors();
    if (!framebuffer) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbWindowFramebuffer);
        glViewport(0, 0, kRenderWidth, kRenderHeight);
        CHECK_GL_ERROR("Framebuffer bound default");
        return true;
    }

    const char* name = framebuffer->name.c_str();
    int glName = int(framebuffer->glName);
    CHECK_GL_ERROR("Framebuffer %d <%s> binding precheck", glName, name);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer->glName);
    glDrainErrors();
    CHECK_GL_ERROR("Framebuffer %d <%s> bound", glName, name);

    // A clean framebuffer skips attaching. A dirty one is attached now and stays dirty if
    // incomplete, which skips glDrawBuffers and makes the result false.
    bool complete = !framebuffer->dirty || attachSlots(framebuffer);
    if (complete) {
        GLenum buffers[8];
        for (int32_t i = 0; i < framebuffer->drawBufferCount; ++i)
            buffers[i] = colorAttachment(framebuffer->drawBuffers[i]);
        glDrawBuffers(framebuffer->drawBufferCount, buffers);
    }

    // GLsizei is signed, so sizes are clamped to INT32_MAX; fbGetWidth/Height apply the viewport
    // limits.
    GLsizei width = GLsizei(std::min<uint32_t>(fbGetWidth(framebuffer), INT32_MAX));
    GLsizei height = GLsizei(std::min<uint32_t>(fbGetHeight(framebuffer), INT32_MAX));
    glViewport(0, 0, width, height);
    CHECK_GL_ERROR("Error for framebuffer:%s (%d)", name, glName);
    CHECK_GL_ERROR("Framebuffer %d <%s> bound. Exit", glName, name);
    return !framebuffer->dirty;
}

bool fbAttachTexture(Framebuffer* framebuffer, int slot, Texture* texture, int32_t layer, int32_t level)
{
    if (!framebuffer || slot < 0 || slot >= kFramebufferSlots)
        return false;
    // Only recorded here; the GL attachment happens at the next bind through attachSlots.
    framebuffer->attachments[slot] = {layer, level, texture};
    framebuffer->dirty = true;
    if (texture && !texture->glName) {
        txtUpload(texture);
        // Rendering owns the contents from now on.
        for (Image* image : texture->images)
            imgFreePixels(image);
    }
    // Moves the texture's charged bytes to the render-target kind.
    if (texture)
        gpuMemoryMarkTarget(texture->glName);
    // For the current framebuffer the result is the completeness from the immediate rebind;
    // otherwise true, with the check deferred to the next bind.
    if (framebuffer == fbCurrent)
        return setcurrent(framebuffer);
    return true;
}

void fbForgetTexture(const Texture* texture)
{
    if (!texture)
        return;
    // Clears matching slots in every framebuffer without GL calls; each emptied slot is detached
    // when its framebuffer is next bound.
    for (const auto& framebuffer : g_framebuffers) {
        for (FramebufferAttachment& attachment : framebuffer->attachments) {
            if (attachment.texture != texture)
                continue;
            attachment = FramebufferAttachment{};
            framebuffer->dirty = true;
        }
    }
}

// ---- Stack ----

void fbPush()
{
    // Full stack: the push is only counted. Example: at seven entries, two more pushes give a
    // count of 2; the next two pops rebind the top entry, and only the third removes it.
    if (g_stackCount == kFramebufferStackSize) {
        LOG_ERROR("Framebuffer stack overflow! (current top:%s)", stackEntryName(g_stack[g_stackCount - 1]));
        ++g_overflowCount;
        return;
    }
    g_stack[g_stackCount++] = fbCurrent;
}

void fbPop()
{
    // Pops of refused pushes come first; they restore and rebind the top entry without removing
    // it.
    if (g_overflowCount > 0) {
        --g_overflowCount;
        fbCurrent = g_stack[g_stackCount - 1];
        setcurrent(fbCurrent);
        return;
    }
    // Unmatched pop: it is logged, and fbCurrent and the binding are left as they are.
    if (g_stackCount == 0) {
        LOG_ERROR("Framebuffer stack underflow! (current bottom:%s)", stackEntryName(g_stack[0]));
        return;
    }
    fbCurrent = g_stack[--g_stackCount];
    setcurrent(fbCurrent);
}

int fbStackDepth()
{
    return g_stackCount;
}

}  // namespace GFXAPI
