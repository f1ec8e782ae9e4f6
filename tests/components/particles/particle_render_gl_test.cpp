#include "components/particles/particleemitterprimitivefx.h"
#include "components/particles/particlerendererinstancedfx.h"

#include "graph/graph_evaluation.h"
#include "../scene/scene_component_fixtures.h"
#include "particle_gl_fixture.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "scene/geometry.h"
#include "scene/material.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kFrame = 1.0f / 60.0f;

// Container, primitive emitter and instanced renderer, linked as the node
// editor links them; frames evaluate the project and draw the renderer's
// items into the G-buffer as the scene player has them drawn.
class ParticleRenderGLTest : public ParticleGLTest {
protected:
    void SetUp() override
    {
        ParticleGLTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        container = makeContainer();
        emitter = static_cast<particleemitterprimitivefx*>(make(12, "emitter"));
        renderer = static_cast<ParticleInstancingRenderer*>(make(rendererType, "renderer"));
        link(container, "modifier", emitter, "modifier");
        link(renderer, "particles", container, "particles");
        // A root pulls the renderer into every frame, as a scene player does.
        renderer->AddChildPin();
        renderer->AddEntityPin();
        FrameRoot* root = project.adopt(new FrameRoot);
        LinkProject::link(root->fx, renderer->entityPin->id);
        container->OnConfigurationLoaded();
        emitter->OnConfigurationLoaded();
        parameter(emitter, "position")->SetVec3({0.0f, 0.0f, 6.0f});
    }

    // One frame; answers the particles the emitter asked for.
    int32_t frame(const Camera& camera, Renderer::Pass pass = Renderer::Deferred)
    {
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        EXPECT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        if (depthBefore != 1.0f)
            GFXAPI::txtClearDepthStencil(set()->depth[set()->parity], depthBefore);
        RenderList list;
        time += kFrame;
        const Timestep timestep{time, kFrame, 0};
        evaluate_project_graph(list, timestep);
        materialTableUpload();
        int32_t pending = 0;
        std::memcpy(&pending, emitter->BlockBytes() + 116, sizeof pending);
        std::vector<RenderItemPass> ordered;
        for (RenderItem& item : list.items) {
            if (item.owner != renderer)
                continue;
            RenderItemPass entry;
            entry.view = camera.view;
            entry.projection = camera.projection;
            entry.camera = const_cast<Camera*>(&camera);
            entry.item = &item;
            entry.pass = pass;
            ordered.push_back(entry);
        }
        execute_render_item_passes(ordered, timestep);
        GFXAPI::fbPop();
        return pending;
    }

    // Texels of the albedo target in a square around the picture's centre
    // whose colour is not black.
    int litTexelsAroundCentre(int half, const GFXAPI::Texture* target = nullptr)
    {
        if (!target)
            target = set()->color[set()->parity];
        const std::vector<float> texels = readRegion<float>(target, 960 - half, 540 - half,
                                                            2 * half, 2 * half, gl::GL_RGBA, gl::GL_FLOAT, 4);
        int lit = 0;
        for (size_t i = 0; i < texels.size(); i += 4)
            lit += texels[i] + texels[i + 1] + texels[i + 2] > 0.0f ? 1 : 0;
        return lit;
    }

    // 100 slots: the pool lives in its one whole group of 64, and no whole
    // instance of 128 slots is drawn.
    void expectAHundredSlotsDrawNothing()
    {
        setCapacity(container, 100.0f);
        GFXAPI::txtClearColor(const_cast<GFXAPI::Texture*>(deferredTargets().blendedParticles),
                              GFXAPI::ClearColor{});
        const Camera camera = frontCamera();
        for (int i = 0; i < 10; ++i)
            frame(camera);
        EXPECT_EQ(container->DispatchCount(), 10u);
        EXPECT_EQ(container->LastGroupCount(), 1u);
        EXPECT_EQ(aliveCount(container), 64);
        EXPECT_EQ(renderer->LastInstances(), 0u);
        EXPECT_EQ(litTexelsAroundCentre(200), 0);
        EXPECT_EQ(litTexelsAroundCentre(200, deferredTargets().blendedParticles), 0);
    }

    // The container runs `apply` in place of the emitter, on 256 slots.
    void replaceEmitter(const char* apply)
    {
        spawn = modifierInjectionParticle("test/spawn", apply, "", nullptr);
        InputPin* modifiers = container->FindInput("modifier");
        modifiers->connections.clear();
        LinkProject::link(modifiers, project.source("spawner")->offer(PinType::ParticleModifier, &spawn));
        setCapacity(container, 256.0f);
        container->OnConfigurationLoaded();
    }

