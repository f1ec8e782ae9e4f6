/*
 * Checks the shared ray-tracing layout without a GPU. It covers the fixed capacities and total
 * memory, and how raytraceBufferPieces splits a buffer into kRaytraceBufferPieces aligned ranges
 * under a binding limit. It also checks which names the transformed bindings use for each buffer
 * and range, and where each TransformGeometryParams column puts its words. Buffers are plain
 * structs whose size is set by hand, so only pointers, offsets and sizes are compared.
 */
#include "renderer/raytrace_shared.h"

#include "engine/api/buffer.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// 2^20 bytes, the unit for the binding limits.
constexpr uint64_t kMiB = 1ull << 20;

}  // namespace

TEST(RaytraceSharedSizes, CapacitiesNeverNameMoreThanTheBuffersHold)
{
    EXPECT_EQ(kRaytraceVertexCapacity, 8750000u);
    EXPECT_EQ(kRaytraceIndexCapacity, 18000000u);
    // 18000000 indices make 6000000 whole triangles; at 4 bytes of face data each, that is
    // 24000000 bytes, which the face buffer must hold.
    EXPECT_EQ(kRaytraceIndexCapacity % 3, 0u);
    EXPECT_LE(uint64_t(kRaytraceIndexCapacity) / 3 * 4, kRaytraceFaceBytes);
    // (65536 − 16) / 4 = 16380 surfaces.
    EXPECT_EQ(kRaytraceSurfaceCapacity, (65536u - 16u) / 4u);
    // Buffers as listed, and the grids with their mip chains.
    EXPECT_EQ(raytraceSharedMemoryBytes(), 280000000ull + 72000000 + 24000000 + 2 * 67108864ull + 384000004 +
                                               67108864 + 262144 + 192 + 1280 + 2 * 76695844ull +
                                               19173961 + 2396748);
}

// Ranges of the two buffers past a storage block: llvmpipe's limit and
// offset alignment, a large GPU's, an odd alignment, and a limit too small.
TEST(RaytraceBufferPieces, ThreeAlignedRangesCoverTheBufferWithinTheLimit)
{
    // granule is the unit the first range's length must be a multiple of, and alignment applies to
    // every range's offset. limit caps each range's length, and fits says whether three ranges can
    // cover bytes at all.
    struct Case {
        uint64_t bytes;
        uint64_t granule;
        uint64_t alignment;
        uint64_t limit;
        bool fits;
    };
    const Case cases[] = {
        {kRaytraceVertexBytes, 32, 16, 128 * kMiB, true},
        {kRaytraceFaceListBytes, 4, 16, 128 * kMiB, true},
        {kRaytraceFaceListBytes, 4, 256, 128 * kMiB, true},
        {kRaytraceVertexBytes, 32, 256, 2048 * kMiB, true},
        {kRaytraceVertexBytes, 32, 48, 128 * kMiB, true},
        {kRaytraceFaceListBytes, 4, 16, 120 * kMiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " / " << c.alignment << " / " << c.limit);
        const RaytraceBufferPieces pieces = raytraceBufferPieces(c.bytes, c.granule, c.alignment, c.limit);
        // In the 120 MiB case, three ranges of at most 120 MiB cannot cover the face lists, so
        // every size comes back 0 rather than partly filled.
        if (!c.fits) {
            for (uint64_t size : pieces.size)
                EXPECT_EQ(size, 0u);
            continue;
        }
        uint64_t end = 0;
        // The ranges are contiguous from 0, each aligned, non-empty and within the limit, and
        // together they cover exactly the buffer.
        for (uint32_t i = 0; i < kRaytraceBufferPieces; ++i) {
            EXPECT_EQ(pieces.offset[i], end) << i;
            EXPECT_EQ(pieces.offset[i] % c.alignment, 0u) << i;
            EXPECT_GT(pieces.size[i], 0u) << i;
            EXPECT_LE(pieces.size[i], c.limit) << i;
            end += pieces.size[i];
        }
        EXPECT_EQ(end, c.bytes);
        // The shaders find a range by the first one's length.
        EXPECT_EQ(pieces.size[1], pieces.size[0]);
        // The last range takes what remains, never more than the first.
        EXPECT_LE(pieces.size[2], pieces.size[0]);
        // The first length divided by the element size gives a whole element count per range, as
        // the GL tests use it.
        EXPECT_EQ(pieces.size[0] % c.granule, 0u);
    }
}

