#include "renderer/gtao.h"

#include "../graph/scoped_project.h"
#include "deferred_fixture.h"
#include "engine/shader.h"
#include "engine/timestep.h"
#include "graph/render_list.h"
#include "renderer/deferred_composite.h"
#include "renderer/sceneplayer.h"
#include "scene/material.h"
#include "support/picture_check.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <numbers>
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

// ---- The horizon integral on the processor ----

struct D3 {
    double x = 0.0, y = 0.0, z = 0.0;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
D3 normalized(D3 a) { return a * (1.0 / std::sqrt(dot(a, a))); }
D3 d3(const Vec3& v) { return {v.x, v.y, v.z}; }
// A matrix (rows in order, as Matrix keeps them) times a point or a direction.
D3 transform(const Matrix& m, D3 v, double w)
{
    return {m.m[0] * v.x + m.m[1] * v.y + m.m[2] * v.z + m.m[3] * w,
            m.m[4] * v.x + m.m[5] * v.y + m.m[6] * v.z + m.m[7] * w,
            m.m[8] * v.x + m.m[9] * v.y + m.m[10] * v.z + m.m[11] * w};
}

// What a camera sees of a scene of quads, ray by ray: view-space points
// (depth along +z, as the deferred passes reconstruct them) and normals.
struct RayScene {
    const Camera& camera;
    const std::vector<Quad>& quads;

    struct Hit {
        bool found = false;
        D3 position;  // view space
        D3 normal;    // view space
    };

