#include "renderer/raytrace_shared.h"

#include "engine/api/buffer.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

constexpr uint64_t kMiB = 1ull << 20;

}  // namespace

TEST(RaytraceSharedSizes, EveryBufferFitsTheDriversLargestBlockAndTheWholeSetTheBudget)
{
    // llvmpipe's limit, a large GPU's and the smallest a driver may offer.
    for (uint64_t limit : {128 * kMiB, 2048 * kMiB, 16 * kMiB}) {
        SCOPED_TRACE(limit);
        const RaytraceSharedSizes s = raytraceSharedSizes(limit);
        for (uint64_t size : {s.vertices, s.indices, s.faces, s.voxelColors, s.voxelOcclusion, s.faceLists,
                              s.faceListTails, s.surfaceLocations, s.boundingBoxes, s.partitionBuckets}) {
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, limit);
            EXPECT_EQ(size % 32, 0u);
        }
        EXPECT_LE(raytraceSharedMemoryBytes(s), kRaytraceMemoryBudget);
        // Capacities never name more than the buffers hold.
        EXPECT_LE(uint64_t(raytraceVertexCapacity(s)) * 32, s.vertices);
        EXPECT_LE(uint64_t(raytraceIndexCapacity(s)) * 4, s.indices);
        EXPECT_LE(uint64_t(raytraceIndexCapacity(s)) / 3 * 4, s.faces);
        EXPECT_EQ(raytraceIndexCapacity(s) % 3, 0u);
        EXPECT_LE((16 + uint64_t(raytraceSurfaceCapacity(s)) * 4) * 4, s.surfaceLocations);
    }
    // The nominal sizes that fit stay as they are; the voxel buffers hold the whole grid.
    const RaytraceSharedSizes s = raytraceSharedSizes(128 * kMiB);
    EXPECT_EQ(s.surfaceLocations, 262144u);
    EXPECT_EQ(s.voxelColors, 256u * 256u * 256u * 4u);
    EXPECT_EQ(s.boundingBoxes, 192u);
    EXPECT_EQ(s.partitionBuckets, 1280u);
    EXPECT_EQ(raytraceSurfaceCapacity(s), (65536u - 16u) / 4u);
}

TEST(RaytraceSharedBindings, TheLitSetAddsTheVoxelLightBufferToTheTenTransformedEntries)
{
    GFXAPI::Buffer buffers[10];
    RaytraceSharedState shared;
    shared.boundingBoxes = &buffers[0];
    shared.transformedVertices = &buffers[1];
    shared.transformedIndices = &buffers[2];
    shared.transformedFaces = &buffers[3];
    shared.partitionBuckets = &buffers[4];
    shared.voxelColors = &buffers[5];
    shared.voxelOcclusion = &buffers[6];
    shared.faceLists = &buffers[7];
    shared.faceListTails = &buffers[8];
    shared.surfaceLocations = &buffers[9];

    BufferBindings plain;
    bufferBindingsAddTransformed(plain, shared);
    EXPECT_EQ(plain.size(), 10u);
    EXPECT_EQ(plain.count("VoxelLightBuffer"), 0u);

    BufferBindings lit;
    bufferBindingsAddTransformedLit(lit, shared);
    ASSERT_EQ(lit.size(), 11u);
    const struct {
        const char* name;
        const GFXAPI::Buffer* buffer;
    } expected[] = {
        {"VoxelLightBuffer", shared.voxelColors},
        {"VoxelOcclusionBuffer", shared.voxelOcclusion},
        {"BBoxBuffer", shared.boundingBoxes},
        {"InVertexBuffer", shared.transformedVertices},
        {"TransformedDataFacesBuffer", shared.transformedFaces},
        {"TransformedDataIndexBuffer", shared.transformedIndices},
        {"TransformedDataGeometryBuffer", shared.transformedVertices},
        {"BucketData", shared.partitionBuckets},
        {"FacesLinkedListBuffer", shared.faceLists},
        {"FacesLinkedListTailsBuffer", shared.faceListTails},
        {"TransformedDataLocationBuffer", shared.surfaceLocations},
    };
    for (const auto& entry : expected) {
        SCOPED_TRACE(entry.name);
        ASSERT_EQ(lit.count(entry.name), 1u);
        EXPECT_EQ(lit.at(entry.name).pointer, entry.buffer);
        EXPECT_EQ(lit.at(entry.name).kind, GFXAPI::BUFFER_BINDING_RANGE);
    }
}

