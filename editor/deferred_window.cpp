/*
 * Draws the "Deferred" window from the current project's G-buffer set, one thumbnail per target,
 * in a row when the window is wider than tall and in a column otherwise. Each frame the set is
 * swapped into currentGBufferSet while it is drawn. The encoded normals are run through the
 * program that deferredWindowInit builds, into one shared preview framebuffer, and that texture
 * fills the second slot. Hovering a thumbnail opens a tooltip window with a larger image. Blending
 * is switched off through draw-list callbacks around every image.
 */
#include "editor/deferred_window.h"

#include "editor/ui.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/shader.h"
#include "engine/timer.h"
#include "graph/project.h"
#include "renderer/deferred.h"

#include <imgui.h>

#include <cstdint>

namespace {

// Size of the enlarged image in the hover tooltip, in screen pixels.
constexpr float kPreviewWidth = 792.0f;
constexpr float kPreviewHeight = 432.0f;
// Size of the preview texture the normals are decoded into; it is fixed when the texture is first
// made.
constexpr uint32_t kDecodedWidth = 768;
constexpr uint32_t kDecodedHeight = 432;
// Attachment slots of a framebuffer.
using GFXAPI::kColorSlot0;
// The encoded normals are read from this second colour attachment of deferredDeep.
constexpr int kColorSlot1 = kColorSlot0 + 1;

// Render targets store their bottom row first: shown upright.
const ImVec2 kUvTopLeft(0.0f, 1.0f);
const ImVec2 kUvBottomRight(1.0f, 0.0f);

// Stays null until deferredWindowInit runs; while it is null decodeNormals answers null and that
// slot draws as an empty rectangle.
ShaderProgram* g_normalProgram = nullptr;

struct DecodedNormals {
    GFXAPI::Framebuffer* framebuffer = nullptr;
    GFXAPI::Texture* texture = nullptr;
};

// "ui_texture_preview" with "UITexturePreview", made once and bound once so
// that it is complete.
DecodedNormals& decodedNormals()
{
    // Made on the first call only, which comes only after decodeNormals found both a program and a
    // normals texture; later calls reuse the same framebuffer and texture.
    static DecodedNormals preview = [] {
        DecodedNormals made;
        made.framebuffer = GFXAPI::fbCreate("ui_texture_preview");
        made.texture = GFXAPI::txtCreate("UITexturePreview", GFXAPI::TEXTURE_2D, kDecodedWidth, kDecodedHeight,
                                         GFXAPI::RGB8);
        GFXAPI::fbAttachTexture(made.framebuffer, kColorSlot0, made.texture);
        GFXAPI::fbApplyAttachments(made.framebuffer);
        return made;
    }();
    return preview;
}

// The encoded normals, decoded into the preview texture; null without the
// program (no GL context) or without a normals target.
GFXAPI::Texture* decodeNormals(const GBufferSet& set)
{
    GFXAPI::Texture* normals = GFXAPI::fbAttachedTexture(set.deferredDeep, kColorSlot1);
    if (!g_normalProgram || !normals)
        return nullptr;
    DecodedNormals& preview = decodedNormals();
    // Only the time field is set; the rest of the timestep keeps its default values.
    Timestep timestep;
    timestep.time = timerGetTime();
    // Every call renders into the same preview texture, so what was there before is overwritten.
    compositeFB(preview.framebuffer, g_normalProgram, timestep, {normals});
    return preview.texture;
}

ImTextureID textureId(const GFXAPI::Texture* texture)
{
    // Dear ImGui's texture id here carries the GL texture name, widened through intptr_t to the
    // pointer-sized id type.
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture->glName));
}