    // The ray through a point of the render in pixels (y up, centres at .5).
    Hit cast(double px, double py) const
    {
        const double t = std::tan(double(camera.fov) * std::numbers::pi / 360.0);
        const double aspect = double(GFXAPI::kRenderWidth) / double(GFXAPI::kRenderHeight);
        const D3 view = {(px / GFXAPI::kRenderWidth * 2.0 - 1.0) * t * aspect,
                         (py / GFXAPI::kRenderHeight * 2.0 - 1.0) * t, 1.0};
        Matrix inverseView;
        Matrix::AffineInverse(camera.view, inverseView);
        const D3 eye = transform(inverseView, {}, 1.0);
        const D3 direction = transform(inverseView, view, 0.0);
        Hit best;
        double nearest = 1e30;
        for (const Quad& q : quads) {
            // eye + s direction = origin + u edgeU + v edgeV, by Cramer's rule.
            const D3 u = d3(q.edgeU);
            const D3 v = d3(q.edgeV);
            const D3 r = eye - d3(q.origin);
            const D3 n = cross(u, v);
            const double det = -dot(direction, n);
            if (std::abs(det) < 1e-12)
                continue;
            const double s = dot(r, n) / det;
            const double a = -dot(direction, cross(r, v)) / det;
            const double b = -dot(direction, cross(u, r)) / det;
            if (s > 0.0 && s < nearest && a >= 0.0 && a <= 1.0 && b >= 0.0 && b <= 1.0) {
                nearest = s;
                best.found = true;
                best.position = transform(camera.view, eye + direction * s, 1.0);
                best.normal = normalized(transform(camera.view, n, 0.0));
            }
        }
        return best;
    }
};

// The visibility the occlusion estimates at a pixel, from the scene itself:
// over 64 slices through the view vector, the highest horizon on either side
// within the effect's radius (1.457 x the radius; a sample's elevation cosine
// eases towards the tangent plane's from 0.385 to 1 of that distance), and the
// cosine-weighted arc between the horizons around the normal projected into
// the slice, integrated numerically: the mean over the slices of
// |n'| x the integral of cos(h - n) |sin h| from h0 to h1, divided by pi over
// the half turn.
double referenceVisibility(const RayScene& scene, int x, int y, double radius)
{
    const RayScene::Hit centre = scene.cast(x + 0.5, y + 0.5);
    if (!centre.found)
        return 1.0;
    const D3 p = centre.position;
    const D3 view = normalized(p * -1.0);
    const double effect = radius * 1.457;
    const double t = std::tan(double(scene.camera.fov) * std::numbers::pi / 360.0);
    const double screenRadius = effect * GFXAPI::kRenderHeight / (2.0 * t * p.z);
    constexpr int kSlices = 64;
    constexpr int kSteps = 48;
    constexpr int kArcSteps = 64;
    double sum = 0.0;
    for (int k = 0; k < kSlices; ++k) {
        const double phi = (k + 0.5) / kSlices * std::numbers::pi;
        const D3 direction = {std::cos(phi), std::sin(phi), 0.0};
        const D3 side = normalized(direction - view * dot(direction, view));
        const D3 axis = normalized(cross(direction, view));
        const D3 projected = centre.normal - axis * dot(centre.normal, axis);
        const double length = std::sqrt(dot(projected, projected));
        const double n = std::atan2(dot(projected, side), dot(projected, view));
        // The highest horizon on each side, as the cosine of its angle from
        // the view vector, no lower than the tangent plane's.
        double horizon[2] = {-std::sin(n), std::sin(n)};
        for (int sign = 0; sign < 2; ++sign) {
            const double low = horizon[sign];
            for (int i = 0; i < kSteps; ++i) {
                const double tau = 1.3 + (screenRadius - 1.3) * (i + 0.5) / kSteps;
                const double along = sign == 0 ? tau : -tau;
                const RayScene::Hit sample = scene.cast(x + 0.5 + along * direction.x, y + 0.5 + along * direction.y);
                if (!sample.found)
                    continue;
                const D3 d = sample.position - p;
                const double distance = std::sqrt(dot(d, d));
                const double weight = std::clamp((effect - distance) / (0.615 * effect), 0.0, 1.0);
                const double elevation = dot(d, view) / distance;
                horizon[sign] = std::max(horizon[sign], std::min(low + (elevation - low) * weight, 1.0));
            }
        }
        const double h0 = -std::acos(horizon[1]);
        const double h1 = std::acos(horizon[0]);
        double arc = 0.0;
        for (int i = 0; i < kArcSteps; ++i) {
            const double h = h0 + (h1 - h0) * (i + 0.5) / kArcSteps;
            arc += std::cos(h - n) * std::abs(std::sin(h)) * (h1 - h0) / kArcSteps;
        }
        sum += length * arc;
    }
    return sum / kSlices;
}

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
        drawWith(quadProgram, set()->deferredDeep, [&](GLuint name) {
            const Matrix viewProjection = viewProjectionOf(camera);
            glProgramUniformMatrix4fv(name, glGetUniformLocation(name, "viewProjection"), 1, GL_TRUE,
                                      viewProjection.m);
            for (const Quad& q : quads) {
                setQuadPlacement(name, q.origin, q.edgeU, q.edgeV);
                glDrawArrays(GL_TRIANGLES, 0, 6);
            }
        });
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

TEST_F(GTAOTest, PyramidHoldsViewDepthAndItsCoarseLevelsKeepOneSurfacesDepth)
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
    // A wall at 6 before a wall far behind: a texel of level 1 where they
    // meet takes one of the two depths rather than their mean.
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
        stage->callback(&camera, Timestep{});
        const float value = meanAround(corner);
        if (c.occluded)
            EXPECT_LT(value, 0.8f) << c.enabled;
        else
            EXPECT_EQ(value, 1.0f) << c.enabled;
        GFXAPI::fbPop();
    }
    scope.reset();
}

namespace {

// A floor at y = -1 and a wall facing it along z = 6, the crease between
// them at y = -1, z = 6; seen from a camera turned 20 degrees and tilted 30
// degrees down, off the crease's axis.
const Quad kWideFloor = {{-8.0f, -1.0f, -2.0f}, {0.0f, 0.0f, 8.0f}, {16.0f, 0.0f, 0.0f}};
const Quad kBackWall = {{-8.0f, -1.0f, 6.0f}, {0.0f, 5.0f, 0.0f}, {16.0f, 0.0f, 0.0f}};

Camera turnedCamera()
{
    Camera camera;
    camera.fov = 60.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.aspect = float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight);
    camera.position = {0.5f, 1.2f, 0.3f};
    camera.rotation = {30.0f, 20.0f, 0.0f};
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);
    return camera;
}

}  // namespace