    ModifierInjection spawn;
    int32_t rendererType = 15;
    float depthBefore = 1.0f;  // the depth target's value before each frame's draws
    particlecontainerfx* container = nullptr;
    particleemitterprimitivefx* emitter = nullptr;
    ParticleInstancingRenderer* renderer = nullptr;
    float time = 1.0f;
};

}  // namespace

TEST_F(ParticleRenderGLTest, EmittedParticlesLiveAndShowAroundTheEmitter)
{
    parameter(emitter, "color")->value[1] = 0.0f;  // magenta
    const Camera camera = frontCamera();
    int32_t emitted = 0;
    for (int i = 0; i < 10; ++i)
        emitted += frame(camera);
    EXPECT_GE(emitted, 80);
    const int alive = aliveCount(container);
    EXPECT_GT(alive, 0);
    EXPECT_LE(alive, emitted);
    EXPECT_EQ(container->DispatchCount(), 10u);
    EXPECT_EQ(renderer->LastInstances(), 234u);  // 29952 of the 30000 slots

    // Every living particle sits in the emitter's unit sphere, in its colour.
    const std::vector<float> p = positions(container);
    const std::vector<float> s = states(container);
    for (size_t i = 0; i < 30000; ++i) {
        if (s[i * 4 + 1] <= 0.0f)
            continue;
        const float dz = p[i * 4 + 2] - 6.0f;
        ASSERT_LE(p[i * 4] * p[i * 4] + p[i * 4 + 1] * p[i * 4 + 1] + dz * dz, 1.0001f) << i;
        ASSERT_EQ(s[i * 4 + 2], 255.0f + 65536.0f * 255.0f) << i;
    }

    const int lit = litTexelsAroundCentre(200);
    EXPECT_GT(lit, 50);
    const std::array<float, 4> corner = rgbaAt(set()->color[set()->parity], 20, 20);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0.0f);
}

TEST_F(ParticleRenderGLTest, AHundredSlotsDrawNothingWhileThePoolLives)
{
    expectAHundredSlotsDrawNothing();
}

TEST_F(ParticleRenderGLTest, DrawsOnlyInTheDeferredAndShadowPasses)
{
    const Camera camera = frontCamera();
    frame(camera, Renderer::Geometry);
    EXPECT_EQ(renderer->DrawCount(), 0u);
    EXPECT_EQ(container->DispatchCount(), 0u);  // nobody drew it: no lifecycle step
    frame(camera, Renderer::Deferred);
    EXPECT_EQ(renderer->DrawCount(), 1u);
    EXPECT_EQ(container->DispatchCount(), 1u);
    // A light's cascade draws it (called as the scene player's shadow pass does).
    RenderList list;
    renderer->Update(list, Timestep{});
    const Matrix identity = Matrix::Identity();
    list.items[0].callback(const_cast<Camera*>(&camera), &identity, Renderer::Shadowmap, Timestep{});
    EXPECT_EQ(renderer->DrawCount(), 2u);
}