TEST(RaytraceSharedBindings, TheLitSetAddsTheVoxelLightBufferToTheTransformedEntries)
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
    // Size 64 on every buffer lets the unsplit bindings be checked to span each whole buffer.
    for (GFXAPI::Buffer& buffer : buffers)
        buffer.size = 64;
    shared.vertexPieces = raytraceBufferPieces(kRaytraceVertexBytes, 32, 16, 128 * kMiB);
    shared.faceListPieces = raytraceBufferPieces(kRaytraceFaceListBytes, 4, 16, 128 * kMiB);

    BufferBindings plain;
    bufferBindingsAddTransformed(plain, shared);
    // The plain set holds the 16 entries below without VoxelLightBuffer; the lit set adds it as
    // the 17th.
    EXPECT_EQ(plain.size(), 16u);
    EXPECT_EQ(plain.count("VoxelLightBuffer"), 0u);

    BufferBindings lit;
    bufferBindingsAddTransformedLit(lit, shared);
    ASSERT_EQ(lit.size(), 17u);
    // Split buffers appear once per range, with suffixes 1 and 2, and the vertex buffer appears
    // under two name families.
    const struct {
        const char* name;
        const GFXAPI::Buffer* buffer;
        const RaytraceBufferPieces* pieces;
        uint32_t piece;
    } expected[] = {
        {"VoxelLightBuffer", shared.voxelColors, nullptr, 0},
        {"VoxelOcclusionBuffer", shared.voxelOcclusion, nullptr, 0},
        {"BBoxBuffer", shared.boundingBoxes, nullptr, 0},
        {"InVertexBuffer", shared.transformedVertices, &shared.vertexPieces, 0},
        {"InVertexBuffer1", shared.transformedVertices, &shared.vertexPieces, 1},
        {"InVertexBuffer2", shared.transformedVertices, &shared.vertexPieces, 2},
        {"TransformedDataFacesBuffer", shared.transformedFaces, nullptr, 0},
        {"TransformedDataIndexBuffer", shared.transformedIndices, nullptr, 0},
        {"TransformedDataGeometryBuffer", shared.transformedVertices, &shared.vertexPieces, 0},
        {"TransformedDataGeometryBuffer1", shared.transformedVertices, &shared.vertexPieces, 1},
        {"TransformedDataGeometryBuffer2", shared.transformedVertices, &shared.vertexPieces, 2},
        {"BucketData", shared.partitionBuckets, nullptr, 0},
        {"FacesLinkedListBuffer", shared.faceLists, &shared.faceListPieces, 0},
        {"FacesLinkedListBuffer1", shared.faceLists, &shared.faceListPieces, 1},
        {"FacesLinkedListBuffer2", shared.faceLists, &shared.faceListPieces, 2},
        {"FacesLinkedListTailsBuffer", shared.faceListTails, nullptr, 0},
        {"TransformedDataLocationBuffer", shared.surfaceLocations, nullptr, 0},
    };
    for (const auto& entry : expected) {
        SCOPED_TRACE(entry.name);
        ASSERT_EQ(lit.count(entry.name), 1u);
        const GFXAPI::BufferBinding& binding = lit.at(entry.name);
        EXPECT_EQ(binding.pointer, entry.buffer);
        EXPECT_EQ(binding.kind, GFXAPI::BUFFER_BINDING_RANGE);
        // Split buffers take their range's offset and length; the rest bind from 0 over the whole
        // 64 bytes.
        EXPECT_EQ(binding.offset, entry.pieces ? entry.pieces->offset[entry.piece] : 0u);
        EXPECT_EQ(binding.size, entry.pieces ? entry.pieces->size[entry.piece] : 64u);
    }
}

TEST(TransformGeometryParams, ColumnsCarryTheirWordsAtTheirOffsets)
{
    RaytraceSharedState shared;
    shared.surfaceCount = 7;
    shared.surfacesSinceVertices = 2;
    shared.corners[2][0] = -3.0f;
    shared.corners[3][2] = 4.0f;

    // The 7 at byte 32 matches surfaceCount, and the 2 at bytes 4 and 8 matches
    // surfacesSinceVertices.
    const TransformGeometryParams vertex = transformParamsVertexColumn(shared, true);
    // Reads the 32-bit word at a byte offset in the column.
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

    // The voxelize flag (fifth argument, true) lands at byte 40 and the ray-trace flag (false) at
    // 44. The two numbers appear reversed: 9 at byte 48 and 5 at 52.
    const TransformGeometryParams submit = transformParamsSubmitColumn(shared, 5, 9, false, true, false);
    EXPECT_EQ(words(submit, 36), 2u);
    EXPECT_EQ(words(submit, 40), 1u);
    EXPECT_EQ(words(submit, 44), 0u);
    EXPECT_EQ(words(submit, 48), 9u);
    EXPECT_EQ(words(submit, 52), 5u);
    EXPECT_EQ(words(submit, 60), 0u);
    EXPECT_EQ(words(submit, 68), 1u);

    // Generate takes its flags the other way round: (true, false) sets byte 44 and leaves byte 40
    // at 0, the same slots submit uses for ray trace and voxelize.
    const TransformGeometryParams generate = transformParamsGenerateColumn(shared, true, false);
    EXPECT_EQ(words(generate, 0), 0u);
    EXPECT_EQ(words(generate, 32), 7u);
    EXPECT_EQ(words(generate, 40), 0u);
    EXPECT_EQ(words(generate, 44), 1u);

    shared.voxelizerAutomaticBounds = 0;
    const TransformGeometryParams finalise = transformParamsFinaliseColumn(shared);
    EXPECT_EQ(words(finalise, 64), 1u);
    EXPECT_EQ(words(finalise, 68), 0u);
    // Corners 2 and 3 come from the shared record, corner 0 holds -0.5 on a fresh record, and the
    // fourth component is 0.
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
        // computeBounds equals raytrace || (voxelize && automatic), and the table covers each
        // branch. For example, voxelize alone gives 1 under automatic bounds and 0 without.
        const TransformGeometryParams p = transformParamsSubmitColumn(shared, 0, 0, true, c.voxelize, c.raytrace);
        EXPECT_EQ(p.computeBounds, c.computeBounds) << c.voxelize << c.raytrace << c.automatic;
    }
}