TEST_F(GTAOTest, FromATurnedCameraTheCreaseDarkensAsTheHorizonIntegralSays)
{
    const Camera camera = turnedCamera();
    const std::vector<Quad> scene = {kWideFloor, kBackWall};
    const RayScene rays{camera, scene};
    constexpr float kRadius = 0.8f;
    // Points of the floor at distances from the wall; the last one is open.
    const float distances[] = {0.12f, 0.25f, 0.45f, 3.0f};
    std::vector<Pixel> pixels;
    for (float d : distances) {
        const Pixel p = project(camera, {1.2f, -1.0f, 6.0f - d});
        ASSERT_TRUE(p.x > 8 && p.x < 1911 && p.y > 8 && p.y < 1071) << d;
        pixels.push_back(p);
    }
    // The estimate of many frames, each with its own noise, as the resolve
    // sees it: the mean of 16 frames over 3 x 3 pixels.
    std::vector<double> estimate(pixels.size(), 0.0);
    constexpr int kFrames = 16;
    const uint32_t savedCounter = FrameCounter;
    for (int frame = 0; frame < kFrames; ++frame) {
        FrameCounter = 7000u + uint32_t(frame);
        beginFrame(camera, scene);
        RenderGTAO(set()->deferredDeep, target(), kRadius);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const std::vector<float> values =
                readRegion<float>(target(), pixels[i].x - 1, pixels[i].y - 1, 3, 3, GL_RED, GL_FLOAT, 1);
            for (float v : values)
                estimate[i] += v / (9.0 * kFrames);
        }
        GFXAPI::fbPop();
    }
    FrameCounter = savedCounter;
    // The estimate's two samples a side find lower horizons than the
    // integral's search: it darkens the crease by somewhat less.
    double previous = 0.0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        SCOPED_TRACE(distances[i]);
        const double reference = referenceVisibility(rays, pixels[i].x, pixels[i].y, kRadius);
        if (distances[i] < 1.0f) {
            EXPECT_LT(reference, 0.97);
            EXPECT_GT(1.0 - estimate[i], 0.5 * (1.0 - reference)) << estimate[i] << " " << reference;
            EXPECT_LT(1.0 - estimate[i], 1.2 * (1.0 - reference)) << estimate[i] << " " << reference;
        } else {
            EXPECT_GT(reference, 0.99);
            EXPECT_GT(estimate[i], 0.95);
        }
        // Farther from the wall, more open.
        EXPECT_GT(estimate[i], previous);
        previous = estimate[i];
    }
}