void drawThumbnails(const std::array<GFXAPI::Texture*, kDeferredThumbnails>& textures, ImVec2 origin, bool landscape)
{
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // One thumbnail plus a 1-pixel gap along the layout axis; landscape steps 199 px in x,
    // portrait steps 109 px in y.
    const ImVec2 step = landscape ? ImVec2(kThumbnailWidth + 1.0f, 0.0f) : ImVec2(0.0f, kThumbnailHeight + 1.0f);
    const bool hovered = ImGui::IsWindowHovered();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    GFXAPI::Texture* enlarged = nullptr;

    // Everything queued before the matching enable callback is drawn with blending off, including
    // the borders of empty slots.
    drawList->AddCallback(DisableBlendCallback, nullptr);
    ImVec2 position = origin;
    for (GFXAPI::Texture* texture : textures) {
        ImVec2 end(position.x + kThumbnailWidth, position.y + kThumbnailHeight);
        if (texture) {
            drawList->AddImage(textureId(texture), position, end, kUvTopLeft, kUvBottomRight);
            // A half-open test, so together with the 1-pixel gaps the mouse can fall in at most
            // one thumbnail.
            if (hovered && mouse.x >= position.x && mouse.x < end.x && mouse.y >= position.y && mouse.y < end.y)
                enlarged = texture;
        } else {
            // A target the set does not hold (yet): an empty slot.
            drawList->AddRect(position, end, ImGui::GetColorU32(ImGuiCol_Border));
        }
        position.x += step.x;
        position.y += step.y;
    }
    drawList->AddCallback(EnableBlendCallback, nullptr);

    if (!enlarged)
        return;
    // A tooltip-flagged window that resizes itself to fit the enlarged image; it is only opened
    // while some thumbnail is hovered.
    ImGui::Begin("1", nullptr,
                 ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar);
    ImDrawList* tooltip = ImGui::GetWindowDrawList();
    tooltip->AddCallback(DisableBlendCallback, nullptr);
    ImGui::Image(textureId(enlarged), ImVec2(kPreviewWidth, kPreviewHeight), kUvTopLeft, kUvBottomRight);
    tooltip->AddCallback(EnableBlendCallback, nullptr);
    ImGui::End();
}

}  // namespace

void deferredWindowInit()
{
    // Made once: programs are kept until the process ends.
    if (!g_normalProgram)
        g_normalProgram = shaderBuildProgramFromFiles("shaders/basic.vsh", "shaders/decode_normals.fsh", "", "", "", {});
}

ShaderProgram* deferredNormalProgram()
{
    return g_normalProgram;
}

std::array<GFXAPI::Texture*, kDeferredThumbnails> deferredThumbnailTextures(const GBufferSet& set,
                                                                              GFXAPI::Texture* decodedNormals)
{
    // The order must match the thumbnail order the header lists; slot 1 is the decoded texture the
    // caller passes in. The reflections come from the global deferredTargets, not from the set.
    // Voxel lighting uses the low bit of parity to pick its buffer, so a parity of 3 picks
    // voxelLighting[1].
    return {
        GFXAPI::fbColorTexture(set.deferredDeep),
        decodedNormals,
        GFXAPI::fbDepthTexture(set.deferredDeep),
        GFXAPI::fbColorTexture(set.deferredDeepShadow),
        GFXAPI::fbColorTexture(set.deferredHbao),
        GFXAPI::fbColorTexture(deferredTargets().ssrDest),
        GFXAPI::fbColorTexture(set.voxelLighting[set.parity & 1u]),
    };
}

void DrawDeferredWindow()
{
    ImGui::SetNextWindowSize(ImVec2(200.0f, 300.0f), ImGuiCond_FirstUseEver);
    bool open = ImGui::Begin("Deferred");
    // With no project or no set, the window is still begun and ended but left empty.
    GBufferSet* set = CurrentProject ? CurrentProject->gbuffers : nullptr;
    if (open && set) {
        // The global points at this set only while the window gathers and decodes, and is then put
        // back for the rest of the frame.
        GBufferSet* previous = currentGBufferSet;
        currentGBufferSet = set;
        ImVec2 size = ImGui::GetWindowSize();
        // The first-use size of 200 by 300 gives a column.
        bool landscape = size.x > size.y;
        ImVec2 origin = ImGui::GetCursorScreenPos();
        // Reserves layout room for the thumbnails, which are drawn straight into the draw list; in
        // landscape this is 7 × 198 + 4 = 1390 by 112.
        ImVec2 area = landscape ? ImVec2(kDeferredThumbnails * kThumbnailWidth + 4.0f, kThumbnailHeight + 4.0f)
                                : ImVec2(kThumbnailWidth + 4.0f, kDeferredThumbnails * kThumbnailHeight + 4.0f);
        ImGui::Dummy(area);
        // The origin was read before Dummy moved the cursor, so the thumbnails are drawn over the
        // area just reserved.
        drawThumbnails(deferredThumbnailTextures(*set, decodeNormals(*set)), origin, landscape);
        currentGBufferSet = previous;
    }
    ImGui::End();
}
