#include "renderer/gtao.h"

#include "../graph/scoped_project.h"
#include "deferred_fixture.h"
#include "engine/shader.h"
#include "graph/render_list.h"
#include "renderer/sceneplayer.h"
#include "scene/material.h"
#include "support/picture_check.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace gl;

namespace {

// Quads written into the G-buffer as a material program writes it: depth and
// the packed normal are what the occlusion reads.
constexpr const char* kQuadVertex = R"(#version 460
uniform mat4 viewProjection;
uniform vec3 origin;
uniform vec3 edgeU;
uniform vec3 edgeV;
void main() {
    const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
    vec2 c = corners[gl_VertexID];
    gl_Position = viewProjection * vec4(origin + edgeU * c.x + edgeV * c.y, 1.0);
}
)";

constexpr const char* kQuadFragment = R"(#version 460
#include <shaders/gbuffer_encoding.glsl>
uniform vec3 normal;
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
void main() {
    outAlbedo = vec4(0.5, 0.5, 0.5, 1.0);
    outNormal = gbufferPackNormal(normal, GBUFFER_ATTRIBUTE_SHADOW_RECEIVE);
    outMaterial = gbufferPackMaterial(0.0, 0.5, 0u, 0u);
    outEmissive = vec4(0.0, 0.0, 0.0, 1.0);
}
)";

struct Quad {
    Vec3 origin;
    Vec3 edgeU;
    Vec3 edgeV;  // the face looks along edgeU x edgeV
};

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Matrix viewProjectionOf(const Camera& camera)
{
    Matrix product;
    Matrix::MultiplySafe(camera.view, camera.projection, product);
    return product;
}

struct Pixel {
    int x = 0;
    int y = 0;
};
Pixel project(const Camera& camera, const Vec3& p)
{
    const Matrix m = viewProjectionOf(camera);
    float clip[4];
    for (int r = 0; r < 4; ++r)
        clip[r] = m.m[4 * r] * p.x + m.m[4 * r + 1] * p.y + m.m[4 * r + 2] * p.z + m.m[4 * r + 3];
    return {int((clip[0] / clip[3] * 0.5f + 0.5f) * 1920.0f), int((clip[1] / clip[3] * 0.5f + 0.5f) * 1080.0f)};
}

// A floor at y = -1 in front of the camera, and two walls meeting it and each
// other in a corner at (1, -1, 7).
const Quad kFloor = {{-4.0f, -1.0f, 2.5f}, {0.0f, 0.0f, 4.5f}, {5.0f, 0.0f, 0.0f}};
const Quad kWallX = {{1.0f, -1.0f, 2.5f}, {0.0f, 0.0f, 4.5f}, {0.0f, 3.0f, 0.0f}};
const Quad kWallZ = {{-4.0f, -1.0f, 7.0f}, {0.0f, 3.0f, 0.0f}, {5.0f, 0.0f, 0.0f}};
const Vec3 kOpenFloor = {-2.0f, -1.0f, 4.0f};
const Vec3 kCorner = {0.92f, -1.0f, 6.92f};

class GTAOTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        quadProgram = shaderBuildProgramFromStrings("gbuffer quads", kQuadVertex, kQuadFragment, {});
        ASSERT_EQ(quadProgram->error, 0);
    }
    void TearDown() override
    {
        shaderProgramRelease(quadProgram);
        DeferredTest::TearDown();
    }

    // Begins a frame and fills the G-buffer with the quads; the caller pops
    // the framebuffer binding.
    void beginFrame(const Camera& camera, const std::vector<Quad>& quads)
    {
        ASSERT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        deferredSetCamera(camera);
        GFXAPI::fbPush();
        GFXAPI::fbCurrent = set()->deferredDeep;
        ASSERT_TRUE(GFXAPI::setcurrent(set()->deferredDeep));
        const GLuint name = GLuint(quadProgram->glProgram);
        glUseProgram(name);
        currentShaderProgram = quadProgram;
        glBindVertexArray(GFXAPI::vertexArrayForProgram(quadProgram));
        GFXAPI::RenderState state;
        state.cullMode = GFXAPI::CULL_NONE;
        state.depthFunc = 3;
        GFXAPI::renderStatePush(state);
        const Matrix viewProjection = viewProjectionOf(camera);
        glProgramUniformMatrix4fv(name, glGetUniformLocation(name, "viewProjection"), 1, GL_TRUE, viewProjection.m);
        for (const Quad& q : quads) {
            Vec3 n = cross(q.edgeU, q.edgeV);
            vec3Normalize(n, n);
            glProgramUniform3f(name, glGetUniformLocation(name, "origin"), q.origin.x, q.origin.y, q.origin.z);
            glProgramUniform3f(name, glGetUniformLocation(name, "edgeU"), q.edgeU.x, q.edgeU.y, q.edgeU.z);
            glProgramUniform3f(name, glGetUniformLocation(name, "edgeV"), q.edgeV.x, q.edgeV.y, q.edgeV.z);
            glProgramUniform3f(name, glGetUniformLocation(name, "normal"), n.x, n.y, n.z);
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        GFXAPI::renderStatePop();
        GFXAPI::fbPop();
    }

    static GFXAPI::Texture* target() { return GFXAPI::fbColorTexture(set()->deferredHbao); }

    // Mean occlusion target value over the 9 x 9 pixels around p: the
    // per-pixel slice rotation makes single pixels noisy.
    static float meanAround(Pixel p)
    {
        const std::vector<float> values = readRegion<float>(target(), p.x - 4, p.y - 4, 9, 9, GL_RED, GL_FLOAT, 1);
        float sum = 0.0f;
        for (float v : values)
            sum += v;
        return sum / float(values.size());
    }

    ShaderProgram* quadProgram = nullptr;
};

}  // namespace

