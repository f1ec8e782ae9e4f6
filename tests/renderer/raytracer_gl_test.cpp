#include "renderer/raytracer.h"

#include "deferred_fixture.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture_clear.h"
#include "engine/shader.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "engine/api/buffer.h"
#include "graph/render_list.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred_lights.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/primitives.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace gl;

namespace {

class RaytracerTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool roots = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)roots;
        tracer.reset(static_cast<raytracerfx*>(raytracerfx::create("Raytracer")));
        ASSERT_NE(tracer, nullptr);
        shared = raytraceSharedStateGet();
        ASSERT_NE(shared, nullptr);
    }
    void TearDown() override
    {
        tracer.reset();
        raytraceSharedFrameStart(false);
        DeferredTest::TearDown();
    }

    static std::string define(Material* material, const char* name)
    {
        if (!material || !material->deferredProgram)
            return "<no program>";
        auto found = material->deferredProgram->defines.find(name);
        return found == material->deferredProgram->defines.end() ? "<unset>" : found->second;
    }

    // Transforms the object with the flat material and submits its slot 0 for ray tracing.
    void submit(Object& object, const Matrix& model)
    {
        struct ModelBlock {
            Matrix matrices[7];
            float cameraPosition[4] = {};
        } block;
        for (Matrix& m : block.matrices)
            m = Matrix::Identity();
        block.matrices[0] = model;
        Material* flat = MaterialManager::findRootMaterial("flat");
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddGeometryInfo(bindings, *object.geometry);
        bufferBindingsAddInstances(bindings, nullptr);
        bufferBindingsAddInline(bindings, "TransformParamsBuffer", &block, sizeof block);
        transformGeometryVertices(flat->GetProgram(MATERIAL_PASS_GEOMETRY), bindings, object, *shared, nullptr);
        transformGeometryIndices(object, 0, *shared, 0, nullptr, false, true);
    }

    template <class T>
    static std::vector<T> readBuffer(const GFXAPI::Buffer* buffer, size_t offsetBytes, size_t count)
    {
        std::vector<T> values(count);
        glGetNamedBufferSubData(buffer->glName, GLintptr(offsetBytes), GLsizeiptr(count * sizeof(T)), values.data());
        return values;
    }

    // Face lists of every cell: cell index -> faces.
    std::map<uint32_t, std::vector<uint32_t>> cellLists(uint32_t* nodesAsked = nullptr)
    {
        const size_t cells = size_t(kRaytraceGridX) * kRaytraceGridY * kRaytraceGridZ;
        std::vector<uint32_t> heads(cells);
        glGetTextureImage(shared->gridMarkers->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT,
                          GLsizei(cells * sizeof(uint32_t)), heads.data());
        const uint32_t asked = readBuffer<uint32_t>(shared->faceLists, 0, 1)[0];
        if (nodesAsked)
            *nodesAsked = asked;
        const uint32_t capacity = raytraceFaceListCapacity(shared->faceLists->size);
        const uint32_t nodes = std::min(asked, capacity);
        const std::vector<uint32_t> words = readBuffer<uint32_t>(shared->faceLists, 4, size_t(nodes) * 2);
        std::map<uint32_t, std::vector<uint32_t>> lists;
        for (size_t cell = 0; cell < cells; ++cell) {
            for (uint32_t next = heads[cell], steps = 0; next != 0; ++steps) {
                EXPECT_LE(next, nodes) << "cell " << cell << " names a node that was not written";
                if (next > nodes || steps > nodes)
                    break;
                lists[uint32_t(cell)].push_back(words[(next - 1) * 2]);
                next = words[(next - 1) * 2 + 1];
            }
        }
        return lists;
    }

    RaytraceSharedState* shared = nullptr;
    std::unique_ptr<raytracerfx> tracer;
};

GeometryPtr triangles(const std::vector<std::array<float, 9>>& faces)
{
    MeshData mesh;
    for (const auto& face : faces) {
        for (int k = 0; k < 3; ++k) {
            mesh.points.insert(mesh.points.end(), {face[k * 3], face[k * 3 + 1], face[k * 3 + 2]});
            mesh.triangles.push_back(uint16_t(mesh.pointCount++));
        }
        ++mesh.triangleCount;
    }
    return GeometryPtr(geomFromMeshData(mesh));
}

}  // namespace

TEST_F(RaytracerTest, TheFactoryMakesItsMaterialsTargetsAndSharedRecord)
{
    EXPECT_EQ(tracer->shared, shared);
    EXPECT_NE(tracer->raytraceMaterial, nullptr);
    EXPECT_NE(tracer->partitionMaterial, nullptr);
    EXPECT_NE(tracer->visualizeMaterial, nullptr);
    ASSERT_NE(tracer->framebuffer, nullptr);
    EXPECT_EQ(tracer->framebuffer->name, "raytracer_raytrace");
    ASSERT_NE(tracer->fallbackEnvMap, nullptr);
    EXPECT_EQ(tracer->fallbackEnvMap->name, "FallbackEnvMap");
    // The process-wide targets, named after the first ray tracer.
    GFXAPI::Texture* const fresnel = raytraceFresnelTexture();
    GFXAPI::Texture* const primitiveIds = raytracePrimitiveIdTexture();
    ASSERT_NE(fresnel, nullptr);
    ASSERT_NE(primitiveIds, nullptr);
    EXPECT_EQ(fresnel->name, "raytrace_fresnel");
    EXPECT_EQ(fresnel->imageType, GFXAPI::RGBA16F);
    EXPECT_EQ(fresnel->width, 1920u);
    EXPECT_EQ(primitiveIds->imageType, GFXAPI::RG32UI);
    EXPECT_EQ(primitiveIds->height, 1080u);
    EXPECT_NE(primitiveIds->name.find(":PrimitiveIDTagMask"), std::string::npos);
    // A second ray tracer shares the record and the targets.
    std::unique_ptr<raytracerfx> second(static_cast<raytracerfx*>(raytracerfx::create("Second")));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->shared, shared);
    EXPECT_EQ(raytraceFresnelTexture(), fresnel);
    EXPECT_EQ(raytracePrimitiveIdTexture(), primitiveIds);
    EXPECT_EQ(primitiveIds->name.find("Second"), std::string::npos);
}

TEST_F(RaytracerTest, BounceMaterialsCarryTheirCountAndAreMadeOnce)
{
    const struct {
        float maxBounces;
        const char* define;
    } cases[] = {{1.0f, "2"}, {3.0f, "3"}, {9.0f, "4"}};
    for (const auto& c : cases) {
        Material* material = raytracerMaterialForBounces(*tracer, raytracerBounceCount(c.maxBounces));
        ASSERT_NE(material, nullptr);
        EXPECT_NE(material, tracer->raytraceMaterial);
        EXPECT_EQ(define(material, "MAX_BOUNCES"), c.define) << c.maxBounces;
        EXPECT_EQ(define(material, "PROXY_PASS_STENCIL_PRIMID"), "1");
        EXPECT_EQ(raytracerMaterialForBounces(*tracer, raytracerBounceCount(c.maxBounces)), material);
    }
    // The root's own program is left as it was.
    EXPECT_EQ(define(tracer->raytraceMaterial, "MAX_BOUNCES"), "<unset>");
}

