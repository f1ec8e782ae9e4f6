/*
 * Tests the Deferred window headless. The fixture gives a new project a G-buffer set whose
 * framebuffers point at texture records with made-up GL names, makes that project current, and
 * sets a different set as the current G-buffer set. Each test draws the window through
 * HeadlessImGui frames and reads the draw list back. The checks cover thumbnail order and
 * placement in wide and narrow windows, upright texture coordinates, the blend callbacks that
 * bracket the images, the enlarged tooltip on hover, and an empty window for a project without
 * G-buffers. After each draw the fixture also records which set is current once DrawDeferredWindow
 * has returned.
 */
#include "editor/deferred_window.h"

#include "draw_data_inspection.h"
#include "editor/ui.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "support/imgui_headless.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <vector>

namespace {

// A G-buffer set made of records only: GL names that no GL ever saw, enough
// for the window to draw their thumbnails headless (without the decoding
// program there is no decoded-normals preview, without the renderer's start-up
// no reflection target).
class DeferredWindowTest : public ::testing::Test {
protected:
    DeferredWindowTest()
    {
        // Each texture has its own name from 11 to 17, so a drawn image can be matched to its
        // texture through the ID the draw command carries.
        albedo.glName = 11;
        depth.glName = 12;
        shadows.glName = 13;
        normals.glName = 14;
        occlusion.glName = 15;
        voxelLight[0].glName = 16;
        voxelLight[1].glName = 17;
        // The deep framebuffer holds depth at attachment 0 and its two colour textures at 2 and 3;
        // every other framebuffer carries its one texture at attachment 2.
        deep.attachments[2].texture = &albedo;
        deep.attachments[3].texture = &normals;
        deep.attachments[0].texture = &depth;
        deepShadow.attachments[2].texture = &shadows;
        hbao.attachments[2].texture = &occlusion;
        voxelLighting[0].attachments[2].texture = &voxelLight[0];
        voxelLighting[1].attachments[2].texture = &voxelLight[1];
        set.deferredDeep = &deep;
        set.deferredDeepShadow = &deepShadow;
        set.deferredHbao = &hbao;
        set.voxelLighting[0] = &voxelLighting[0];
        set.voxelLighting[1] = &voxelLighting[1];

        // The project current before the test is kept so the destructor can make it current again.
        previous = CurrentProject;
        project = CreateProject("deferred");
        project->gbuffers = &set;
        MakeProjectCurrent(project);
        // A different set is current before any draw, so the tests can check that the window puts
        // it back when it returns.
        currentGBufferSet = &other;
    }
    ~DeferredWindowTest() override
    {
        // The global is cleared because it points at a fixture member that is about to be
        // destroyed.
        currentGBufferSet = nullptr;
        if (previous)
            MakeProjectCurrent(previous);
    }

    void draw(ImVec2 size)
    {
        ui.frame([&] {
            // The window exists only after its first frame, so the size is applied from the second
            // draw on; the tests therefore draw twice before they read the layout.
            if (ImGui::FindWindowByName("Deferred"))
                ImGui::SetWindowSize("Deferred", size);
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            DrawDeferredWindow();
            // This is read after DrawDeferredWindow has returned but still inside the frame, so it
            // shows the set the window left current.
            seenDuringDraw = currentGBufferSet;
        });
    }

    HeadlessImGui ui{1920.0f, 1080.0f};
    GFXAPI::Texture albedo, depth, shadows, normals, occlusion, voxelLight[2];
    GFXAPI::Framebuffer deep, deepShadow, hbao, voxelLighting[2];
    GBufferSet set, other;
    Project* project = nullptr;
    Project* previous = nullptr;
    GBufferSet* seenDuringDraw = nullptr;
};

}  // namespace

