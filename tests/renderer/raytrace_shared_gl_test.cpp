/*
 * Runs the shared ray-tracing geometry path on a real GL context and reads its buffers back. For
 * each object, transformGeometryVertices writes world-space vertices into the shared vertex
 * buffer. transformGeometryIndices then copies the slot's indices shifted to that run, fills face
 * words with the surface number, adds a surface entry and returns that number.
 * transformGenerateDrawCommands and transformFinaliseBoundingBoxes build indirect commands and
 * boxes from the entries. The fixture reuses the process-wide record from raytraceSharedStateGet,
 * so tests that change its bounds setting, corners or programs put them back.
 */
#include "renderer/raytrace_shared.h"

#include "deferred_fixture.h"
#include "renderer/buffer_bindings.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/primitives.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace gl;

namespace {

// "TransformParamsBuffer" with only the model set (identity view and projection).
struct ModelBlock {
    Matrix matrices[7];
    float cameraPosition[4] = {};
};
// Seven 64-byte matrices plus a 16-byte vector: 448 + 16 = 464. The check catches any change in
// Matrix or padding that would shift the block's layout.
static_assert(sizeof(ModelBlock) == 464);

class RaytraceSharedTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        // The static initialiser runs the root-material and indirect-builder setup once per
        // process, while SetUp itself runs before every test.
        static const bool roots = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)roots;
        ASSERT_TRUE(raytracerProgramsInit());
        shared = raytraceSharedStateGet();
        ASSERT_NE(shared, nullptr);
        // The record is the process's: a voxelizer an earlier test ran leaves its own bounds setting.
        shared->voxelizerAutomaticBounds = 1;
        // Starts a fresh frame so each test's first transform gets surface number 0.
        raytraceSharedBeginFrame(*shared);
        // A cube of side 2; the expected boxes below show its local corners at ±1.
        cube.reset(geomCreateCube(2.0f, 1));
        object.geometry = cube.get();
        Material* flat = MaterialManager::findRootMaterial("flat");
        ASSERT_NE(flat, nullptr);
        // The flat material's geometry-pass program is the one every transform runs to move
        // vertices.
        program = flat->GetProgram(MATERIAL_PASS_GEOMETRY);
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(program->error, 0);
    }
    void TearDown() override
    {
        object.geometry = nullptr;
        cube.reset();
        DeferredTest::TearDown();
    }

    // Binds the model block, the cube's geometry and no instances, runs the vertex pass and then
    // the index pass, and returns the index pass's surface number, which is UINT32_MAX once the
    // buffers are full. The vertex pass goes first because the index pass shifts indices to the
    // run it wrote.
    uint32_t transform(const Matrix& model, bool voxelize, bool raytrace, int32_t material = 3)
    {
        ModelBlock block;
        for (Matrix& m : block.matrices)
            m = Matrix::Identity();
        block.matrices[0] = model;
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddGeometryInfo(bindings, *cube);
        bufferBindingsAddInstances(bindings, nullptr);
        bufferBindingsAddInline(bindings, "TransformParamsBuffer", &block, sizeof block);
        transformGeometryVertices(program, bindings, object, *shared, nullptr);
        return transformGeometryIndices(object, 0, *shared, material, nullptr, voxelize, raytrace);
    }

    template <class T>
    static std::vector<T> read(const GFXAPI::Buffer* buffer, size_t offset, size_t count)
    {
        std::vector<T> values(count);
        glGetNamedBufferSubData(buffer->glName, GLintptr(offset), GLsizeiptr(count * sizeof(T)), values.data());
        return values;
    }

    static Matrix placed(float scale, float x, float y, float z)
    {
        // Puts a uniform scale on the diagonal and the translation in m[3], m[7] and m[11],
        // matching the row-by-row product the tests use to predict positions.
        Matrix m = Matrix::Identity();
        m.m[0] = m.m[5] = m.m[10] = scale;
        m.m[3] = x;
        m.m[7] = y;
        m.m[11] = z;
        return m;
    }

    // The slot's triangles with `base` added, each sorted, in sorted order.
    std::vector<std::array<uint32_t, 3>> localTriangles(uint32_t base) const
    {
        const GeometrySlot& slot = *cube->slots[0];
        const uint32_t* indices = geomSlotTriangles(&slot);
        std::vector<std::array<uint32_t, 3>> out;
        for (uint32_t t = 0; t < slot.triangleCount; ++t)
            out.push_back({indices[3 * t] + base, indices[3 * t + 1] + base, indices[3 * t + 2] + base});
        // The sorting lets comparisons ignore the order in which the index pass wrote triangles
        // and vertices.
        return sortedTriangles(out);
    }
    static std::vector<std::array<uint32_t, 3>> sortedTriangles(std::vector<std::array<uint32_t, 3>> triangles)
    {
        for (auto& t : triangles)
            std::sort(t.begin(), t.end());
        std::sort(triangles.begin(), triangles.end());
        return triangles;
    }

    RaytraceSharedState* shared = nullptr;
    GeometryPtr cube;
    Object object;
    ShaderProgram* program = nullptr;
};

}  // namespace