// Where the occlusion changes steadily (towards a crease), the mean of many
// frames changes as steadily from pixel to pixel: no larger steps where the
// pass's 8 x 8 tiles meet. A fixed sharing window that leans back inside its
// tile at the tile's edges turns the slope into a staircase there.
TEST_F(GTAOTest, TheMeanOfManyFramesHasNoStepsWhereTheTilesMeet)
{
    const Camera camera = frontCamera();
    struct Case {
        const char* name;
        std::vector<Quad> quads;
        Vec3 crease;  // a point of the crease
        bool alongX;  // the profile runs across columns (else rows), ending before the crease
    };
    const Case cases[] = {
        // Floor up to a back wall: the crease is a row; the floor below it.
        {"floor to wall",
         {{{-8.0f, -1.0f, 2.0f}, {0.0f, 0.0f, 6.0f}, {16.0f, 0.0f, 0.0f}},
          {{-8.0f, -1.0f, 8.0f}, {0.0f, 5.0f, 0.0f}, {16.0f, 0.0f, 0.0f}}},
         {0.0f, -1.0f, 8.0f},
         false},
        // A back wall up to a side wall: the corner is a column; the back
        // wall to its left.
        {"wall to wall",
         {{{-8.0f, -6.0f, 8.0f}, {0.0f, 12.0f, 0.0f}, {9.5f, 0.0f, 0.0f}},
          {{1.5f, -6.0f, 3.0f}, {0.0f, 0.0f, 5.0f}, {0.0f, 12.0f, 0.0f}}},
         {1.5f, 0.0f, 8.0f},
         true},
    };
    constexpr float kRadius = 2.0f;
    constexpr int kFrames = 24;
    constexpr int kLength = 72;   // pixels of the profile, up to 3 before the crease
    constexpr int kBreadth = 96;  // pixels averaged across it
    const uint32_t savedCounter = FrameCounter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixel crease = project(camera, c.crease);
        const int first = (c.alongX ? crease.x : crease.y) - 3 - kLength;
        const int across = (c.alongX ? crease.y : crease.x) - kBreadth / 2;
        std::vector<double> profile(kLength, 0.0);
        for (int frame = 0; frame < kFrames; ++frame) {
            FrameCounter = 3100u + uint32_t(frame);
            beginFrame(camera, c.quads);
            RenderGTAO(set()->deferredDeep, target(), kRadius);
            GFXAPI::fbPop();
            const std::vector<float> values =
                c.alongX ? readRegion<float>(target(), first, across, kLength, kBreadth, GL_RED, GL_FLOAT, 1)
                         : readRegion<float>(target(), across, first, kBreadth, kLength, GL_RED, GL_FLOAT, 1);
            for (int j = 0; j < kBreadth; ++j)
                for (int i = 0; i < kLength; ++i)
                    profile[size_t(i)] += values[size_t(c.alongX ? j * kLength + i : i * kBreadth + j)];
        }
        // Mean step between neighbours where a tile begins, and elsewhere.
        double atEdges = 0.0;
        double inside = 0.0;
        int edges = 0;
        for (int i = 0; i + 1 < kLength; ++i) {
            const double step = std::abs(profile[size_t(i + 1)] - profile[size_t(i)]) / (kFrames * kBreadth);
            if ((first + i + 1) % 8 == 0) {
                atEdges += step;
                ++edges;
            } else {
                inside += step;
            }
        }
        atEdges /= edges;
        inside /= kLength - 1 - edges;
        // The occlusion does change along the profile.
        const double change = std::abs(profile.back() - profile.front()) / (kFrames * kBreadth);
        EXPECT_GT(change, 0.1);
        EXPECT_LT(atEdges, 1.6 * inside) << "steps at tile edges " << atEdges << ", elsewhere " << inside;
    }
    FrameCounter = savedCounter;
}

// The tiles move from frame to frame, those cut off at the image's left and
// bottom edges wrapping round to the right and top: every pixel is still
// written once a frame, and the image's first columns do not share with its
// last ones, which a wrapped tile holds beside them. Here the floor at the
// right edge lies in front of a wall and the floor at the left edge is open,
// in the same rows at the same depth.
TEST_F(GTAOTest, TilesThatWrapRoundTheImageWriteEveryPixelAndShareWithNeitherEdge)
{
    const Camera camera = frontCamera();
    // The second scene, and its rows of the floor just in front of a wall
    // that stands on the right half of the image only.
    const std::vector<Quad> scene = {{{-20.0f, -1.0f, 2.0f}, {0.0f, 0.0f, 10.0f}, {40.0f, 0.0f, 0.0f}},
                                     {{0.5f, -1.0f, 4.0f}, {0.0f, 5.0f, 0.0f}, {19.5f, 0.0f, 0.0f}}};
    const int bottom = project(camera, {0.0f, -1.0f, 3.8f}).y;
    const int top = project(camera, {0.0f, -1.0f, 3.97f}).y;
    ASSERT_GT(top - bottom, 8);
    const uint32_t savedCounter = FrameCounter;
    // Nothing drawn: every pixel open, whatever the frame's offset.
    for (uint32_t frame : {0u, 1u, 6u, 13u, 42u}) {
        FrameCounter = frame;
        beginFrame(camera, {});
        GFXAPI::txtClearColorMipF(target(), GFXAPI::ClearColor{});
        RenderGTAO(set()->deferredDeep, target(), 1.0f);
        GFXAPI::fbPop();
        const std::vector<float> all =
            readRegion<float>(target(), 0, 0, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight, GL_RED, GL_FLOAT, 1);
        EXPECT_EQ(std::count(all.begin(), all.end(), 1.0f), std::ptrdiff_t(all.size())) << "frame " << frame;
    }

    // Four columns at each edge and 40 pixels inside each.
    constexpr int kColumns = 4;
    constexpr int kFrames = 16;
    enum { kLeftEdge, kLeftInside, kRightInside, kRightEdge };
    const int lefts[] = {0, 40, GFXAPI::kRenderWidth - 40 - kColumns, GFXAPI::kRenderWidth - kColumns};
    double means[4] = {};
    const double count = double(kColumns * (top - bottom) * kFrames);
    for (int frame = 0; frame < kFrames; ++frame) {
        FrameCounter = 4000u + uint32_t(frame);
        beginFrame(camera, scene);
        RenderGTAO(set()->deferredDeep, target(), 2.0f);
        GFXAPI::fbPop();
        for (int k = 0; k < 4; ++k)
            for (float v : readRegion<float>(target(), lefts[k], bottom, kColumns, top - bottom, GL_RED, GL_FLOAT, 1))
                means[k] += v / count;
    }
    FrameCounter = savedCounter;
    EXPECT_LT(means[kRightInside], 0.8);
    EXPECT_GT(means[kLeftInside], 0.95);
    EXPECT_NEAR(means[kLeftEdge], means[kLeftInside], 0.005);
    EXPECT_NEAR(means[kRightEdge], means[kRightInside], 0.03);
}

