#include "editor/deferred_window.h"

#include "draw_data_inspection.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/shader.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "scene/global_resources.h"
#include "support/renderer_started.h"
#include "support/gl_fixture.h"
#include "support/imgui_headless.h"
#include "support/bundled_assets.h"
#include "support/temp_dir.h"

#include <glbinding/gl/gl.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <string>

using namespace gl;

namespace {

// Packs one normal per column of a 4 x 2 target through the shared encoding;
// the upper row holds no surface: the frame's clear value on the left, a
// target never written (0) on the right.
const char* const kPackNormals = R"(#version 460
#include "shaders/gbuffer_encoding.glsl"
in vec2 vTexcoord0;
layout(location = 0) out uint outPacked;
void main()
{
	const vec3 normals[4] = vec3[](vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 0.0, 1.0),
	                               normalize(vec3(-1.0, -1.0, -1.0)));
	uint empty = vTexcoord0.x < 0.5 ? 0x80000000u : 0u;
	outPacked = vTexcoord0.y < 0.5 ? gbufferPackNormal(normals[int(vTexcoord0.x * 4.0)], 0x25u) : empty;
}
)";

uint8_t channel(uint32_t pixel, int index)
{
    return uint8_t(pixel >> (8 * index));
}

class DeferredWindowGLTest : public GLTest {
protected:
    ScopedAssetsBase base{bundledAssetsCopy()};
};

}  // namespace

TEST_F(DeferredWindowGLTest, TheDecodedNormalsThumbnailShowsEachNormalAsItsColourUpright)
{
    deferredWindowInit();
    ASSERT_NE(deferredNormalProgram(), nullptr);
    ASSERT_EQ(deferredNormalProgram()->error, 0);

    DataBuffer vertex = dataLoadFile("shaders/basic.vsh");
    ASSERT_TRUE(vertex);
    ShaderProgram* pack = shaderBuildProgramFromStrings("pack normals", vertex.view(), kPackNormals, {});
    ASSERT_EQ(pack->error, 0);
    GFXAPI::Texture* normals = GFXAPI::txtCreate("test normals", GFXAPI::TEXTURE_2D, 4, 2, GFXAPI::R32UI);
    GFXAPI::Framebuffer* packed = GFXAPI::fbCreate("test packed normals");
    GFXAPI::fbAttachTexture(packed, 2, normals);
    ASSERT_TRUE(compositeFB(packed, pack, Timestep{}, {}));

    GFXAPI::Framebuffer deep;
    deep.attachments[3].texture = normals;
    GBufferSet set;
    set.deferredDeep = &deep;
    Project* previous = CurrentProject;
    Project* project = CreateProject("normals");
    project->gbuffers = &set;
    MakeProjectCurrent(project);

    HeadlessImGui ui{1920.0f, 1080.0f};
    for (int i = 0; i < 2; ++i) {
        ui.frame([] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            DrawDeferredWindow();
        });
    }
    if (previous)
        MakeProjectCurrent(previous);

    // Only the decoded normals exist in this set; the renderer's reflection
    // target follows them when a test of the process has made it.
    std::vector<DrawnImage> images = drawnImages("Deferred");
    ASSERT_GE(images.size(), 1u);
    GLuint preview = GLuint(images[0].texture);
    ASSERT_EQ(textureLevelWidth(preview), 768);
    ASSERT_EQ(textureLevelHeight(preview), 432);
    std::vector<uint32_t> pixels = readTextureRGBA8(preview);

    struct Case {
        int column;
        uint8_t rgb[3];
    };
    const Case cases[] = {
        {0, {255, 128, 128}},
        {1, {128, 255, 128}},
        {2, {128, 128, 255}},
        {3, {54, 54, 54}},  // (-1, -1, -1) / sqrt(3)
    };
    // Lower row of the G-buffer, lower half of the preview; the empty upper row is black.
    for (const Case& c : cases) {
        int x = c.column * 192 + 96;
        uint32_t lower = pixels[size_t(100 * 768 + x)];
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(channel(lower, i), c.rgb[i], 2) << "column " << c.column << " channel " << i;
        uint32_t upper = pixels[size_t(330 * 768 + x)];
        EXPECT_EQ(upper & 0xFFFFFFu, 0u) << "column " << c.column;
    }
    shaderProgramRelease(pack);
    GFXAPI::fbAttachTexture(packed, 2, nullptr);
    GFXAPI::txtDestroy(normals);
}

// A set as the compositor makes it, after its first frame began, and the
// renderer's own targets: each of the seven thumbnails shows its target, the
// voxel lighting of the frame's parity.
TEST_F(DeferredWindowGLTest, TheSevenThumbnailsShowTheSetsTargetsAndTheRenderersReflections)
{
    rendererStartOnce();
    deferredWindowInit();
    static GBufferSet* const set = deferredCreateTargets();
    GBufferSet* const previousSet = currentGBufferSet;
    Project* previous = CurrentProject;
    Project* project = CreateProject("seven");
    project->gbuffers = set;
    MakeProjectCurrent(project);

    HeadlessImGui ui{1920.0f, 1080.0f};
    for (int frame = 0; frame < 2; ++frame) {
        currentGBufferSet = set;
        ASSERT_TRUE(deferredRenderBegin(set->deferredDeepShadow));
        GFXAPI::fbPop();
        currentGBufferSet = previousSet;
        for (int i = 0; i < 2; ++i) {
            ui.frame([] {
                if (ImGui::FindWindowByName("Deferred"))
                    ImGui::SetWindowSize("Deferred", ImVec2(1500.0f, 200.0f));
                ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
                DrawDeferredWindow();
            });
        }
        const uint32_t p = set->parity;
        SCOPED_TRACE(p);
        // The decoded normals are the preview texture, 768 x 432.
        const GFXAPI::Texture* expected[kDeferredThumbnails] = {
            set->color[p],         nullptr, set->depth[p], set->globalShadows,
            set->ambientOcclusion, deferredTargets().ssrDestTexture, set->voxelLightingTexture[p],
        };
        const std::vector<DrawnImage> images = drawnImages("Deferred");
        ASSERT_EQ(images.size(), size_t(kDeferredThumbnails));
        for (int i = 0; i < kDeferredThumbnails; ++i) {
            if (expected[i]) {
                EXPECT_EQ(images[size_t(i)].texture, intptr_t(expected[i]->glName)) << i;
            }
            EXPECT_FLOAT_EQ(images[size_t(i)].min.x, images[0].min.x + 199.0f * float(i)) << i;
        }
        EXPECT_EQ(textureLevelWidth(GLuint(images[1].texture)), 768);
    }
    if (previous)
        MakeProjectCurrent(previous);
}