TEST_F(RaytraceSharedTest, ACubeIsTransformedIntoTheSharedBuffersAndDrawnFromItsGeneratedCommand)
{
    const Matrix first = placed(1.0f, 10.0f, 0.0f, 0.0f);
    const Matrix second = placed(2.0f, 0.0f, 5.0f, 0.0f);
    // The voxelized cube with material 3 becomes surface 0, and the ray-traced one with material 4
    // becomes surface 1.
    EXPECT_EQ(transform(first, true, false, 3), 0u);
    EXPECT_EQ(transform(second, false, true, 4), 1u);
    EXPECT_EQ(shared->surfaceCount, 2u);

    // Vertices: each object's own run, world positions from the CPU copy.
    const uint32_t n = cube->vertexCount;
    ASSERT_EQ(cube->slots[0]->triangleCount, 12u);
    const float* local = reinterpret_cast<const float*>(cube->buffers[size_t(cube->builtinIndex[0])]->cpu);
    const std::vector<float> vertices = read<float>(shared->transformedVertices, 0, size_t(2 * n) * 8);
    for (uint32_t v = 0; v < 2 * n; ++v) {
        const Matrix& m = v < n ? first : second;
        const float* p = local + 3 * (v % n);
        for (int c = 0; c < 3; ++c) {
            const float expected = m.m[4 * c] * p[0] + m.m[4 * c + 1] * p[1] + m.m[4 * c + 2] * p[2] + m.m[4 * c + 3];
            EXPECT_FLOAT_EQ(vertices[size_t(v) * 8 + size_t(c)], expected) << "vertex " << v << " axis " << c;
        }
        EXPECT_EQ(vertices[size_t(v) * 8 + 3], 1.0f);
    }

    // Surface entries: ~first index, index count, material, flags.
    const std::vector<uint32_t> words = read<uint32_t>(shared->surfaceLocations, 0, 24);
    EXPECT_EQ(words[0], n);
    EXPECT_EQ(words[1], 2 * n);
    EXPECT_EQ(words[2], 72u);
    // The flags are 1 for the voxelized surface and 2 for the traced one. The second entry's ~36
    // is the complement of its first index, 36.
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 16, words.end()),
              (std::vector<uint32_t>{~0u, 36, 3, 1, ~36u, 36, 4, 2}));

    // Indices: the slot's triangles (in any order) moved to each object's run.
    const std::vector<uint32_t> indices = read<uint32_t>(shared->transformedIndices, 0, 72);
    for (uint32_t surface = 0; surface < 2; ++surface) {
        std::vector<std::array<uint32_t, 3>> triangles;
        for (uint32_t t = 0; t < 12; ++t) {
            const size_t i = size_t(surface) * 36 + size_t(t) * 3;
            triangles.push_back({indices[i], indices[i + 1], indices[i + 2]});
        }
        EXPECT_EQ(sortedTriangles(triangles), localTriangles(surface * n)) << "surface " << surface;
    }
    // Twelve triangles per cube, each face word holding its surface number.
    EXPECT_EQ(read<uint32_t>(shared->transformedFaces, 0, 24),
              (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));

    // Commands: the voxelizer asks for voxelized surfaces, the ray tracer for traced ones.
    const GFXAPI::BufferRange range = GFXAPI::gpuPoolAlloc(GFXAPI::indirectCommandPool, 40);
    ASSERT_NE(range.buffer, nullptr);
    for (bool voxelize : {true, false}) {
        // Every surface keeps a command; the one not in the requested pass gets instance count 0
        // instead of being dropped.
        transformGenerateDrawCommands(*shared, range, !voxelize, voxelize);
        const std::vector<uint32_t> commands = read<uint32_t>(range.buffer, range.offset, 10);
        const uint32_t a = voxelize ? 1 : 0;
        EXPECT_EQ(commands, (std::vector<uint32_t>{36, a, 0, 0, 0, 36, 1 - a, 36, 0, 0})) << voxelize;
    }

    // Boxes: the traced cube for the ray tracer, the voxelized one (automatic bounds) for the voxelizer.
    transformFinaliseBoundingBoxes(*shared);
    const std::vector<float> boxes = read<float>(shared->boundingBoxes, 64, 16);
    // Byte 64 (float 16) starts the ray tracer's box, followed by the voxelizer's. The traced cube
    // at scale 2 and y + 5 spans -2..2, 3..7, -2..2; the voxelized cube at scale 1 and x + 10
    // spans 9..11, -1..1, -1..1.
    const std::vector<float> expected = {-2, 3, -2, 1, 2, 7, 2, 1, 9, -1, -1, 1, 11, 1, 1, 1};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(boxes[i], expected[i]) << i;
}