TEST(TransformGeometryParams, ColumnsCarryTheirWordsAtTheirOffsets)
{
    RaytraceSharedState shared;
    shared.surfaceCount = 7;
    shared.surfacesSinceVertices = 2;
    shared.corners[2][0] = -3.0f;
    shared.corners[3][2] = 4.0f;

    const TransformGeometryParams vertex = transformParamsVertexColumn(shared, true);
    const auto words = [](const TransformGeometryParams& p, size_t offset) {
        return reinterpret_cast<const uint32_t*>(&p)[offset / 4];
    };
    EXPECT_EQ(words(vertex, 0), 3u);
    EXPECT_EQ(words(vertex, 4), 2u);
    EXPECT_EQ(words(vertex, 8), 2u);
    EXPECT_EQ(words(vertex, 16), 30000000u);
    EXPECT_EQ(words(vertex, 20), 50000000u);
    EXPECT_EQ(words(vertex, 32), 7u);
    EXPECT_EQ(words(vertex, 36), 0u);
    EXPECT_EQ(words(vertex, 60), 1u);

    const TransformGeometryParams submit = transformParamsSubmitColumn(shared, 5, 9, false, true, false);
    EXPECT_EQ(words(submit, 36), 2u);
    EXPECT_EQ(words(submit, 40), 1u);
    EXPECT_EQ(words(submit, 44), 0u);
    EXPECT_EQ(words(submit, 48), 9u);
    EXPECT_EQ(words(submit, 52), 5u);
    EXPECT_EQ(words(submit, 60), 0u);
    EXPECT_EQ(words(submit, 68), 1u);

    const TransformGeometryParams generate = transformParamsGenerateColumn(shared, true, false);
    EXPECT_EQ(words(generate, 0), 0u);
    EXPECT_EQ(words(generate, 32), 7u);
    EXPECT_EQ(words(generate, 40), 0u);
    EXPECT_EQ(words(generate, 44), 1u);

    shared.voxelizerAutomaticBounds = 0;
    const TransformGeometryParams finalise = transformParamsFinaliseColumn(shared);
    EXPECT_EQ(words(finalise, 64), 1u);
    EXPECT_EQ(words(finalise, 68), 0u);
    EXPECT_EQ(finalise.corners[0][0], -0.5f);
    EXPECT_EQ(finalise.corners[2][0], -3.0f);
    EXPECT_EQ(finalise.corners[3][2], 4.0f);
    EXPECT_EQ(finalise.corners[3][3], 0.0f);
}

TEST(TransformGeometryParams, BoundsAreComputedForRayTracedSurfacesAndForVoxelizedOnesUnderAutomaticBounds)
{
    const struct {
        bool voxelize, raytrace, automatic;
        uint32_t computeBounds;
    } cases[] = {
        {false, false, true, 0}, {true, false, true, 1}, {true, false, false, 0},
        {false, true, false, 1}, {true, true, false, 1},
    };
    for (const auto& c : cases) {
        RaytraceSharedState shared;
        shared.voxelizerAutomaticBounds = c.automatic ? 1 : 0;
        const TransformGeometryParams p = transformParamsSubmitColumn(shared, 0, 0, true, c.voxelize, c.raytrace);
        EXPECT_EQ(p.computeBounds, c.computeBounds) << c.voxelize << c.raytrace << c.automatic;
    }
}