TEST_F(RaytracerTest, LoadingTheConfigurationMakesTheGlassVariant)
{
    LogCapture log;
    tracer->OnConfigurationLoaded();
    EXPECT_EQ(tracer->bounceMaterials.size(), 3u);
    EXPECT_EQ(define(tracer->glassMaterial, "GLASS_REFLECTION_PASS"), "1");
    EXPECT_EQ(define(tracer->glassMaterial, "PROXY_PASS_STENCIL_PRIMID"), "1");
    // Both variants build.
    EXPECT_NE(tracer->glassMaterial->GetProgram(MATERIAL_PASS_DEFERRED), nullptr);
    EXPECT_NE(raytracerMaterialForBounces(*tracer, 4)->GetProgram(MATERIAL_PASS_DEFERRED), nullptr);
    EXPECT_NE(raytracerMaterialForBounces(*tracer, 4)->GetProgram(MATERIAL_PASS_GEOMETRY), nullptr);
    EXPECT_EQ(log.count("rror"), 0) << log.dump();
    EXPECT_EQ(log.count("Could not"), 0) << log.dump();
}

TEST_F(RaytracerTest, DeletingTheRaytracerLeavesNoCurrentRecordBehind)
{
    raytraceCurrentGeometry = &tracer->geometry;
    raytraceSharedFrameStart(true);
    ASSERT_EQ(raytraceCurrentShared, shared);
    tracer.reset();
    EXPECT_EQ(raytraceCurrentGeometry, nullptr);
    EXPECT_EQ(raytraceCurrentShared, nullptr);
}

// Four triangles spanning the box (0,0,0)..(8,8,16): 8 cells per unit on
// every axis. Each face must be listed in the cells of its corners and
// centre, and only in cells near its plane and inside its own box.
TEST_F(RaytracerTest, PartitionListsEachTriangleInTheCellsItTouches)
{
    GeometryPtr mesh = triangles({
        {0, 0, 0, 8, 0, 0, 0, 8, 16},                     // the whole box: plane z = 2y
        {1.01f, 1.01f, 1.01f, 1.05f, 1.01f, 1.01f, 1.01f, 1.05f, 1.02f},  // inside cell (8, 8, 8)
        {2, 2, 4, 3, 2, 4, 2, 3, 4},                       // flat on the cell boundary z = 32
        {8, 8, 16, 7.9f, 8, 16, 8, 7.9f, 16},              // at the far corner
    });
    Object object;
    object.geometry = mesh.get();
    // Placed as built, and scaled unequally away from the origin: in grid
    // units the two are the same, the box being the surfaces' own.
    Matrix moved = Matrix::Identity();
    moved.m[0] = 0.5f;
    moved.m[5] = 1.5f;
    moved.m[10] = 0.75f;
    moved.m[3] = -3.0f;
    moved.m[7] = 2.0f;
    moved.m[11] = 5.0f;
    for (const Matrix& model : {Matrix::Identity(), moved}) {
    SCOPED_TRACE(model.m[3]);
    raytraceSharedFrameStart(true);
    submit(object, model);
    raytracerPartition(*tracer, *shared, Timestep{});

    const std::vector<uint32_t> indices = readBuffer<uint32_t>(shared->transformedIndices, 0, 12);
    // The box from the corners' world positions: the big face spans it.
    std::array<float, 3> boxLo{1e9f, 1e9f, 1e9f}, boxHi{-1e9f, -1e9f, -1e9f};
    for (uint32_t vertex = 0; vertex < 12; ++vertex) {
        const std::vector<float> v = readBuffer<float>(shared->transformedVertices, size_t(vertex) * 32, 3);
        for (size_t a = 0; a < 3; ++a) {
            boxLo[a] = std::min(boxLo[a], v[a]);
            boxHi[a] = std::max(boxHi[a], v[a]);
        }
    }
    const std::vector<float> box = readBuffer<float>(shared->boundingBoxes, 16 * 4, 7);
    for (size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(box[a], boxLo[a], 1e-4f) << a;
        EXPECT_NEAR(box[4 + a], boxHi[a], 1e-4f) << a;
    }
    const auto position = [&](uint32_t vertex) {
        const std::vector<float> v = readBuffer<float>(shared->transformedVertices, size_t(vertex) * 32, 3);
        const float dims[3] = {kRaytraceGridX, kRaytraceGridY, kRaytraceGridZ};
        std::array<float, 3> g{};
        for (size_t a = 0; a < 3; ++a)
            g[a] = (v[a] - boxLo[a]) / (boxHi[a] - boxLo[a]) * dims[a];  // grid units
        return g;
    };
    const auto cellOf = [](std::array<float, 3> g) {
        const uint32_t dims[3] = {kRaytraceGridX, kRaytraceGridY, kRaytraceGridZ};
        uint32_t c[3];
        for (int a = 0; a < 3; ++a)
            c[a] = std::min(uint32_t(std::max(std::floor(g[size_t(a)]), 0.0f)), dims[a] - 1);
        return c[0] + c[1] * kRaytraceGridX + c[2] * kRaytraceGridX * kRaytraceGridY;
    };
    const auto lists = cellLists();
    std::map<uint32_t, std::set<uint32_t>> cellsOfFace;
    for (const auto& [cell, faces] : lists) {
        for (uint32_t face : faces) {
            EXPECT_LT(face, 4u);
            cellsOfFace[face].insert(cell);
        }
    }
    for (uint32_t face = 0; face < 4; ++face) {
        std::array<std::array<float, 3>, 3> p;
        for (int k = 0; k < 3; ++k)
            p[size_t(k)] = position(indices[face * 3 + uint32_t(k)]);
        std::array<float, 3> centre{};
        std::array<float, 3> lo{1e9f, 1e9f, 1e9f};
        std::array<float, 3> hi{-1e9f, -1e9f, -1e9f};
        for (const auto& q : p)
            for (size_t a = 0; a < 3; ++a) {
                centre[a] += q[a] / 3.0f;
                lo[a] = std::min(lo[a], q[a]);
                hi[a] = std::max(hi[a], q[a]);
            }
        const std::set<uint32_t>& cells = cellsOfFace[face];
        for (const auto& q : p)
            EXPECT_TRUE(cells.count(cellOf(q))) << "face " << face << " misses a corner's cell";
        EXPECT_TRUE(cells.count(cellOf(centre))) << "face " << face << " misses its centre's cell";
        const bool whole = hi[1] - lo[1] > 32.0f;
        for (uint32_t cell : cells) {
            const float c[3] = {float(cell % kRaytraceGridX), float((cell / kRaytraceGridX) % kRaytraceGridY),
                                float(cell / (kRaytraceGridX * kRaytraceGridY))};
            for (size_t a = 0; a < 3; ++a) {
                EXPECT_GE(c[a], std::floor(lo[a] - 1e-3f))
                    << "face " << face << " axis " << a;
                EXPECT_LE(c[a], std::floor(hi[a] + 1e-3f)) << "face " << face << " axis " << a;
            }
            if (whole) {
                // Near its plane gz = 2 gy, not all over its box.
                EXPECT_LE(std::abs((c[2] + 0.5f) - 2.0f * (c[1] + 0.5f)), 3.0f) << "cell " << cell;
            }
        }
        if (whole) {
            EXPECT_GT(cells.size(), 64u * 64u);
        }
    }
    }
}