// The whole vertex buffer is in use: a cube placed far into it (past the
// first range, across the ends of the ranges, at the very end) is written
// there, its faces name it, and its box is read back through the ranges.
TEST_F(RaytraceSharedTest, VerticesAnywhereInTheBufferAreWrittenAndReadAcrossItsRanges)
{
    const uint32_t n = cube->vertexCount;
    // Vertices per buffer range: the first range's bytes over kTransformedVertexBytes.
    const uint32_t range = uint32_t(shared->vertexPieces.size[0] / kTransformedVertexBytes);
    ASSERT_GT(range, 0u);
    const float* local = reinterpret_cast<const float*>(cube->buffers[size_t(cube->builtinIndex[0])]->cpu);
    const Matrix model = placed(2.0f, 3.0f, -4.0f, 5.0f);
    // The starts are: far past range 0; straddling the end of range 0, with half the cube in each
    // range; straddling the end of range 1; and the last n vertices of the capacity.
    for (uint32_t start : {2200000u, range - n / 2, 2 * range - n / 2, kRaytraceVertexCapacity - n}) {
        SCOPED_TRACE(start);
        raytraceSharedBeginFrame(*shared);
        // With automatic bounds off, the voxelized first object computes no bounds, so only the
        // cube at start feeds a box.
        shared->voxelizerAutomaticBounds = 0;
        // A first object, outside the ray tracer's box, then the cube at `start`.
        ASSERT_EQ(transform(Matrix::Identity(), true, false), 0u);
        // Overwrites word 1 of the surface locations, the next vertex position, so the second
        // transform writes its run at start.
        glClearNamedBufferSubData(shared->surfaceLocations->glName, GL_R32UI, 4, 4, GL_RED_INTEGER, GL_UNSIGNED_INT,
                                  &start);
        ASSERT_EQ(transform(model, false, true), 1u);
        // Restored at once because the shared record outlives the test.
        shared->voxelizerAutomaticBounds = 1;

        const std::vector<float> vertices =
            read<float>(shared->transformedVertices, size_t(start) * kTransformedVertexBytes, size_t(n) * 8);
        float lo[3] = {1e9f, 1e9f, 1e9f};
        float hi[3] = {-1e9f, -1e9f, -1e9f};
        for (uint32_t v = 0; v < n; ++v) {
            const float* p = local + 3 * v;
            for (int c = 0; c < 3; ++c) {
                const float expected =
                    model.m[4 * c] * p[0] + model.m[4 * c + 1] * p[1] + model.m[4 * c + 2] * p[2] + model.m[4 * c + 3];
                EXPECT_FLOAT_EQ(vertices[size_t(v) * 8 + size_t(c)], expected) << "vertex " << v << " axis " << c;
                lo[c] = std::min(lo[c], expected);
                hi[c] = std::max(hi[c], expected);
            }
            EXPECT_EQ(vertices[size_t(v) * 8 + 3], 1.0f) << "vertex " << v;
        }
        // The second surface's 36 indices start at index 36, which is byte 144, and must point
        // into the run at start.
        const std::vector<uint32_t> indices = read<uint32_t>(shared->transformedIndices, 36 * 4, 36);
        std::vector<std::array<uint32_t, 3>> triangles;
        for (size_t t = 0; t < 12; ++t)
            triangles.push_back({indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]});
        EXPECT_EQ(sortedTriangles(triangles), localTriangles(start));

        transformFinaliseBoundingBoxes(*shared);
        // The ray tracer's box, built on the GPU over vertices that may lie in two ranges, must
        // match the bounds taken on the CPU.
        const std::vector<float> box = read<float>(shared->boundingBoxes, 64, 8);
        EXPECT_EQ(box, (std::vector<float>{lo[0], lo[1], lo[2], 1, hi[0], hi[1], hi[2], 1}));
    }
}