// The built-in meshes, 128 copies each, copy k's triangles on vertices k n
// to k n + n - 1: the tetrahedron scaled by 0.15 with its normals and an
// added "VTXAlbedo" left at zero; geomCreateQuad's unit quad, first corner
// top left with UV (0, 0).
TEST_F(ParticleRenderGLTest, BuiltInMeshesHoldOneHundredAndTwentyEightCopies)
{
    struct Case {
        ParticleMesh mesh;
        uint32_t verticesPerCopy;
        uint32_t indices;
    };
    const Case cases[] = {{ParticleMesh::Tetrahedron, 4, 1536}, {ParticleMesh::Quad, 4, 768}};
    for (const Case& c : cases) {
        GeometryPtr geometry(particleMeshBuild(c.mesh));
        EXPECT_EQ(geometry->vertexCount, c.verticesPerCopy * 128u);
        EXPECT_EQ(geometry->vertexCount >> 7, c.verticesPerCopy);
        EXPECT_EQ(particleMeshIndexCount(*geometry), c.indices);
        const uint32_t* triangles = geomSlotTriangles(geometry->slots[0].get());
        const uint32_t perCopy = c.indices / 128u;
        for (uint32_t k : {0u, 1u, 127u}) {
            for (uint32_t i = 0; i < perCopy; ++i) {
                const uint32_t index = triangles[k * perCopy + i];
                EXPECT_GE(index, k * c.verticesPerCopy);
                EXPECT_LT(index, (k + 1) * c.verticesPerCopy);
            }
        }
    }
    const auto floats = [](Geometry* mesh, const char* name) {
        const float* data = reinterpret_cast<const float*>(geomFindAttributeBuffer(mesh, name));
        EXPECT_NE(data, nullptr) << name;
        return data;
    };

    GeometryPtr tetrahedron(particleMeshBuild(ParticleMesh::Tetrahedron));
    const float* corners = floats(tetrahedron.get(), "VTXCoords");
    const float* albedo = floats(tetrahedron.get(), "VTXAlbedo");
    const float* normals = floats(tetrahedron.get(), "VTXNormals");
    ASSERT_TRUE(corners && albedo && normals);
    EXPECT_NEAR(corners[1], 1.333f * 0.15f, 1e-6f);
    EXPECT_TRUE(std::all_of(albedo, albedo + 4 * 128 * 3, [](float v) { return v == 0.0f; }));
    // The apex's normal is the mean of its three faces' normals: straight up.
    EXPECT_NEAR(normals[0], 0.0f, 1e-3f);
    EXPECT_NEAR(normals[1], 1.0f / 3.0f, 1e-3f);

    GeometryPtr quad(particleMeshBuild(ParticleMesh::Quad));
    const float* coords = floats(quad.get(), "VTXCoords");
    const float* uv = floats(quad.get(), "VTXUV0");
    ASSERT_TRUE(coords && uv);
    const float quadCorners[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
    const float uvs[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    for (uint32_t copy : {0u, 127u})
        for (uint32_t v = 0; v < 4; ++v) {
            const uint32_t at = copy * 4 + v;
            EXPECT_EQ(coords[at * 3], quadCorners[v][0]) << at;
            EXPECT_EQ(coords[at * 3 + 1], quadCorners[v][1]) << at;
            EXPECT_EQ(coords[at * 3 + 2], 0.0f) << at;
            EXPECT_EQ(uv[at * 2], uvs[v][0]) << at;
            EXPECT_EQ(uv[at * 2 + 1], uvs[v][1]) << at;
        }
    const uint32_t* indices = geomSlotTriangles(quad->slots[0].get());
    const uint32_t expected[6] = {0, 1, 2, 0, 2, 3};
    for (uint32_t copy : {0u, 127u})
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(indices[copy * 6 + uint32_t(i)], copy * 4 + expected[i]);
}

// Unlinked, each class still adds its item and its material record (shadow
// cast and receive, no ray tracing) every frame and draws nothing; a mesh on
// "obj" changes nothing; only the blended "size" can be keyframed.
TEST_F(ParticleRenderGLTest, UnlinkedRenderersKeepTheirFrameWorkAndObjIsNotRead)
{
    const Camera camera = frontCamera();
    for (int32_t type : {15, 16}) {
        SCOPED_TRACE(type);
        auto* loner = static_cast<ParticleInstancingRenderer*>(make(type, "loner"));
        EXPECT_EQ(parameter(loner, "size")->keyframable, type == 16 ? 1 : 0);
        const Geometry* mesh = loner->Mesh();
        const uint32_t vertices = mesh->vertexCount;
        InputPin* obj = loner->FindInput("obj");
        LinkProject::link(obj, project.source("mesh")->offer(PinType::Object, nullptr));
        loner->OnInputConnected(obj->id);
        EXPECT_EQ(loner->Mesh(), mesh);
        EXPECT_EQ(loner->Mesh()->vertexCount, vertices);
        for (int i = 0; i < 2; ++i) {
            materialTableReset();
            RenderList list;
            loner->Update(list, Timestep{});
            ASSERT_EQ(list.items.size(), 1u);
            EXPECT_EQ(list.items[0].owner, loner);
            EXPECT_EQ(materialTableCount, 2);
            const MaterialRecord& record = materialTable[1];
            EXPECT_EQ(record.shadowCast, 1);
            EXPECT_EQ(record.shadowReceive, 1);
            EXPECT_EQ(record.raytrace, 0);
            EXPECT_EQ(record.ribbon, 0);
            const Matrix identity = Matrix::Identity();
            list.items[0].callback(const_cast<Camera*>(&camera), &identity, Renderer::Deferred, Timestep{});
        }
        EXPECT_EQ(loner->DrawCount(), 0u);
    }
}

namespace {

class ParticleBlendedGLTest : public ParticleRenderGLTest {
protected:
    void SetUp() override
    {
        rendererType = 16;
        ParticleRenderGLTest::SetUp();
    }
};

}  // namespace

TEST_F(ParticleBlendedGLTest, AHundredSlotsDrawNothingWhileThePoolLives)
{
    expectAHundredSlotsDrawNothing();
}

TEST_F(ParticleBlendedGLTest, AddsQuadsIntoTheBlendedTargetWithoutDepth)
{
    const Camera camera = frontCamera();
    const GFXAPI::Texture* blended = deferredTargets().blendedParticles;
    ASSERT_NE(blended, nullptr);
    GFXAPI::txtClearColor(const_cast<GFXAPI::Texture*>(blended), GFXAPI::ClearColor{});
    frame(camera, Renderer::Shadowmap);
    EXPECT_EQ(renderer->DrawCount(), 0u);
    for (int i = 0; i < 5; ++i)
        frame(camera, Renderer::Deferred);
    EXPECT_EQ(renderer->DrawCount(), 5u);
    EXPECT_EQ(renderer->LastInstances(), 234u);
    EXPECT_GT(aliveCount(container), 0);
    EXPECT_GT(litTexelsAroundCentre(200, blended), 50);
    // Nothing went into the G-buffer, and no depth was written.
    EXPECT_EQ(litTexelsAroundCentre(200), 0);
    EXPECT_EQ(depthAt(set()->depth[set()->parity], 960, 540), 1.0f);
}

namespace {

void expectBoxNear(const PixelBox& got, const PixelBox& expected, double tolerance)
{
    EXPECT_NEAR(got.minX, expected.minX, tolerance);
    EXPECT_NEAR(got.maxX, expected.maxX, tolerance);
    EXPECT_NEAR(got.minY, expected.minY, tolerance);
    EXPECT_NEAR(got.maxY, expected.maxY, tolerance);
}

// Slot 0 (red, size 2) and slot 200 (green, size 1.2, in the second GL
// instance of 128 slots) at fixed places; slot 100 dead where a particle
// was, size and place left behind; every other slot dead.
const char* const kTwoParticles =
    "\n{\n\tif (id == 0u) {\n\t\tp.pos = vec3(2.5, 0.4, 8.0);\n\t\tp.size = 2.0;\n"
    "\t\tp.state = vec4(0.0, 100.0, 255.0, 0.0);\n"
    "\t} else if (id == 200u) {\n\t\tp.pos = vec3(0.2, 2.2, 6.0);\n\t\tp.size = 1.2;\n"
    "\t\tp.state = vec4(0.0, 100.0, 255.0 * 256.0, 0.0);\n"
    "\t} else if (id == 100u) {\n\t\tp.pos = vec3(-1.5, 1.0, 7.0);\n\t\tp.size = 2.0;\n"
    "\t\tp.state = vec4(0.0);\n"
    "\t} else {\n\t\tp.state = vec4(0.0);\n\t}\n}\n";
const Vec3 kDeadPlace{-1.5f, 1.0f, 7.0f};

struct Placed {
    Vec3 position;
    float size;
    int channel;  // 0 red, 1 green
};
const Placed kPlaced[2] = {{{2.5f, 0.4f, 8.0f}, 2.0f, 0}, {{0.2f, 2.2f, 6.0f}, 1.2f, 1}};

// The box of texels of a picture whose `channel` is lit, and their count.
PixelBox litBox(const std::vector<float>& texels, int channel, int& count)
{
    PixelBox box;
    count = 0;
    for (int y = 0; y < GFXAPI::kRenderHeight; ++y)
        for (int x = 0; x < GFXAPI::kRenderWidth; ++x) {
            const float* t = &texels[(size_t(y) * GFXAPI::kRenderWidth + size_t(x)) * 4];
            if (t[channel] > 0.5f && t[1 - channel] < 0.1f) {
                box.add(x + 0.5, y + 0.5);
                ++count;
            }
        }
    return box;
}

}  // namespace

// Each particle's tetrahedron, scaled by 0.15 x "size" x the particle's
// size, covers the pixels between its corners projected here for a turned
// camera, in the particle's colour.
TEST_F(ParticleRenderGLTest, EachTetrahedronCoversItsProjectedCornersInItsColour)
{
    replaceEmitter(kTwoParticles);
    parameter(renderer, "size")->value[0] = 1.5f;
    const Camera camera = turnedCamera();
    frame(camera);
    frame(camera);
    const std::vector<float> albedo = readRegion<float>(set()->color[set()->parity], 0, 0, GFXAPI::kRenderWidth,
                                                        GFXAPI::kRenderHeight, gl::GL_RGBA, gl::GL_FLOAT, 4);
    const float corners[4][3] = {{0.0f, 1.333f, 0.0f}, {0.943f, 0.0f, 0.0f}, {-0.471f, 0.0f, 0.816f},
                                 {-0.471f, 0.0f, -0.816f}};
    for (const Placed& placed : kPlaced) {
        SCOPED_TRACE(placed.channel);
        PixelBox expected;
        const float scale = 0.15f * 1.5f * placed.size;
        for (const auto& c : corners) {
            const std::array<double, 2> at = pixelOf(camera, {placed.position.x + c[0] * scale,
                                                              placed.position.y + c[1] * scale,
                                                              placed.position.z + c[2] * scale});
            expected.add(at[0], at[1]);
        }
        ASSERT_GT(expected.minX, 0.0);
        ASSERT_LT(expected.maxX, double(GFXAPI::kRenderWidth));
        int count = 0;
        const PixelBox got = litBox(albedo, placed.channel, count);
        EXPECT_GT(count, 200);
        expectBoxNear(got, expected, 1.5);
    }
    // Nothing where the dead slot's particle was.
    const std::array<double, 2> dead = pixelOf(camera, kDeadPlace);
    EXPECT_EQ(depthAt(set()->depth[set()->parity], int(dead[0]), int(dead[1])), 1.0f);
}

namespace {

class ParticleBlendedPlacementGLTest : public ParticleRenderGLTest {
protected:
    void SetUp() override
    {
        rendererType = 16;
        ParticleRenderGLTest::SetUp();
    }
};

}  // namespace

// Each particle's quad faces the camera: its corners lie at the particle's
// place in view space plus (+-0.5, +-0.5) x "size" x the particle's size,
// added into the blended target in the particle's colour.
TEST_F(ParticleBlendedPlacementGLTest, EachQuadFacesTheCameraAtItsProjectedCorners)
{
    replaceEmitter(kTwoParticles);
    parameter(renderer, "size")->value[0] = 0.75f;
    const Camera camera = turnedCamera();
    const GFXAPI::Texture* blended = deferredTargets().blendedParticles;
    GFXAPI::txtClearColor(const_cast<GFXAPI::Texture*>(blended), GFXAPI::ClearColor{});
    frame(camera);
    const std::vector<float> texels =
        readRegion<float>(blended, 0, 0, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight, gl::GL_RGBA, gl::GL_FLOAT, 4);
    for (const Placed& placed : kPlaced) {
        SCOPED_TRACE(placed.channel);
        // The centre in view space, then the quad's corners beside it.
        const double world[4] = {placed.position.x, placed.position.y, placed.position.z, 1.0};
        double eye[4] = {};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                eye[r] += camera.view.m[4 * r + c] * world[c];
        const double half = 0.5 * 0.75 * placed.size;
        PixelBox expected;
        for (const double dx : {-half, half})
            for (const double dy : {-half, half}) {
                double clip[4] = {};
                const double corner[4] = {eye[0] + dx, eye[1] + dy, eye[2], 1.0};
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        clip[r] += camera.projection.m[4 * r + c] * corner[c];
                expected.add((clip[0] / clip[3] * 0.5 + 0.5) * GFXAPI::kRenderWidth,
                             (clip[1] / clip[3] * 0.5 + 0.5) * GFXAPI::kRenderHeight);
            }
        int count = 0;
        const PixelBox got = litBox(texels, placed.channel, count);
        // An upright rectangle: it fills its box.
        const double area = (expected.maxX - expected.minX) * (expected.maxY - expected.minY);
        EXPECT_NEAR(double(count), area, 0.05 * area);
        expectBoxNear(got, expected, 1.0);
    }
}

// A surface between the two particles in the depth target: the quad behind
// it is hidden, the one in front drawn whole, each at its own depth in view
// space (the depth test reads it; the quads write none).
TEST_F(ParticleBlendedPlacementGLTest, QuadsAreDepthTestedAtTheirViewDepth)
{
    replaceEmitter(kTwoParticles);
    const Camera camera = turnedCamera();
    // View-space distance of each particle, and the depth of a surface half way.
    double distance[2];
    for (int k = 0; k < 2; ++k) {
        const double world[4] = {kPlaced[k].position.x, kPlaced[k].position.y, kPlaced[k].position.z, 1.0};
        distance[k] = 0.0;
        for (int c = 0; c < 4; ++c)
            distance[k] += camera.view.m[8 + c] * world[c];
    }
    const double middle[4] = {0.0, 0.0, (distance[0] + distance[1]) * 0.5, 1.0};
    double clip[4] = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            clip[r] += camera.projection.m[4 * r + c] * middle[c];
    depthBefore = float(clip[2] / clip[3]);
    ASSERT_GT(depthBefore, 0.0f);
    ASSERT_LT(depthBefore, 1.0f);
    const GFXAPI::Texture* blended = deferredTargets().blendedParticles;
    GFXAPI::txtClearColor(const_cast<GFXAPI::Texture*>(blended), GFXAPI::ClearColor{});
    frame(camera);
    const std::vector<float> texels =
        readRegion<float>(blended, 0, 0, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight, gl::GL_RGBA, gl::GL_FLOAT, 4);
    int far = 0, near = 0;
    litBox(texels, kPlaced[0].channel, far);
    litBox(texels, kPlaced[1].channel, near);
    ASSERT_GT(distance[0], distance[1]);
    EXPECT_EQ(far, 0);
    EXPECT_GT(near, 1000);
    EXPECT_EQ(depthAt(set()->depth[set()->parity], 960, 540), depthBefore);
}

// A textured sprite stands upright: the quad's first corner, top left in view
// space, has UV (0, 0), so the texture's first rows show at the sprite's top.
// The texture's upper half is red and its lower half blue.
TEST_F(ParticleBlendedPlacementGLTest, ASpriteShowsItsTexturesFirstRowsAtTheTop)
{
    replaceEmitter("\n{\n\tif (id == 0u) {\n\t\tp.pos = vec3(0.0, 0.0, 6.0);\n\t\tp.size = 2.0;\n"
                   "\t\tp.state = vec4(0.0, 100.0, 16777215.0, 0.0);\n"
                   "\t} else {\n\t\tp.state = vec4(0.0);\n\t}\n}\n");
    const std::unique_ptr<GFXAPI::Texture, void (*)(GFXAPI::Texture*)> sprite(
        GFXAPI::txtCreate("sprite", GFXAPI::TEXTURE_2D, 4, 4, GFXAPI::RGBA8), GFXAPI::txtDestroy);
    std::vector<uint8_t> texels(4 * 4 * 4, 0);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            uint8_t* t = &texels[size_t(row * 4 + column) * 4];
            t[row < 2 ? 0 : 2] = 255;
            t[3] = 255;
        }
    gl::glTextureSubImage2D(sprite->glName, 0, 0, 0, 4, 4, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, texels.data());
    ResourceManagerStorage::AddTexture(CurrentStorage, "sprite", sprite.get());
    const std::vector<CvarTreeNode*>& branches = renderer->GetParameterTree()->children;
    const auto materials = std::find_if(branches.begin(), branches.end(),
                                        [](const CvarTreeNode* branch) { return branch->name == "materials"; });
    ASSERT_NE(materials, branches.end());
    Cvar* albedo = CvarTreeNode::FindCvar("albedo texture", *materials);
    ASSERT_NE(albedo, nullptr);
    albedo->text = "sprite";

    const Camera camera = frontCamera();
    const GFXAPI::Texture* blended = deferredTargets().blendedParticles;
    GFXAPI::txtClearColor(const_cast<GFXAPI::Texture*>(blended), GFXAPI::ClearColor{});
    frame(camera);
    // A quarter of the quad (2 units) from its centre: the middle of each half.
    for (const float up : {0.5f, -0.5f}) {
        const std::array<double, 2> at = pixelOf(camera, {0.0f, up, 6.0f});
        const std::array<float, 4> colour = rgbaAt(blended, int(at[0]), int(at[1]));
        SCOPED_TRACE(up > 0.0f ? "top" : "bottom");
        EXPECT_NEAR(colour[0], up > 0.0f ? 1.0f : 0.0f, 0.02f);
        EXPECT_NEAR(colour[2], up > 0.0f ? 0.0f : 1.0f, 0.02f);
    }
}