// The partition reads the vertices through the buffer's ranges: the same
// triangle at the start of the buffer and across the end of its first and of
// its second range goes into the same cells.
TEST_F(RaytracerTest, APartitionReadsVerticesAcrossTheRangesOfTheBuffer)
{
    GeometryPtr mesh = triangles({{0.5f, 1, 0, 8, 0.25f, 2, 0, 8, 16}});
    Object object;
    object.geometry = mesh.get();
    const uint32_t range = uint32_t(shared->vertexPieces.size[0] / kTransformedVertexBytes);
    for (uint32_t start : {range - 1, 2 * range - 2}) {
        SCOPED_TRACE(start);
        raytraceSharedFrameStart(true);
        submit(object, Matrix::Identity());
        glClearNamedBufferSubData(shared->surfaceLocations->glName, GL_R32UI, 4, 4, GL_RED_INTEGER, GL_UNSIGNED_INT,
                                  &start);
        submit(object, Matrix::Identity());
        raytracerPartition(*tracer, *shared, Timestep{});
        ASSERT_EQ(readBuffer<uint32_t>(shared->transformedIndices, 12, 3),
                  (std::vector<uint32_t>{start, start + 1, start + 2}));
        std::set<uint32_t> cells[2];
        for (const auto& [cell, faces] : cellLists()) {
            for (uint32_t face : faces) {
                ASSERT_LT(face, 2u);
                cells[face].insert(cell);
            }
        }
        EXPECT_GT(cells[0].size(), 64u * 64u);
        EXPECT_EQ(cells[1], cells[0]);
    }
}

// A face-list buffer with room for a few nodes, in three ranges as the large
// one: the rest is dropped, every list stays inside the buffer, nodes on
// either side of a range's end read back whole, and the next partition warns
// once.
TEST_F(RaytracerTest, PartitionPastTheFaceListsDropsEntriesAndWarns)
{
    GeometryPtr mesh = triangles({{0, 0, 0, 8, 0, 0, 0, 8, 16}});
    Object object;
    object.geometry = mesh.get();
    GLint alignment = 0;
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &alignment);
    // Two whole ranges of one alignment each and a last one of three words.
    const uint64_t bytes = 2 * uint64_t(std::max(alignment, 4)) + 12;
    const uint32_t room = raytraceFaceListCapacity(bytes);
    GFXAPI::Buffer* full = shared->faceLists;
    const RaytraceBufferPieces fullPieces = shared->faceListPieces;
    GFXAPI::Buffer* small = GFXAPI::bufCreateStorage("SmallFaceLists", bytes);
    ASSERT_NE(small, nullptr);
    // A node written anywhere but its place leaves one of these in a list.
    const uint32_t unwritten = 0xFFFFFFFFu;
    glClearNamedBufferData(small->glName, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &unwritten);
    shared->faceLists = small;
    shared->faceListPieces = raytraceBufferPieces(bytes, 4, uint64_t(alignment), bytes);
    ASSERT_EQ(shared->faceListPieces.size[2], 12u);
    raytraceSharedFrameStart(true);
    submit(object, Matrix::Identity());
    raytracerPartition(*tracer, *shared, Timestep{});
    uint32_t asked = 0;
    const auto lists = cellLists(&asked);
    EXPECT_GT(asked, room);
    size_t listed = 0;
    for (const auto& entry : lists) {
        listed += entry.second.size();
        for (uint32_t face : entry.second)
            EXPECT_EQ(face, 0u);
    }
    EXPECT_EQ(listed, room);

    LogCapture log;
    raytraceSharedFrameStart(true);
    raytracerPartition(*tracer, *shared, Timestep{});
    EXPECT_EQ(tracer->droppedFaces, asked - room);
    EXPECT_EQ(log.count("were dropped"), 1) << log.dump();
    // A frame without surfaces has nothing to report.
    raytraceSharedFrameStart(true);
    raytracerPartition(*tracer, *shared, Timestep{});
    EXPECT_EQ(log.count("were dropped"), 1);
    shared->faceLists = full;
    shared->faceListPieces = fullPieces;
    GFXAPI::bufDestroy(small);
}

// The full-sized face lists to their last node: a partition whose node
// count starts a few nodes short of the capacity fills the last range to the
// buffer's end, every list stays whole, the rest is dropped and reported
// against the real capacity.
TEST_F(RaytracerTest, TheFullFaceListsFillToTheirLastNodeAndDropTheRest)
{
    GeometryPtr mesh = triangles({{0, 0, 0, 8, 0, 0, 0, 8, 16}});
    Object object;
    object.geometry = mesh.get();
    const uint32_t capacity = raytraceFaceListCapacity(shared->faceLists->size);
    ASSERT_EQ(capacity, 48000000u);
    constexpr uint32_t kRoom = 16;
    const uint32_t firstNode = capacity - kRoom;
    const uint64_t firstByte = 4 + 8 * uint64_t(firstNode);
    ASSERT_GE(firstByte, shared->faceListPieces.offset[2]) << "the nodes lie in the last range";
    ASSERT_EQ(firstByte + 8 * kRoom, shared->faceLists->size);
    // A node written anywhere but its place leaves one of these in a list.
    const uint32_t unwritten = 0xFFFFFFFFu;
    glClearNamedBufferSubData(shared->faceLists->glName, GL_R32UI, GLintptr(firstByte), 8 * kRoom, GL_RED_INTEGER,
                              GL_UNSIGNED_INT, &unwritten);
    raytraceSharedFrameStart(true);
    submit(object, Matrix::Identity());
    // The count starts at the first node (the initialising program would set it to 0).
    ShaderProgram* initialise = partitionGeometryPrograms().initialise;
    partitionGeometryPrograms().initialise = nullptr;
    glClearNamedBufferSubData(shared->faceLists->glName, GL_R32UI, 0, 4, GL_RED_INTEGER, GL_UNSIGNED_INT,
                              &firstNode);
    raytracerPartition(*tracer, *shared, Timestep{});
    partitionGeometryPrograms().initialise = initialise;
    const uint32_t asked = readBuffer<uint32_t>(shared->faceLists, 0, 1)[0];
    ASSERT_GT(asked, capacity);

    // Every list from its cell's head: only the last nodes, each once.
    const size_t cells = size_t(kRaytraceGridX) * kRaytraceGridY * kRaytraceGridZ;
    std::vector<uint32_t> heads(cells);
    glGetTextureImage(shared->gridMarkers->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT,
                      GLsizei(cells * sizeof(uint32_t)), heads.data());
    const std::vector<uint32_t> words = readBuffer<uint32_t>(shared->faceLists, firstByte, 2 * kRoom);
    std::set<uint32_t> seen;
    for (size_t cell = 0; cell < cells; ++cell) {
        for (uint32_t next = heads[cell]; next != 0;) {
            ASSERT_GT(next, firstNode) << "cell " << cell;
            ASSERT_LE(next, capacity) << "cell " << cell;
            ASSERT_TRUE(seen.insert(next).second) << "node " << next << " in two lists";
            const uint32_t at = 2 * (next - 1 - firstNode);
            EXPECT_EQ(words[at], 0u) << "node " << next;
            next = words[at + 1];
        }
    }
    EXPECT_EQ(seen.size(), kRoom);
    EXPECT_EQ(seen.count(capacity), 1u) << "the buffer's last node";

    LogCapture log;
    raytraceSharedFrameStart(true);
    raytracerPartition(*tracer, *shared, Timestep{});
    EXPECT_EQ(tracer->droppedFaces, asked - capacity);
    EXPECT_TRUE(log.contains(std::to_string(asked - capacity) +
                             " face entries past the grid's face lists (48000000) were dropped"))
        << log.dump();
}

namespace {

// A synthetic G-buffer: a mirror floor at y = 0 filling a strip of the
// screen, seen straight down from (0, 10, 0); a red glowing box of side 2 at
// (4, 5, 0), with a normal per face, is the only ray-traced geometry.
class RaytracerSceneTest : public RaytracerTest {
protected:
    static constexpr float kHeight = 10.0f;
    static constexpr float kNear = 0.1f;
    static constexpr float kFar = 100.0f;
    // The traced strip, full-resolution pixels.
    static constexpr int kStripX = 960;
    static constexpr int kStripY = 520;
    static constexpr int kStripW = 600;
    static constexpr int kStripH = 40;