TEST_F(DeferredWindowTest, ThumbnailsRunAcrossAWideWindowAndDownANarrowOne)
{
    struct Case {
        ImVec2 windowSize;
        ImVec2 step;
    };
    // The step is the pitch between thumbnail slots: sideways in the wide window and downward in
    // the narrow one. For example, slot 6 lies 6 × 199 = 1194 pixels right of slot 0 in the wide
    // case.
    const Case cases[] = {
        {{1500.0f, 200.0f}, {199.0f, 0.0f}},
        {{220.0f, 900.0f}, {0.0f, 109.0f}},
    };
    for (const Case& c : cases) {
        draw(c.windowSize);
        draw(c.windowSize);
        std::vector<DrawnImage> images = drawnImages("Deferred");
        // Slots 1 (decoded normals) and 5 (reflections) stay empty here; the
        // voxel lighting is the current parity's.
        ASSERT_EQ(images.size(), 5u);
        // The images appear in the order albedo, depth, shadows, occlusion and voxel light, and
        // they sit in slots 0, 2, 3, 4 and 6.
        const intptr_t order[] = {11, 12, 13, 15, 16};
        const int slot[] = {0, 2, 3, 4, 6};
        ImVec2 origin(images[0].min.x, images[0].min.y);
        for (size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(images[i].texture, order[i]);
            EXPECT_FLOAT_EQ(images[i].min.x, origin.x + c.step.x * float(slot[i]));
            EXPECT_FLOAT_EQ(images[i].min.y, origin.y + c.step.y * float(slot[i]));
            EXPECT_FLOAT_EQ(images[i].max.x - images[i].min.x, kThumbnailWidth);
            EXPECT_FLOAT_EQ(images[i].max.y - images[i].min.y, kThumbnailHeight);
            // Upright: v runs from 1 at the top to 0 at the bottom.
            EXPECT_EQ(images[i].uvMin.x, 0.0f);
            EXPECT_EQ(images[i].uvMin.y, 1.0f);
            EXPECT_EQ(images[i].uvMax.x, 1.0f);
            EXPECT_EQ(images[i].uvMax.y, 0.0f);
        }
        std::vector<DrawnCommand> commands = drawnCommands("Deferred");
        // Blending is switched off before the first image and switched back on after the last one.
        EXPECT_EQ(commands.front().callback, &DisableBlendCallback);
        EXPECT_EQ(commands.back().callback, &EnableBlendCallback);
    }
    EXPECT_EQ(seenDuringDraw, &other) << "the project's set is current only while the window draws";

    // Parity 1 picks the second voxel lighting framebuffer, so the last thumbnail becomes texture
    // 17.
    set.parity = 1;
    draw({1500.0f, 200.0f});
    std::vector<DrawnImage> images = drawnImages("Deferred");
    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(images[4].texture, 17);
}

TEST_F(DeferredWindowTest, HoveringAThumbnailShowsItEnlargedInATooltip)
{
    draw({1500.0f, 200.0f});
    draw({1500.0f, 200.0f});
    const std::vector<DrawnImage> thumbnails = drawnImages("Deferred");
    ASSERT_EQ(thumbnails.size(), 5u);
    // Depth, occlusion and voxel lighting.
    for (size_t index : {size_t(1), size_t(3), size_t(4)}) {
        const DrawnImage& thumbnail = thumbnails[index];
        SCOPED_TRACE(thumbnail.texture);
        // The pointer goes 5 pixels inside the thumbnail's top-left corner.
        ui.mouseMove(thumbnail.min.x + 5.0f, thumbnail.min.y + 5.0f);
        // The tooltip of the thumbnail before covers this one for a frame,
        // and a new tooltip measures itself for one.
        for (int frame = 0; frame < 3; ++frame)
            draw({1500.0f, 200.0f});
        // The tooltip's commands are read from the draw list owned by "1".
        std::vector<DrawnCommand> tooltip = drawnCommands("1");
        ASSERT_EQ(tooltip.size(), 3u);
        EXPECT_EQ(tooltip[0].callback, &DisableBlendCallback);
        EXPECT_EQ(tooltip[1].image.texture, thumbnail.texture);
        // The enlarged copy is 792 by 432 pixels, whatever the size of the thumbnail.
        EXPECT_FLOAT_EQ(tooltip[1].image.max.x - tooltip[1].image.min.x, 792.0f);
        EXPECT_FLOAT_EQ(tooltip[1].image.max.y - tooltip[1].image.min.y, 432.0f);
        // A top v of 1 means the enlarged copy is drawn upright, as the thumbnail is.
        EXPECT_EQ(tooltip[1].image.uvMin.y, 1.0f);
        EXPECT_EQ(tooltip[2].callback, &EnableBlendCallback);
    }

    // Over an empty slot (the decoded normals, left of the depth) there is
    // nothing to enlarge.
    ui.mouseMove(thumbnails[1].min.x - 199.0f + 5.0f, thumbnails[1].min.y + 5.0f);
    draw({1500.0f, 200.0f});
    // No draw list for "1" means no tooltip was drawn at all.
    EXPECT_EQ(drawListOf("1"), nullptr);
}

TEST_F(DeferredWindowTest, AProjectNotYetRenderedLeavesTheWindowEmpty)
{
    // With no G-buffers the window draws no commands, and the set that was current beforehand is
    // still current afterwards.
    project->gbuffers = nullptr;
    draw({1500.0f, 200.0f});
    draw({1500.0f, 200.0f});
    EXPECT_TRUE(drawnCommands("Deferred").empty());
    EXPECT_EQ(seenDuringDraw, &other);
}