TEST_F(GTAOTest, ACornerIsDarkerThanOpenFloorAndAFloorAloneStaysOpen)
{
    const Camera camera = frontCamera();
    const Pixel open = project(camera, kOpenFloor);
    const Pixel corner = project(camera, kCorner);

    beginFrame(camera, {kFloor});
    GFXAPI::txtClearColorMipF(target(), GFXAPI::ClearColor{});
    RenderGTAO(set()->deferredDeep, target(), 1.0f);
    const float floorAlone = meanAround(open);
    const float floorAloneAtCorner = meanAround(corner);
    EXPECT_GT(floorAlone, 0.9f);
    EXPECT_GT(floorAloneAtCorner, 0.9f);
    // The background reads as open.
    EXPECT_EQ(readRegion<float>(target(), 960, 1070, 1, 1, GL_RED, GL_FLOAT, 1)[0], 1.0f);
    GFXAPI::fbPop();

    beginFrame(camera, {kFloor, kWallX, kWallZ});
    RenderGTAO(set()->deferredDeep, target(), 1.0f);
    const float openFloor = meanAround(open);
    const float inCorner = meanAround(corner);
    EXPECT_GT(openFloor, 0.9f);
    EXPECT_LT(inCorner, openFloor - 0.2f) << "open " << openFloor << " corner " << inCorner;
    // The occlusion around the corner, at full resolution, for a person to
    // look at: the per-pixel noise shows here.
    const int left = std::clamp(corner.x - 320, 0, 1920 - 640);
    const int bottom = std::clamp(corner.y - 180, 0, 1080 - 360);
    const std::vector<float> red = readRegion<float>(target(), left, bottom, 640, 360, GL_RED, GL_FLOAT, 1);
    std::vector<float> rgba(red.size() * 4, 1.0f);
    for (size_t i = 0; i < red.size(); ++i)
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = red[i];
    EXPECT_TRUE(pictureWrite(pictureFromTexels(rgba, 640, 360), DEMOTOOL_ARTEFACT_DIR "/gtao_corner.png"));
    GFXAPI::fbPop();

    // The pyramid was made once at the render size with its full chain.
    GFXAPI::Texture* pyramid = gtaoDepthPyramid();
    ASSERT_NE(pyramid, nullptr);
    EXPECT_EQ(pyramid->name, "GTAO Depth Mip Pyramid");
    GLint levels = 0;
    glGetTextureParameteriv(pyramid->glName, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    EXPECT_EQ(uint32_t(levels), gtaoPyramidLevelCount(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight));
}

TEST_F(GTAOTest, PyramidHoldsViewDepthAndItsCoarseLevelsLeanToTheNearerDepth)
{
    const Camera camera = frontCamera();
    // A wall facing the camera at distance 6.
    beginFrame(camera, {{{-20.0f, -20.0f, 6.0f}, {0.0f, 40.0f, 0.0f}, {40.0f, 0.0f, 0.0f}}});
    RenderGTAO(set()->deferredDeep, target(), 1.0f);
    GFXAPI::fbPop();
    GFXAPI::Texture* pyramid = gtaoDepthPyramid();
    ASSERT_NE(pyramid, nullptr);
    for (int level = 0; level < int(kGTAOWrittenLevels); ++level) {
        float depth = 0.0f;
        glGetTextureSubImage(pyramid->glName, level, 0, 0, 0, 1, 1, 1, GL_RED, GL_FLOAT, sizeof depth, &depth);
        EXPECT_NEAR(depth, 6.0f, 0.01f) << "level " << level;
        // The last, partial tile of each level is written too.
        const int w = std::max(GFXAPI::kRenderWidth >> level, 1);
        const int h = std::max(GFXAPI::kRenderHeight >> level, 1);
        glGetTextureSubImage(pyramid->glName, level, w - 1, h - 1, 0, 1, 1, 1, GL_RED, GL_FLOAT, sizeof depth, &depth);
        EXPECT_NEAR(depth, 6.0f, 0.01f) << "level " << level;
    }
    // A wall at 6 over a floor far behind: a texel of level 1 where they meet
    // takes the near depth rather than the mean.
    beginFrame(camera, {{{-20.0f, -20.0f, 60.0f}, {0.0f, 40.0f, 0.0f}, {40.0f, 0.0f, 0.0f}},
                        {{0.0f, -20.0f, 6.0f}, {0.0f, 40.0f, 0.0f}, {20.0f, 0.0f, 0.0f}}});
    RenderGTAO(set()->deferredDeep, target(), 1.0f);
    GFXAPI::fbPop();
    const Pixel edge = project(camera, {0.0f, 0.0f, 6.0f});
    std::vector<float> row(8);
    glGetTextureSubImage(pyramid->glName, 1, edge.x / 2 - 4, edge.y / 2, 0, 8, 1, 1, GL_RED, GL_FLOAT,
                         GLsizei(row.size() * sizeof(float)), row.data());
    for (float depth : row)
        EXPECT_TRUE(std::abs(depth - 6.0f) < 0.05f || std::abs(depth - 60.0f) < 0.5f) << depth;
}

TEST_F(GTAOTest, TheScenePlayersStageRunsTheOcclusionOnlyWhenSwitchedOn)
{
    static const bool roots = (materialsCreateRootMaterials(), true);
    (void)roots;
    std::optional<CurrentProjectScope> scope;
    scope.emplace("gtao");
    auto* player = static_cast<sceneplayerfx*>(sceneplayerfx::create("Sceneplayer"));
    scope->project->components->push_back(player);
    RenderList list;
    std::vector<RenderItemPass> sequence;
    player->RegisterPasses(list, sequence);
    PassEntry* stage = nullptr;
    for (const RenderItemPass& entry : sequence)
        if (entry.pass == Renderer::ScreenSpaceAmbientOcclusion)
            stage = entry.passEntry;
    ASSERT_NE(stage, nullptr);

    Camera camera = frontCamera();
    const Pixel corner = project(camera, kCorner);
    struct Case {
        float enabled;
        bool occluded;
    };
    for (const Case& c : {Case{1.0f, true}, Case{0.5f, false}, Case{0.0f, false}}) {
        player->ssao.value[0] = c.enabled;
        beginFrame(camera, {kFloor, kWallX, kWallZ});
        GFXAPI::txtClearColorMipF(target(), GFXAPI::ClearColor{});
        ASSERT_NE(currentGBufferSet, nullptr);
        currentGBufferSet->compositeInputsRan = 0;
        stage->callback(&camera, Timestep{});
        const float value = meanAround(corner);
        // The composite reads the occlusion only when the pass ran.
        EXPECT_EQ((currentGBufferSet->compositeInputsRan & CompositeInput_Occlusion) != 0, c.occluded) << c.enabled;
        if (c.occluded)
            EXPECT_LT(value, 0.8f) << c.enabled;
        else
            EXPECT_EQ(value, 1.0f) << c.enabled;
        GFXAPI::fbPop();
    }
    scope.reset();
}