    void SetUp() override
    {
        RaytracerTest::SetUp();
        ASSERT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        deferredLightList.clear();

        camera.fov = 60.0f;
        camera.nearPlane = kNear;
        camera.farPlane = kFar;
        camera.aspect = 16.0f / 9.0f;
        camera.world = Matrix::Identity();
        // Right +x, up +z, forward -y.
        camera.world.m[5] = 0.0f;
        camera.world.m[6] = -1.0f;
        camera.world.m[9] = 1.0f;
        camera.world.m[10] = 0.0f;
        camera.world.m[7] = kHeight;
        Matrix::AffineInverse(camera.world, camera.view);
        const float t = std::tan(30.0f * 3.14159265f / 180.0f);
        camera.projection = Matrix::Identity();
        camera.projection.m[0] = 1.0f / (t * camera.aspect);
        camera.projection.m[5] = 1.0f / t;
        camera.projection.m[10] = (kFar + kNear) / (kFar - kNear);
        camera.projection.m[11] = -2.0f * kFar * kNear / (kFar - kNear);
        camera.projection.m[14] = 1.0f;
        camera.projection.m[15] = 0.0f;

        materialTableReset();
        MaterialRecord mirror;
        mirror.raytrace = 1;
        mirror.reflective = 1;
        floorIndex = materialTableAppend(mirror);
        MaterialRecord red;
        red.diffuse[0] = 1.0f;
        red.emissive[0] = 1.0f;
        boxIndex = materialTableAppend(red);
        materialTableUpload();

        GBufferSet& s = *set();
        const uint32_t p = s.parity;
        const float viewDepth = kHeight;
        const float depth = (kFar + kNear - 2.0f * kNear * kFar / viewDepth) / (kFar - kNear);
        struct {
            float depth;
            uint32_t stencil;
        } depthValue{depth, 0u};
        glClearTexSubImage(s.depth[p]->glName, 0, kStripX, kStripY, 0, kStripW, kStripH, 1, GL_DEPTH_STENCIL,
                           GL_FLOAT_32_UNSIGNED_INT_24_8_REV, &depthValue);
        const uint16_t tags[4] = {uint16_t(255u << 8), uint16_t(floorIndex), 0, 0};  // metalness 0, roughness 1
        glClearTexSubImage(s.materialTags->glName, 0, kStripX, kStripY, 0, kStripW, kStripH, 1, GL_RGBA_INTEGER,
                           GL_UNSIGNED_SHORT, tags);
        const uint32_t up = 2048u | (4095u << 12);
        glClearTexSubImage(s.normalAttribute->glName, 0, kStripX, kStripY, 0, kStripW, kStripH, 1, GL_RED_INTEGER,
                           GL_UNSIGNED_INT, &up);

        box.reset(geomCreateCubeSplitFaces(2.0f, 1));
        boxObject.geometry = box.get();
        raytraceSharedFrameStart(true);
        Matrix placed = Matrix::Identity();
        placed.m[3] = 4.0f;
        placed.m[7] = 5.0f;
        submitWithMaterial(boxObject, placed, boxIndex);
        raytracerPartition(*tracer, *shared, Timestep{});
    }
    void TearDown() override
    {
        GFXAPI::fbPop();
        setEnvironment(0.0f, 0.0f, 0.0f);
        deferredUpdateLights({});
        RaytracerTest::TearDown();
    }