TEST_F(RaytraceSharedTest, BoundsFollowTheCornersWhenAutomaticBoundsAreOff)
{
    // With automatic bounds off, the voxelizer's box comes from corners 2 and 3 instead of the
    // geometry, so the cube at x = 50 (49..51) is ignored.
    shared->voxelizerAutomaticBounds = 0;
    const float lo[3] = {-4.0f, -5.0f, -6.0f};
    const float hi[3] = {4.0f, 5.0f, 6.0f};
    std::copy(lo, lo + 3, shared->corners[2]);
    std::copy(hi, hi + 3, shared->corners[3]);
    transform(placed(1.0f, 50.0f, 0.0f, 0.0f), true, false);
    transformFinaliseBoundingBoxes(*shared);
    // Byte 96 holds the voxelizer's box, right after the ray tracer's at 64.
    const std::vector<float> box = read<float>(shared->boundingBoxes, 96, 8);
    EXPECT_EQ(box, (std::vector<float>{-4, -5, -6, 1, 4, 5, 6, 1}));
    // Puts the shared record back for later tests, with the corners at -0.5.
    shared->voxelizerAutomaticBounds = 1;
    for (float* corner : {shared->corners[2], shared->corners[3]})
        std::fill(corner, corner + 3, -0.5f);
}

// Only the frame's first vertex transform (no surface yet) empties the
// surface locations: a word far past what one cube writes shows it.
TEST_F(RaytraceSharedTest, OnlyTheFramesFirstVertexTransformClearsTheSurfaceLocations)
{
    // The last 32-bit word, far beyond anything one cube's entry reaches.
    const size_t last = shared->surfaceLocations->size / 4 - 1;
    const uint32_t marker = 0xA5A5A5A5u;
    const auto mark = [&] {
        glClearNamedBufferSubData(shared->surfaceLocations->glName, GL_R32UI, GLintptr(last * 4), 4, GL_RED_INTEGER,
                                  GL_UNSIGNED_INT, &marker);
    };
    mark();
    // SetUp's frame start left no surface, so this transform is the frame's first and clears the
    // whole buffer, marker included.
    transform(Matrix::Identity(), true, false);
    EXPECT_EQ(read<uint32_t>(shared->surfaceLocations, last * 4, 1)[0], 0u) << "the first transform";
    mark();
    // A surface now exists, so this transform clears nothing and the marker survives.
    transform(placed(1.0f, 5.0f, 0.0f, 0.0f), true, false);
    EXPECT_EQ(read<uint32_t>(shared->surfaceLocations, last * 4, 1)[0], marker) << "a later transform";
}