TEST_F(GTAOTest, AfterAFewFramesOfTheResolveAFlatFloorNearACreaseShowsNoPattern)
{
    const Camera camera = turnedCamera();
    const std::vector<Quad> scene = {kWideFloor, kBackWall};
    // Grey surfaces under a white ambient light alone: the composite is half
    // the occlusion.
    CompositeInputs inputs;
    for (int c = 0; c < 3; ++c)
        inputs.ambient[c] = 1.0f;
    inputs.fogRange = 1e9f;
    inputs.fogHeight = 1e9f;
    inputs.ssaoIntensity = 1.0f;
    inputs.newFrameBlendFactor = 0.25f;
    inputs.neighborhoodClampGamma = 0.75f;
    // A 60 x 40 patch of the floor from the crease out to about 0.7.
    const Pixel centre = project(camera, {1.2f, -1.0f, 5.7f});
    constexpr int kWidth = 60;
    constexpr int kHeight = 40;
    const uint32_t savedCounter = FrameCounter;
    for (int frame = 0; frame < 8; ++frame) {
        FrameCounter = 9100u + uint32_t(frame);
        beginFrame(camera, scene);
        GFXAPI::txtClearColorMipF(set()->globalShadows, GFXAPI::ClearColor{});
        RenderGTAO(set()->deferredDeep, target(), 1.0f);
        DeferredComposite(inputs);
        GFXAPI::fbPop();
    }
    FrameCounter = savedCounter;
    const std::vector<float> rgba = readRegion<float>(set()->finalComposite[set()->parity], centre.x - kWidth / 2,
                                                      centre.y - kHeight / 2, kWidth, kHeight, GL_RGBA, GL_FLOAT, 4);
    // Grey levels of the occlusion: 255 x twice the composite.
    const auto grey = [&](int x, int y) { return 510.0 * rgba[size_t(y * kWidth + x) * 4 + 1]; };
    // The spread about the local mean (the occlusion's own gradient across
    // the patch is no pattern), and the mean difference between neighbours.
    double spread = 0.0;
    int spreadCount = 0;
    double neighbours = 0.0;
    int pairs = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (x + 1 < kWidth) {
                neighbours += std::abs(grey(x, y) - grey(x + 1, y));
                ++pairs;
            }
            if (y + 1 < kHeight) {
                neighbours += std::abs(grey(x, y) - grey(x, y + 1));
                ++pairs;
            }
            if (x >= 2 && y >= 2 && x + 2 < kWidth && y + 2 < kHeight) {
                double local = 0.0;
                for (int j = -2; j <= 2; ++j)
                    for (int i = -2; i <= 2; ++i)
                        local += grey(x + i, y + j) / 25.0;
                spread += (grey(x, y) - local) * (grey(x, y) - local);
                ++spreadCount;
            }
        }
    spread = std::sqrt(spread / spreadCount);
    neighbours /= pairs;
    // A fixed pattern left 10 and 11 grey levels; no occlusion leaves 0.
    EXPECT_LT(spread, 4.0);
    EXPECT_LT(neighbours, 3.0);
    std::vector<float> shown(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i)
        shown[i] = rgba[i] * 2.0f;
    EXPECT_TRUE(pictureWrite(pictureFromTexels(shown, kWidth, kHeight), DEMOTOOL_ARTEFACT_DIR "/gtao_resolved_patch.png"));
}