    // The environment the traces sample when the tracer names none: one
    // colour on every face and level.
    void setEnvironment(float r, float g, float b)
    {
        const float colour[4] = {r, g, b, 1.0f};
        GFXAPI::Texture* map = tracer->fallbackEnvMap;
        GLint levels = 1;
        glGetTextureParameteriv(map->glName, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
        for (GLint level = 0; level < std::max(levels, 1); ++level)
            glClearTexImage(map->glName, level, GL_RGBA, GL_FLOAT, colour);
    }

    void submitWithMaterial(Object& object, const Matrix& model, int32_t material)
    {
        struct ModelBlock {
            Matrix matrices[7];
            float cameraPosition[4] = {};
        } block;
        for (Matrix& m : block.matrices)
            m = Matrix::Identity();
        block.matrices[0] = model;
        Material* flat = MaterialManager::findRootMaterial("flat");
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddGeometryInfo(bindings, *object.geometry);
        bufferBindingsAddInstances(bindings, nullptr);
        bufferBindingsAddInline(bindings, "TransformParamsBuffer", &block, sizeof block);
        transformGeometryVertices(flat->GetProgram(MATERIAL_PASS_GEOMETRY), bindings, object, *shared, nullptr);
        transformGeometryIndices(object, 0, *shared, material, nullptr, false, true);
    }

    // The floor point that traced pixel (x, y) of a target of the given size
    // shows, and the view ray mirrored there (not of unit length).
    void mirroredRay(int x, int y, int width, int height, float point[3], float dir[3]) const
    {
        const float ndcX = (float(x) + 0.5f) / float(width) * 2.0f - 1.0f;
        const float ndcY = (float(y) + 0.5f) / float(height) * 2.0f - 1.0f;
        // Camera space (x, y, forward) to world: right +x, up +z, forward -y.
        const float cx = ndcX / camera.projection.m[0] * kHeight;
        const float cy = ndcY / camera.projection.m[5] * kHeight;
        point[0] = cx;
        point[1] = 0.0f;
        point[2] = cy;
        dir[0] = cx;
        dir[1] = kHeight;
        dir[2] = cy;
    }

    // Where a reflected ray enters the box: the point, the face's normal
    // turned towards the ray, and whether the point lies 0.05 world units or
    // more inside the face's edges.
    struct BoxEntry {
        std::array<float, 3> point{};
        std::array<float, 3> normal{};
        bool insideFace = false;
    };

    // Whether the reflection of traced pixel (x, y) of a target of the given
    // size hits the box; `clear` is false when the ray grazes its edges.
    bool reflectionHitsBox(int x, int y, int width, int height, bool& clear, BoxEntry* entry = nullptr) const
    {
        float point[3];
        float dir[3];
        mirroredRay(x, y, width, height, point, dir);
        const float lo[3] = {3.0f, 4.0f, -1.0f};
        const float hi[3] = {5.0f, 6.0f, 1.0f};
        float enter = 0.0f;
        float leave = 1e9f;
        int face = 0;
        for (int a = 0; a < 3; ++a) {
            if (std::abs(dir[a]) < 1e-9f) {
                if (point[a] < lo[a] || point[a] > hi[a])
                    return clear = true, false;
                continue;
            }
            float t0 = (lo[a] - point[a]) / dir[a];
            float t1 = (hi[a] - point[a]) / dir[a];
            if (t0 > t1)
                std::swap(t0, t1);
            if (t0 > enter)
                face = a;
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
        }
        const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        // A margin of 0.05 world units along the ray either way.
        clear = std::abs(leave - enter) * length > 0.05f;
        if (entry) {
            entry->insideFace = true;
            for (int a = 0; a < 3; ++a) {
                entry->point[size_t(a)] = point[a] + dir[a] * enter;
                entry->normal[size_t(a)] = a == face ? (dir[a] > 0.0f ? -1.0f : 1.0f) : 0.0f;
                if (a != face)
                    entry->insideFace = entry->insideFace && entry->point[size_t(a)] > lo[a] + 0.05f &&
                                        entry->point[size_t(a)] < hi[a] - 0.05f;
            }
        }
        return enter < leave;
    }

    // The box's material replaced by `record` (the indices stay).
    void setBoxMaterial(const MaterialRecord& record)
    {
        materialTableReset();
        MaterialRecord mirror;
        mirror.raytrace = 1;
        mirror.reflective = 1;
        ASSERT_EQ(materialTableAppend(mirror), floorIndex);
        ASSERT_EQ(materialTableAppend(record), boxIndex);
        materialTableUpload();
    }

    Camera camera;
    int32_t floorIndex = 0;
    int32_t boxIndex = 0;
    GeometryPtr box;
    Object boxObject;
};

}  // namespace

// Also with the box's vertices across the end of the vertex buffer's second
// range and its face-list nodes across the end of the lists' second range.
TEST_F(RaytracerSceneTest, AMirrorFloorShowsTheBoxWhereItsReflectionFallsAtHalfResolution)
{
    tracer->halfResolution.value[0] = 1.0f;
    for (bool pastRanges : {false, true}) {
    SCOPED_TRACE(pastRanges);
    if (pastRanges) {
        raytraceSharedFrameStart(true);
        // A first box below the floor, where no reflection goes.
        Matrix below = Matrix::Identity();
        below.m[7] = -100.0f;
        submitWithMaterial(boxObject, below, boxIndex);
        const uint32_t start = 2 * uint32_t(shared->vertexPieces.size[0] / kTransformedVertexBytes) - 12;
        glClearNamedBufferSubData(shared->surfaceLocations->glName, GL_R32UI, 4, 4, GL_RED_INTEGER, GL_UNSIGNED_INT,
                                  &start);
        Matrix placed = Matrix::Identity();
        placed.m[3] = 4.0f;
        placed.m[7] = 5.0f;
        submitWithMaterial(boxObject, placed, boxIndex);
        // The node count starts where the nodes' words run past the second range.
        const uint32_t firstNode = uint32_t(shared->faceListPieces.size[0] / 4) - 100;
        ShaderProgram* initialise = partitionGeometryPrograms().initialise;
        partitionGeometryPrograms().initialise = nullptr;
        glClearNamedBufferSubData(shared->faceLists->glName, GL_R32UI, 0, 4, GL_RED_INTEGER, GL_UNSIGNED_INT,
                                  &firstNode);
        raytracerPartition(*tracer, *shared, Timestep{});
        partitionGeometryPrograms().initialise = initialise;
        ASSERT_GT(readBuffer<uint32_t>(shared->faceLists, 0, 1)[0], firstNode + 100);
    }
    raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{});
    GBufferSet& s = *set();
    const GFXAPI::Texture* target = s.raytraceTexture[s.parity];
    EXPECT_EQ(GFXAPI::fbGetWidth(s.raytrace[s.parity]), 960u) << "later passes read the half-size image";
    const std::vector<float> texels =
        readRegion<float>(target, kStripX / 2, kStripY / 2, kStripW / 2, kStripH / 2, GL_RGBA, GL_FLOAT, 4);
    int hits = 0;
    int misses = 0;
    for (int y = 0; y < kStripH / 2; ++y) {
        for (int x = 0; x < kStripW / 2; ++x) {
            bool clear = false;
            const bool hit = reflectionHitsBox(kStripX / 2 + x, kStripY / 2 + y, 960, 540, clear);
            if (!clear)
                continue;
            const float* t = &texels[(size_t(y) * (kStripW / 2) + size_t(x)) * 4];
            if (hit) {
                ++hits;
                EXPECT_GT(t[0], 0.5f) << x << "," << y;
                EXPECT_LT(t[1], 0.1f) << x << "," << y;
                EXPECT_EQ(t[3], 0.0f) << x << "," << y;
            } else {
                ++misses;
                EXPECT_EQ(t[0], 0.0f) << x << "," << y;
                EXPECT_EQ(t[3], 1.0f) << x << "," << y;
            }
            if (::testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_GT(hits, 100);
    EXPECT_GT(misses, 100);
    // Outside the stencil mark nothing was traced.
    EXPECT_EQ(rgbaAt(target, 10, 10)[0], 0.0f);
    }
}

// No light reaches the box, as in a shadow. What the mirror shows of it is
// worked out here on the processor: a lit material's diffuse albedo under the
// environment; a flat material's albedo and emission, unlit. A coloured,
// partly metallic box and an environment of unequal channels make any mix-up
// of terms or channels show, on the bottom and the side faces alike.
TEST_F(RaytracerSceneTest, AHitInShadowIsLitByTheEnvironment)
{
    const float environment[3] = {0.8f, 0.45f, 0.3f};
    MaterialRecord lit;
    lit.diffuse[0] = 0.9f;
    lit.diffuse[1] = 0.3f;
    lit.diffuse[2] = 0.1f;
    lit.metalness = 0.25f;
    lit.roughness = 0.5f;
    MaterialRecord flat = lit;
    flat.flat = 1;
    flat.emissive[0] = 0.05f;
    flat.emissive[1] = 0.1f;
    flat.emissive[2] = 0.2f;
    flat.emissiveFactor = 2.0f;
    const struct {
        const char* what;
        MaterialRecord material;
    } cases[] = {{"a lit material", lit}, {"a flat material", flat}};

    setEnvironment(environment[0], environment[1], environment[2]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MaterialRecord& box = c.material;
        setBoxMaterial(box);
        raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{});

        GBufferSet& s = *set();
        const std::vector<float> texels =
            readRegion<float>(s.raytraceTexture[s.parity], kStripX, kStripY, kStripW, kStripH, GL_RGBA, GL_FLOAT, 4);
        int bottom = 0;
        int side = 0;
        for (int y = 0; y < kStripH; ++y) {
            for (int x = 0; x < kStripW; ++x) {
                bool clear = false;
                BoxEntry entry;
                if (!reflectionHitsBox(kStripX + x, kStripY + y, 1920, 1080, clear, &entry) || !clear ||
                    !entry.insideFace)
                    continue;
                (entry.normal[1] != 0.0f ? bottom : side) += 1;
                const std::array<float, 4> t = texelAt(texels, kStripW, x, y);
                for (int k = 0; k < 3; ++k) {
                    const float expected = box.flat ? box.diffuse[k] + box.emissive[k] * box.emissiveFactor
                                                    : box.diffuse[k] * (1.0f - box.metalness) * environment[k];
                    ASSERT_NEAR(t[size_t(k)], expected, 0.004f + 0.004f * expected)
                        << "channel " << k << " at " << x << "," << y;
                }
                ASSERT_EQ(t[3], 0.0f) << x << "," << y;
            }
        }
        EXPECT_GT(bottom, 100);
        EXPECT_GT(side, 100);
    }
}

// A plate above the floor, facing it, whose corners' normals lean apart
// along x and whose corners' colours change along z: its reflection is
// shaded with the normal and the colour interpolated between them, as the
// plate on screen, not with the face's own normal or one corner's colour.
// The environment alone lights it: one grey everywhere, so each point shows
// its interpolated colour times that grey. Seen from behind (the normals
// turned away from the floor) the plate is shaded on the side the ray meets,
// as on screen: a light from below shows on both alike.
TEST_F(RaytracerSceneTest, AHitIsShadedWithTheInterpolatedNormalAndColourOfItsCorners)
{
    const float nearColour[3] = {1.0f, 0.2f, 0.5f};  // at z = -1.5
    const float farColour[3] = {0.2f, 1.0f, 0.4f};   // at z = 1.5
    MaterialRecord white;
    white.diffuse[0] = white.diffuse[1] = white.diffuse[2] = 1.0f;
    white.roughness = 0.7f;
    setBoxMaterial(white);
    const float grey = 0.5f;
    setEnvironment(grey, grey, grey);
    // The traced strip with the plate's corners' normals times `sign`.
    const auto traced = [&](float sign) {
        const float corners[4][3] = {{2.0f, 5.0f, -1.5f}, {6.0f, 5.0f, -1.5f}, {6.0f, 5.0f, 1.5f}, {2.0f, 5.0f, 1.5f}};
        // Leaning -x at x = 2, +x at x = 6: along x the interpolated normal is (0.3 (x - 4), -0.8, 0).
        float normals[4][3] = {{-0.6f, -0.8f, 0.0f}, {0.6f, -0.8f, 0.0f}, {0.6f, -0.8f, 0.0f}, {-0.6f, -0.8f, 0.0f}};
        for (auto& normal : normals)
            for (float& value : normal)
                value *= sign;
        GeometryPtr plate(geomCreate(4, 1, {geomAttrCoords, geomAttrNormals, geomAttrAlbedo}));
        std::memcpy(geomFindAttributeBuffer(plate.get(), "VTXCoords"), corners, sizeof corners);
        std::memcpy(geomFindAttributeBuffer(plate.get(), "VTXNormals"), normals, sizeof normals);
        auto* colours = reinterpret_cast<float*>(geomFindAttributeBuffer(plate.get(), "VTXAlbedo"));
        for (int corner = 0; corner < 4; ++corner)
            std::memcpy(colours + corner * 3, corner < 2 ? nearColour : farColour, sizeof nearColour);
        geomAppendTriangle(plate->slots[0].get(), 0, 1, 2);
        geomAppendTriangle(plate->slots[0].get(), 0, 2, 3);
        Object plateObject;
        plateObject.geometry = plate.get();
        raytraceSharedFrameStart(true);
        submitWithMaterial(plateObject, Matrix::Identity(), boxIndex);
        raytracerPartition(*tracer, *shared, Timestep{});
        raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{});
        GBufferSet& s = *set();
        return readRegion<float>(s.raytraceTexture[s.parity], kStripX, kStripY, kStripW, kStripH, GL_RGBA, GL_FLOAT,
                                 4);
    };
    // Where the plate's reflection falls, clear of its edges: the point.
    const auto plateAt = [&](int x, int y, float p[3]) {
        float point[3];
        float dir[3];
        mirroredRay(kStripX + x, kStripY + y, 1920, 1080, point, dir);
        const float t = 5.0f / dir[1];
        p[0] = point[0] + dir[0] * t;
        p[1] = 5.0f;
        p[2] = point[2] + dir[2] * t;
        return p[0] > 2.05f && p[0] < 5.95f && std::abs(p[2]) < 1.45f;
    };

    const std::vector<float> texels = traced(1.0f);
    int hits = 0;
    for (int y = 0; y < kStripH; ++y) {
        for (int x = 0; x < kStripW; ++x) {
            float p[3];
            if (!plateAt(x, y, p))
                continue;
            ++hits;
            const float along = (p[2] + 1.5f) / 3.0f;
            const std::array<float, 4> texel = texelAt(texels, kStripW, x, y);
            for (int k = 0; k < 3; ++k) {
                const float colour = nearColour[k] + (farColour[k] - nearColour[k]) * along;
                ASSERT_NEAR(texel[size_t(k)], grey * colour, 0.004f) << "channel " << k << " at " << x << "," << y;
            }
        }
    }
    EXPECT_GT(hits, 1000);

    // Shining straight up at the plate from below the floor.
    std::unique_ptr<Light> below(entCreateLightDirectional(40.0f, 40.0f, false, 0, 0));
    below->rotation = {-90.0f, 0.0f, 0.0f};
    entSetupTransformation(*below);
    below->intensity = 1.0f;
    deferredUpdateLights({below.get()});
    const std::vector<float> front = traced(1.0f);
    const std::vector<float> back = traced(-1.0f);
    for (int y = 0; y < kStripH; ++y) {
        for (int x = 0; x < kStripW; ++x) {
            float p[3];
            if (!plateAt(x, y, p))
                continue;
            const std::array<float, 4> unlit = texelAt(texels, kStripW, x, y);
            const std::array<float, 4> lit = texelAt(front, kStripW, x, y);
            const std::array<float, 4> behind = texelAt(back, kStripW, x, y);
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(behind[size_t(k)], lit[size_t(k)], 0.004f + 0.004f * lit[size_t(k)])
                    << "channel " << k << " at " << x << "," << y;
            ASSERT_GT(lit[0] + lit[1] + lit[2], unlit[0] + unlit[1] + unlit[2] + 0.1f) << "lit from below";
        }
    }
}

// A directional light with two shadow cascades, the near one all occluder:
// a hit takes its cascade by its depth along the camera's axis, as the
// surface on screen does, not by how far the reflected ray went. The box's
// underside lies 6 units before the camera and 4 to 4.5 along the rays from
// the floor; the split is at 5, so it is lit through the open far cascade.
TEST_F(RaytracerSceneTest, AHitChoosesItsShadowCascadeByItsDepthBeforeTheCamera)
{
    MaterialRecord box;
    box.diffuse[0] = 0.5f;
    box.diffuse[1] = 0.5f;
    box.diffuse[2] = 0.5f;
    box.roughness = 0.8f;
    setBoxMaterial(box);
    // Shining straight up at the box's underside from below the floor.
    std::unique_ptr<Light> sun = twoCascadeSun(40.0f, {4.0f, -10.0f, 0.0f}, {-90.0f, 0.0f, 0.0f}, 5.0f, 1000.0f);
    sun->intensity = 1.0f;
    const TexturePtr maps[2] = {shadowMap(0.0f), shadowMap(1.0f)};
    for (uint32_t c = 0; c < 2; ++c)
        GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*sun, c), 0, maps[c].get());
    deferredUpdateLights({sun.get()});
    raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{});
    for (uint32_t c = 0; c < 2; ++c)
        GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*sun, c), 0, nullptr);

    GBufferSet& s = *set();
    const std::vector<float> texels =
        readRegion<float>(s.raytraceTexture[s.parity], kStripX, kStripY, kStripW, kStripH, GL_RGBA, GL_FLOAT, 4);
    int underside = 0;
    for (int y = 0; y < kStripH; ++y) {
        for (int x = 0; x < kStripW; ++x) {
            bool clear = false;
            BoxEntry entry;
            if (!reflectionHitsBox(kStripX + x, kStripY + y, 1920, 1080, clear, &entry) || !clear ||
                !entry.insideFace || entry.normal[1] == 0.0f)
                continue;
            ++underside;
            // Lit head-on by a white light of intensity 1: the albedo (0.5), and a little specular.
            ASSERT_GT(texelAt(texels, kStripW, x, y)[0], 0.4f) << x << "," << y;
        }
    }
    EXPECT_GT(underside, 100);
}

