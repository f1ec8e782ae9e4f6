#include "components/post/outputbufferfx.h"

#include "app/compositor.h"
#include "app/window.h"
#include "chain_fixtures.h"
#include "components/post/post_components.h"
#include "components/post/postglowfx.h"
#include "components/post/posttonemapfx.h"
#include "graph/graph_manager.h"
#include "support/picture_check.h"
#include "support/program_support.h"
#include "post_gl_fixture.h"
#include "renderer/deferred.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

class OutputBufferGL : public PostEffectGL {
protected:
    void SetUp() override
    {
        PostEffectGL::SetUp();
        txtReleaseCachedTextures();
        savedSet = currentGBufferSet;
        savedProjects = ProjectList;
    }
    // Also after a failed assertion, so no later test sees a project that is gone.
    void TearDown() override
    {
        ProjectList = savedProjects;
        currentGBufferSet = savedSet;
        PostEffectGL::TearDown();
    }

    GBufferSet* savedSet = nullptr;
    std::vector<Project*> savedProjects;
};

}  // namespace

TEST_F(OutputBufferGL, WithoutASourceTheChainStartsFromTransparentBlackSeenByTheRenderersCamera)
{
    CameraMaker cameras;
    ChainProject scope;
    GBufferSet set;
    set.camera.fov = 50.0f;
    currentGBufferSet = &set;
    outputbufferfx* output = scope.addOutputBuffer("Out");
    auto* tonemap = scope.add(static_cast<posttonemapfx*>(posttonemapfx::create("Tonemap")));
    // Black lifted to lift' = (0.4, 0.3, 0.2).
    const float lift[4] = {0.1f, 0.0f, -0.1f, 0.3f};
    std::copy(lift, lift + 4, tonemap->lift.value);
    output->postInput->connections = {tonemap->postOutput->id};

    output->RunChain(Timestep{});

    ASSERT_NE(output->internalColor, nullptr);
    ASSERT_NE(output->mainOutput->color, nullptr);
    EXPECT_NE(output->mainOutput->color, output->internalColor);
    EXPECT_EQ(output->mainOutput->color->name.rfind("CachedTexture", 0), 0u) << output->mainOutput->color->name;
    const auto corner = texelAt(output->mainOutput->color, 0, 0);
    const auto middle = texelAt(output->mainOutput->color, kRenderWidth / 2, kRenderHeight / 2);
    const float expected[4] = {0.4f, 0.3f, 0.2f, 0.0f};
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(corner[size_t(c)], expected[c], 1e-3f) << c;
        EXPECT_NEAR(middle[size_t(c)], expected[c], 1e-3f) << c;
    }
    EXPECT_FALSE(output->mainOutput->hidden);
    ASSERT_NE(output->mainOutput->camera, nullptr);
    EXPECT_EQ(output->mainOutput->activeCamera, output->mainOutput->camera);
    EXPECT_EQ(output->mainOutput->camera->fov, 50.0f);
}

// A linked image buffer without a colour texture yet: the chain starts from
// the internal textures, seen by the renderer's camera; with no link at all
// the main output keeps the colour it had.
TEST_F(OutputBufferGL, AColourlessSourceStartsFromTheInternalTexturesAndNoLinksKeepTheColour)
{
    CameraMaker cameras;
    ChainProject scope;
    GBufferSet set;
    set.camera.fov = 65.0f;
    currentGBufferSet = &set;
    outputbufferfx* output = scope.addOutputBuffer("Out");
    EXPECT_EQ(output->mainOutput->color, nullptr);
    output->RunChain(Timestep{});
    EXPECT_EQ(output->mainOutput->color, nullptr);

    ImageSource* source = scope.add(new ImageSource("player"));
    source->image.camera->fov = 20.0f;
    source->image.activeCamera = source->image.camera;
    output->imageInput->connections = {source->output->id};
    output->RunChain(Timestep{});
    ASSERT_NE(output->internalColor, nullptr);
    EXPECT_EQ(output->mainOutput->color, output->internalColor);
    EXPECT_EQ(output->mainOutput->camera->fov, 65.0f);
    EXPECT_EQ(output->mainOutput->activeCamera, output->mainOutput->camera);

    Texture earlier;
    output->mainOutput->color = &earlier;
    output->imageInput->connections.clear();
    output->RunChain(Timestep{});
    EXPECT_EQ(output->mainOutput->color, &earlier);
    output->mainOutput->color = nullptr;
}