namespace {

// Stand-ins for the two GTAO programs that write the blocks they are handed
// into their targets: the occlusion block's four words into texels 0 to 3 of
// the target's first row, the pyramid block's three into level 0's.
constexpr const char* kOcclusionBlockProbe = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140) uniform GTAOParamsBuffer { vec4 words; } params;
layout(r16f) writeonly uniform image2D imTarget;
void main()
{
    if (gl_GlobalInvocationID.y == 0u && gl_GlobalInvocationID.x < 4u)
        imageStore(imTarget, ivec2(gl_GlobalInvocationID.xy), vec4(params.words[gl_GlobalInvocationID.x]));
}
)";
constexpr const char* kPyramidBlockProbe = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140) uniform GTAOGenerateDepthMipsParamsBuffer { vec3 words; } params;
layout(r32f) writeonly uniform image2D imOutputDepthMip0;
void main()
{
    if (gl_GlobalInvocationID.y == 0u && gl_GlobalInvocationID.x < 3u)
        imageStore(imOutputDepthMip0, ivec2(gl_GlobalInvocationID.xy), vec4(params.words[gl_GlobalInvocationID.x]));
}
)";

}  // namespace

// "SSAO Radius" reaches the occlusion shader as it is set, at offset 0 of
// "GTAOParamsBuffer" with zeros after it; the pyramid's block holds its fixed
// constants whatever the radius. Read back through the scene player's stage.
TEST_F(GTAOTest, TheScenePlayersRadiusReachesTheShaderUnchanged)
{
    static const bool roots = (materialsCreateRootMaterials(), true);
    (void)roots;
    const auto probe = [](const char* name, const char* text) {
        return shaderBuildProgramCompute(shaderBuildGenericFromString(name, text, ShaderStageCompute, {}));
    };
    ShaderProgram* occlusionProbe = probe("occlusion block probe", kOcclusionBlockProbe);
    ShaderProgram* pyramidProbe = probe("pyramid block probe", kPyramidBlockProbe);
    ASSERT_TRUE(occlusionProbe && occlusionProbe->error == 0 && pyramidProbe && pyramidProbe->error == 0);
    const GTAOPrograms saved = gtaoPrograms;
    gtaoPrograms.occlusion = occlusionProbe;
    gtaoPrograms.pyramid = pyramidProbe;

    std::optional<CurrentProjectScope> scope;
    scope.emplace("gtao radius");
    auto* player = static_cast<sceneplayerfx*>(sceneplayerfx::create("Sceneplayer"));
    scope->project->components->push_back(player);
    RenderList list;
    std::vector<RenderItemPass> sequence;
    player->RegisterPasses(list, sequence);
    std::erase_if(sequence, [](const RenderItemPass& e) { return e.pass != Renderer::ScreenSpaceAmbientOcclusion; });
    ASSERT_EQ(sequence.size(), 1u);

    Camera camera = frontCamera();
    player->ssao.value[0] = 1.0f;
    // Values a 16-bit float holds exactly.
    for (float radius : {2.75f, 0.375f, 9.5f}) {
        SCOPED_TRACE(radius);
        player->ssaoRadius.value[0] = radius;
        beginFrame(camera, {});
        sequence.front().passEntry->callback(&camera, Timestep{});
        GFXAPI::fbPop();
        EXPECT_EQ(readRegion<float>(target(), 0, 0, 4, 1, GL_RED, GL_FLOAT, 1),
                  (std::vector<float>{radius, 0.0f, 0.0f, 0.0f}));
        EXPECT_EQ(readRegion<float>(gtaoDepthPyramid(), 0, 0, 3, 1, GL_RED, GL_FLOAT, 1),
                  (std::vector<float>{0.5f, 0.615f, 1.457f}));
    }
    gtaoPrograms = saved;
    scope.reset();
    shaderProgramRelease(occlusionProbe);
    shaderProgramRelease(pyramidProbe);
}