// A frame with nothing to trace against still makes the tracer's depth and
// stencil inputs from this frame's G-buffer (a pass reading them later sees
// this frame, not an older one); only the tracing itself is left out.
TEST_F(RaytracerSceneTest, WithNothingToTraceItsDepthAndStencilInputsAreStillThisFrames)
{
    raytraceSharedFrameStart(true);
    ASSERT_EQ(shared->surfaceCount, 0u);
    GBufferSet& s = *set();
    const uint32_t p = s.parity;
    // What an older frame left.
    GFXAPI::txtClearDepthStencil(s.depthHalf[p], 0.25f);
    const GFXAPI::ClearColor marker{0.25f, 0.5f, 0.75f, 0.5f};
    GFXAPI::txtClearColorMipF(s.raytraceTexture[p], marker);
    const float floorDepth = depthAt(s.depth[p], kStripX + 10, kStripY + 10);
    ASSERT_LT(floorDepth, 1.0f);

    raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{});
    const int halfX = kStripX / 2 + 10;
    const int halfY = kStripY / 2 + 10;
    EXPECT_EQ(depthAt(s.depthHalf[p], halfX, halfY), floorDepth);
    EXPECT_EQ(depthAt(s.depthHalf[p], 10, 10), 1.0f);
    EXPECT_EQ(stencilAt(s.depthHalf[p], halfX, halfY), 1u);
    EXPECT_EQ(stencilAt(s.depthHalf[p], 10, 10), 0u);
    EXPECT_EQ(stencilAt(s.depth[p], kStripX + 10, kStripY + 10), 1u);
    EXPECT_EQ(rgbaAt(s.raytraceTexture[p], kStripX / 2 + 10, kStripY / 2 + 10),
              (std::array<float, 4>{0.25f, 0.5f, 0.75f, 0.5f}));
}