TEST_F(OutputBufferGL, RebuildNeverLeavesTheMainOutputOnADestroyedTexture)
{
    ChainProject scope;
    outputbufferfx* output = scope.addOutputBuffer("Out");
    ImageSource* player = scope.add(new ImageSource("player"));
    output->imageInput->connections = {player->output->id};

    // The player has not rendered yet: its empty image shows the internal black.
    output->RunChain(Timestep{});
    ASSERT_NE(output->internalColor, nullptr);
    EXPECT_EQ(output->mainOutput->color, output->internalColor);

    // Linked to an image buffer, the internal textures go, and readers see none.
    output->OnInputConnected(output->imageInput->id);
    EXPECT_EQ(output->internalColor, nullptr);
    EXPECT_EQ(output->internalDepth, nullptr);
    EXPECT_EQ(output->mainOutput->color, nullptr);

    Texture* picture = keep(txtCreate("player picture", TEXTURE_2D, 8, 8, RGBA16F));
    player->image.color = picture;
    output->RunChain(Timestep{});
    EXPECT_EQ(output->mainOutput->color, picture);
}

TEST_F(OutputBufferGL, TheSampleProductionsPictureReachesThePlayerWindow)
{
    postComponentsRegister();
    // From a copy: the scene's components are not registered here, so the
    // loader sets the file aside beside itself, which must not happen in the
    // repository (a later test of the program copies its assets).
    TempDir copy;
    ScopedAssetsBase copiedAssets(copyBundledAssets(copy.path()));
    ChainProject scope;
    ProjectList = {scope.project};
    ASSERT_TRUE(GraphManager::Load("projects/sample/graph.json"));

    const std::vector<EngineComponent*> outputs = GetComponentsByType(outputbufferfx::kTypeId);
    ASSERT_EQ(outputs.size(), 1u);
    auto* output = static_cast<outputbufferfx*>(outputs[0]);
    const std::vector<EngineComponent*> glows = GetComponentsByType(postglowfx::kTypeId);
    const std::vector<EngineComponent*> tonemaps = GetComponentsByType(posttonemapfx::kTypeId);
    ASSERT_EQ(glows.size(), 1u);
    ASSERT_EQ(tonemaps.size(), 1u);
    // Glow on the high-range image, then the tone curve (other effects may
    // come before, between or after).
    const std::vector<int32_t>& links = output->postInput->connections;
    const auto glowLink = std::find(links.begin(), links.end(), glows[0]->outputs[0]->id);
    const auto tonemapLink = std::find(links.begin(), links.end(), tonemaps[0]->outputs[0]->id);
    ASSERT_NE(glowLink, links.end());
    ASSERT_NE(tonemapLink, links.end());
    EXPECT_LT(glowLink, tonemapLink);

    // What the scene player will render: a dim room with a bright lamp near
    // the lower-left corner.
    ImageSource* player = scope.add(new ImageSource("player"));
    Texture* picture = keep(txtCreate("player picture", TEXTURE_2D, kRenderWidth, kRenderHeight, RGBA16F));
    const float dim[4] = {0.05f, 0.04f, 0.03f, 1.0f};
    glClearTexImage(picture->glName, 0, GL_RGBA, GL_FLOAT, dim);
    const std::vector<float> lamp(4 * 4 * 4, 30.0f);
    glTextureSubImage2D(picture->glName, 0, 20, 20, 4, 4, GL_RGBA, GL_FLOAT, lamp.data());
    player->image.color = picture;
    output->imageInput->connections = {player->output->id};
    output->OnInputConnected(output->imageInput->id);

    CompositeProjectLayers({}, 0.5f);

    ASSERT_NE(output->mainOutput->color, nullptr);
    EXPECT_NE(output->mainOutput->color, picture);
    EXPECT_FALSE(output->mainOutput->hidden);

    PresentPlayerImage();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const int side = 64;
    const std::vector<uint32_t> window = readPixels(0, 0, side, side);
    std::vector<float> image(size_t(side) * side * 4);
    glGetTextureSubImage(output->mainOutput->color->glName, 0, 0, 0, 0, side, side, 1, GL_RGBA, GL_FLOAT,
                         GLsizei(image.size() * sizeof(float)), image.data());
    int largest = 0;
    std::vector<float> shown(image.size());
    for (size_t i = 0; i < window.size(); ++i) {
        for (size_t c = 0; c < 3; ++c) {
            const int expected = int(std::lround(std::clamp(image[i * 4 + c], 0.0f, 1.0f) * 255.0f));
            const int seen = int((window[i] >> (8 * c)) & 0xFFu);
            largest = std::max(largest, std::abs(seen - expected));
            shown[i * 4 + c] = float(seen) / 255.0f;
        }
    }
    EXPECT_LE(largest, 1);
    // The lamp glows into the dim room around it.
    const uint32_t beside = window[size_t(22) * side + 27];
    const uint32_t far = window[size_t(60) * side + 60];
    EXPECT_GT(beside & 0xFFu, (far & 0xFFu) + 20) << std::hex << beside << " " << far;
    expectMatchesReference(pictureFromTexels(shown, side, side), "sample_player_window", 2, 2);
}