TEST_F(RaytraceSharedTest, SurfaceNumbersStayDenseWithoutTheSubmitProgram)
{
    // Without the submit program, surface numbers still run 0, 1, 2, and surfacesSinceVertices
    // counts the three index passes after the single vertex pass.
    ShaderProgram* submit = partitionGeometryPrograms().submit;
    partitionGeometryPrograms().submit = nullptr;
    const std::vector<uint32_t> numbers = {transform(Matrix::Identity(), true, false),
                                           transformGeometryIndices(object, 0, *shared, 0, nullptr, true, false),
                                           transformGeometryIndices(object, 0, *shared, 0, nullptr, true, false)};
    const uint32_t since = shared->surfacesSinceVertices;
    partitionGeometryPrograms().submit = submit;
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(since, 3u);
}

TEST_F(RaytraceSharedTest, TenThousandObjectsStopAtTheCapacityWithOneWarningPerFrame)
{
    LogCapture log;
    for (int frame = 0; frame < 2; ++frame) {
        // Frame start with true makes shared the current record and empties its surfaces.
        raytraceSharedFrameStart(true);
        ASSERT_EQ(raytraceCurrentShared, shared);
        EXPECT_EQ(shared->surfaceCount, 0u);
        uint32_t submitted = 0;
        bool dense = true;
        for (uint32_t i = 0; i < 10000; ++i) {
            // 10000 tiny cubes on a 100 × 100 grid. Once the buffers are full each call returns
            // UINT32_MAX, and the warning count below shows that these later calls add no new
            // warning.
            const uint32_t surface = transform(placed(0.01f, float(i % 100), float(i / 100), 0.0f), true, false);
            if (surface != UINT32_MAX)
                dense = dense && surface == submitted++;
        }
        // Accepted surfaces are numbered 0, 1, 2… with no gaps, and their count stops somewhere
        // between 500 and 10000.
        EXPECT_TRUE(dense);
        EXPECT_GT(submitted, 500u);
        EXPECT_LT(submitted, 10000u);
        EXPECT_EQ(shared->surfaceCount, submitted);
        // The log count is cumulative, so one warning per frame reads 1 and then 2.
        EXPECT_EQ(log.count("Shared geometry buffers full"), frame + 1) << log.dump();
        GFXAPI::gpuPoolsAdvanceFrame();
    }
    // The pool itself never refused a range.
    EXPECT_EQ(log.lines().size(), 2u) << log.dump();
    // Frame start with false clears the current record and the surface count.
    raytraceSharedFrameStart(false);
    EXPECT_EQ(raytraceCurrentShared, nullptr);
    EXPECT_EQ(shared->surfaceCount, 0u);
}

// Every partition program is the one source file with its own entry function
// renamed to "main"; the structures' initialisation also gets "PASS_1".
TEST_F(RaytraceSharedTest, EachPartitionProgramRenamesItsOwnEntry)
{
    // Each define map must equal exactly the listed pairs, so no program carries another's entry
    // rename or PASS_1.
    const PartitionGeometryPrograms& programs = partitionGeometryPrograms();
    const struct {
        const ShaderProgram* program;
        ShaderDefines defines;
    } cases[] = {
        {programs.initialise, {{"PASS_1", "1"}, {"mainInitializeRTStructures", "main"}}},
        {programs.submit, {{"mainSubmitSurface", "main"}}},
        {programs.boundingBox, {{"mainCalculateBoundingBoxForSurface", "main"}}},
        {programs.finalise, {{"mainFinalizeBoundingBox", "main"}}},
        {programs.generateDrawCommands, {{"mainGenerateDrawIndirectCommands", "main"}}},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.program, nullptr);
        EXPECT_EQ(c.program->error, 0);
        EXPECT_EQ(c.program->defines, c.defines) << c.defines.begin()->first;
    }
}