TEST_F(RaytracerSceneTest, FresnelOffClearsItsTargetAndAMissingMapFallsBack)
{
    tracer->envmap.text = "no such map";
    tracer->primaryRayFresnel.value[0] = 1.0f;
    LogCapture log;
    raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{});
    EXPECT_GT(rgbaAt(raytraceFresnelTexture(), kStripX + 10, kStripY + 10)[3], 0.5f);
    tracer->primaryRayFresnel.value[0] = 0.0f;
    raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{});
    const std::vector<float> fresnel = readFloatTexture(raytraceFresnelTexture());
    for (float value : fresnel) {
        ASSERT_EQ(value, 0.0f);
    }
    EXPECT_EQ(tracer->envmapName, "no such map");
    EXPECT_EQ(log.count("rror"), 0) << log.dump();
    EXPECT_EQ(log.count("Could not"), 0) << log.dump();
}

// The debug view draws the grid's occupied cells into the current target and
// traces nothing.
TEST_F(RaytracerSceneTest, DebugModeDrawsTheGridInsteadOfTracing)
{
    GBufferSet& s = *set();
    GFXAPI::Texture* traced = s.raytraceTexture[s.parity];
    const GFXAPI::ClearColor marker{0.25f, 0.5f, 0.75f, 0.5f};
    GFXAPI::txtClearColorMipF(traced, marker);
    GFXAPI::Texture* normals = GFXAPI::fbAttachedTexture(s.deferredDeep, GFXAPI::kColorSlot0 + 1);
    ASSERT_NE(normals, nullptr);
    // The box's centre (4, 5.5, 0) seen from 4.5 units above it.
    const int boxX = int((4.0f / 4.5f * camera.projection.m[0] + 1.0f) * 0.5f * 1920.0f);
    const auto normalAt = [&](int x, int y) {
        return readRegion<uint32_t>(normals, x, y, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, 1)[0];
    };
    const uint32_t before = normalAt(boxX, 540);

    tracer->renderDebug.value[0] = 1.0f;
    LogCapture log;
    GFXAPI::fbPush();
    GFXAPI::fbCurrent = s.deferredDeep;
    GFXAPI::setcurrent(s.deferredDeep);
    raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{});
    GFXAPI::fbPop();
    EXPECT_EQ(log.count("rror"), 0) << log.dump();
    EXPECT_EQ(rgbaAt(traced, 1200, 540)[0], 0.25f);
    EXPECT_NE(normalAt(boxX, 540), before) << "a cube where the box's cells are";
}

namespace {

struct V3 {
    double x, y, z;
};
V3 operator*(double s, V3 a)
{
    return {s * a.x, s * a.y, s * a.z};
}
V3 operator+(V3 a, V3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
double dot(V3 a, V3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 normalised(V3 a)
{
    return (1.0 / std::sqrt(dot(a, a))) * a;
}

// The G-buffer's 12-bit octahedral normal word, and what it decodes to.
uint32_t packNormal(V3 n)
{
    const double l1 = std::abs(n.x) + std::abs(n.y) + std::abs(n.z);
    double fx = n.x / l1, fy = n.y / l1;
    if (n.z < 0) {
        const double wx = (1 - std::abs(fy)) * (fx >= 0 ? 1 : -1);
        const double wy = (1 - std::abs(fx)) * (fy >= 0 ? 1 : -1);
        fx = wx;
        fy = wy;
    }
    const auto q = [](double f) { return uint32_t(std::lround(std::clamp(f * 0.5 + 0.5, 0.0, 1.0) * 4095.0)); };
    return q(fx) | (q(fy) << 12);
}
V3 unpackNormal(uint32_t word)
{
    V3 n{double(word & 0xFFFu) / 4095.0 * 2.0 - 1.0, double((word >> 12) & 0xFFFu) / 4095.0 * 2.0 - 1.0, 0.0};
    n.z = 1.0 - std::abs(n.x) - std::abs(n.y);
    const double t = std::max(-n.z, 0.0);
    n.x += n.x >= 0 ? -t : t;
    n.y += n.y >= 0 ? -t : t;
    return normalised(n);
}

}  // namespace

// The primary-ray pass from a turned camera: each pixel's normal leans from
// the view ray by an angle that grows across the patch (0 to 180 degrees;
// past 90 it faces away and is turned round), each row has its own
// metalness over a coloured albedo. The result is Schlick's term worked
// out on the processor: about 0.04 head-on for a dielectric, near 1 at
// grazing angles, the albedo head-on for a metal.
TEST_F(RaytracerSceneTest, PrimaryRayFresnelIsSchlicksTermFromATurnedCamera)
{
    Matrix::FromEulerDegrees(camera.world, -35.0f, 25.0f, 10.0f);
    camera.world.m[3] = 3.0f;
    camera.world.m[7] = 7.0f;
    camera.world.m[11] = -2.0f;
    Matrix::AffineInverse(camera.world, camera.view);

    constexpr int kW = 181;
    constexpr int kH = 5;
    const int x0 = kStripX + 20, y0 = kStripY + 10;
    const float albedo[3] = {0.9f, 0.5f, 0.1f};
    GBufferSet& s = *set();
    std::vector<uint32_t> words(size_t(kW) * kH);
    std::vector<float> colours(size_t(kW) * kH * 4);
    std::vector<uint16_t> tags(size_t(kW) * kH * 4);
    std::vector<V3> incoming(size_t(kW) * kH);
    const Matrix& w = camera.world;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const size_t i = size_t(y) * kW + size_t(x);
            const double ndcX = (x0 + x + 0.5) / 1920.0 * 2.0 - 1.0;
            const double ndcY = (y0 + y + 0.5) / 1080.0 * 2.0 - 1.0;
            const V3 c{ndcX / camera.projection.m[0], ndcY / camera.projection.m[5], 1.0};
            incoming[i] = normalised({w.m[0] * c.x + w.m[1] * c.y + w.m[2] * c.z, w.m[4] * c.x + w.m[5] * c.y + w.m[6] * c.z,
                                      w.m[8] * c.x + w.m[9] * c.y + w.m[10] * c.z});
            // A direction across the ray, alternating sides row by row.
            const V3 across = normalised({incoming[i].z, 0.0, -incoming[i].x});
            const double theta = double(x) * M_PI / 180.0;
            const V3 normal = std::cos(theta) * (-1.0 * incoming[i]) + ((y % 2 ? -1.0 : 1.0) * std::sin(theta)) * across;
            words[i] = packNormal(normal);
            for (int c3 = 0; c3 < 3; ++c3)
                colours[i * 4 + size_t(c3)] = albedo[c3];
            colours[i * 4 + 3] = 1.0f;
            tags[i * 4] = uint16_t((255u << 8) | uint16_t(y * 255 / (kH - 1)));
            tags[i * 4 + 1] = uint16_t(floorIndex);
        }
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTextureSubImage2D(s.normalAttribute->glName, 0, x0, y0, kW, kH, GL_RED_INTEGER, GL_UNSIGNED_INT, words.data());
    glTextureSubImage2D(s.materialTags->glName, 0, x0, y0, kW, kH, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, tags.data());
    GFXAPI::Texture* albedoTarget = GFXAPI::fbAttachedTexture(s.deferredDeep, GFXAPI::kColorSlot0);
    ASSERT_NE(albedoTarget, nullptr);
    glTextureSubImage2D(albedoTarget->glName, 0, x0, y0, kW, kH, GL_RGBA, GL_FLOAT, colours.data());

    tracer->primaryRayFresnel.value[0] = 1.0f;
    raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{});
    const std::vector<float> fresnel =
        readRegion<float>(raytraceFresnelTexture(), x0, y0, kW, kH, GL_RGBA, GL_FLOAT, 4);
    for (int y = 0; y < kH; ++y) {
        const double metalness = double(y * 255 / (kH - 1)) / 255.0;
        for (int x = 0; x < kW; ++x) {
            const size_t i = size_t(y) * kW + size_t(x);
            V3 n = unpackNormal(words[i]);
            if (dot(n, incoming[i]) > 0)
                n = -1.0 * n;
            const double c = std::clamp(-dot(incoming[i], n), 0.0, 1.0);
            for (int c3 = 0; c3 < 3; ++c3) {
                const double f0 = 0.04 + (double(albedo[c3]) - 0.04) * metalness;
                const double expected = f0 + (1.0 - f0) * std::pow(1.0 - c, 5.0);
                ASSERT_NEAR(fresnel[i * 4 + size_t(c3)], expected, 2e-3)
                    << "pixel " << x << "," << y << " channel " << c3 << " cosine " << c;
            }
        }
    }
    // Head-on a dielectric reflects about 4 %, at grazing angles nearly all.
    EXPECT_NEAR(fresnel[0], 0.04f, 2e-3f);
    EXPECT_GT(fresnel[89 * 4], 0.9f);
    EXPECT_GT(fresnel[91 * 4], 0.9f);
    EXPECT_NEAR(fresnel[180 * 4], 0.04f, 2e-3f);
    // A metal head-on reflects its albedo.
    EXPECT_NEAR(fresnel[(size_t(kH - 1) * kW) * 4 + 2], albedo[2], 2e-3f);
}

// Thirty triangles of random size and turn above the mirror floor, each
// with its own emissive colour: every reflection the grid walk returns is
// the nearest triangle a brute-force search over all of them finds (or a
// miss), wherever the answer is clear (the ray not within a margin of an
// edge, no second triangle about as near). The rays cross many empty cells
// and pass big triangles that they meet only far beyond.
TEST_F(RaytracerSceneTest, ReflectionsHitTheNearestTriangleABruteForceSearchFinds)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    struct Triangle {
        std::array<std::array<double, 3>, 3> p;
    };
    std::vector<Triangle> scattered;
    std::vector<GeometryPtr> meshes;
    std::vector<Object> objects(30);
    raytraceSharedFrameStart(true);
    for (int i = 0; i < 30; ++i) {
        const double centre[3] = {6.5 + 6.5 * unit(random), 5.0 + 4.0 * unit(random), 0.8 * unit(random)};
        const double size = i < 5 ? 6.0 : 0.4 + 1.2 * (unit(random) + 1.0);
        Triangle t;
        std::array<float, 9> face{};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) {
                t.p[size_t(k)][size_t(a)] = centre[a] + size * unit(random);
                face[size_t(k * 3 + a)] = float(t.p[size_t(k)][size_t(a)]);
                t.p[size_t(k)][size_t(a)] = double(face[size_t(k * 3 + a)]);
            }
        scattered.push_back(t);
        meshes.push_back(triangles({face}));
        objects[size_t(i)].geometry = meshes.back().get();
        MaterialRecord glow;
        glow.emissive[0] = float(i + 1) / 64.0f;
        glow.emissive[1] = 0.5f;
        submitWithMaterial(objects[size_t(i)], Matrix::Identity(), materialTableAppend(glow));
    }
    materialTableUpload();
    raytracerPartition(*tracer, *shared, Timestep{});
    tracer->halfResolution.value[0] = 0.0f;
    raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{});
    GBufferSet& s = *set();
    const std::vector<float> texels = readRegion<float>(s.raytraceTexture[s.parity], kStripX, kStripY, kStripW,
                                                        kStripH, GL_RGBA, GL_FLOAT, 4);

    // Nearest hit along the ray: distance, barycentric margins.
    const auto hit = [](const Triangle& t, const double o[3], const double d[3], double& u, double& v) {
        double e1[3], e2[3], s0[3];
        for (int a = 0; a < 3; ++a) {
            e1[a] = t.p[1][size_t(a)] - t.p[0][size_t(a)];
            e2[a] = t.p[2][size_t(a)] - t.p[0][size_t(a)];
            s0[a] = o[a] - t.p[0][size_t(a)];
        }
        const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
        const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
        if (std::abs(det) < 1e-12)
            return -1.0;
        const double q[3] = {s0[1] * e1[2] - s0[2] * e1[1], s0[2] * e1[0] - s0[0] * e1[2],
                             s0[0] * e1[1] - s0[1] * e1[0]};
        u = (s0[0] * p[0] + s0[1] * p[1] + s0[2] * p[2]) / det;
        v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
        return (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    };
    constexpr double kMargin = 0.02;
    int hits = 0, misses = 0;
    std::set<int> seen;
    for (int y = 0; y < kStripH; ++y) {
        for (int x = 0; x < kStripW; ++x) {
            const double ndcX = (kStripX + x + 0.5) / 1920.0 * 2.0 - 1.0;
            const double ndcY = (kStripY + y + 0.5) / 1080.0 * 2.0 - 1.0;
            const double cx = ndcX / camera.projection.m[0] * kHeight;
            const double cy = ndcY / camera.projection.m[5] * kHeight;
            const double o[3] = {cx, 0.0, cy};
            const double d[3] = {cx, kHeight, cy};  // the view ray mirrored in the floor
            int nearest = -1;
            double best = 1e30;
            bool clear = true;
            std::vector<double> distances(scattered.size(), -1.0);
            for (size_t i = 0; i < scattered.size(); ++i) {
                double u = 0, v = 0;
                const double t = hit(scattered[i], o, d, u, v);
                const double inside = std::min({u, v, 1.0 - u - v});
                if (t > 0 && std::abs(inside) < kMargin)
                    clear = false;  // grazes an edge
                if (t > 0 && inside > 0)
                    distances[i] = t;
                if (t > 0 && inside > 0 && t < best) {
                    best = t;
                    nearest = int(i);
                }
            }
            for (size_t i = 0; i < scattered.size(); ++i)
                if (int(i) != nearest && distances[i] > 0 && distances[i] < best * 1.02 + 1e-3)
                    clear = false;  // two about as near
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (!clear || (nearest >= 0 && best * length < 0.1))
                continue;  // unclear, or within the ray's start offset
            const float* t = &texels[(size_t(y) * kStripW + size_t(x)) * 4];
            if (nearest < 0) {
                ++misses;
                EXPECT_EQ(t[3], 1.0f) << x << "," << y << " should miss";
            } else {
                ++hits;
                seen.insert(nearest);
                EXPECT_EQ(t[3], 0.0f) << x << "," << y;
                EXPECT_NEAR(t[0], float(nearest + 1) / 64.0f, 1e-3f) << x << "," << y << " should see " << nearest;
            }
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(hits, 2000);
    EXPECT_GT(misses, 200);
    EXPECT_GE(seen.size(), 8u);
}
