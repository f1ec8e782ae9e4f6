#pragma once
// The frame's shared transformed geometry: every renderer whose object is
// ray traced, reflected or voxelized transforms its vertices once a frame
// into one shared vertex buffer and submits each slot as a numbered surface
// whose indices go into one shared index buffer. The ray tracer and the
// voxelizer then draw or trace all surfaces through per-surface commands the
// GPU builds. All counts of vertices and faces stay on the GPU; the CPU keeps
// upper bounds only to stop submitting before a buffer would overflow.
// Main thread with the GL context current.

#include "engine/api/binding.h"

#include <cstdint>

struct InstanceBuffers;
struct Object;
struct ShaderProgram;

namespace GFXAPI {
struct Buffer;
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

// ---- Sizes ----

// Byte sizes of the shared buffers.
constexpr uint64_t kRaytraceVertexBytes = 280000000;         // 32 bytes per vertex
constexpr uint64_t kRaytraceIndexBytes = 72000000;           // 4 bytes per index
constexpr uint64_t kRaytraceFaceBytes = 24000000;            // 4 bytes per face (its surface)
constexpr uint64_t kRaytraceVoxelWordBytes = 67108864;       // one word per voxel of the 256^3 grid
constexpr uint64_t kRaytraceFaceListBytes = 384000004;
constexpr uint64_t kRaytraceFaceListTailBytes = 67108864;
constexpr uint64_t kRaytraceSurfaceLocationBytes = 262144;
constexpr uint64_t kRaytraceBoundingBoxBytes = 192;
constexpr uint64_t kRaytracePartitionBucketBytes = 1280;

constexpr uint32_t kVoxelGridSize = 256;
constexpr uint32_t kVoxelGridLevels = 9;
constexpr uint32_t kTransformedVertexBytes = 32;
// Surface entries start at this word of the surface-locations buffer, four
// words each.
constexpr uint32_t kSurfaceLocationHeaderWords = 16;
constexpr uint32_t kSurfaceLocationEntryWords = 4;
// Bytes of the frame's indirect-command pool each transform call takes.
constexpr uint32_t kTransformPoolBytes = 256;

// What one frame can hold: vertices, indices (whole faces the face buffer
// can name) and surfaces.
constexpr uint32_t kRaytraceVertexCapacity = uint32_t(kRaytraceVertexBytes / kTransformedVertexBytes);
constexpr uint32_t kRaytraceIndexCapacity =
    uint32_t((kRaytraceIndexBytes / 12 < kRaytraceFaceBytes / 4 ? kRaytraceIndexBytes / 12 : kRaytraceFaceBytes / 4) *
             3);
constexpr uint32_t kRaytraceSurfaceCapacity = uint32_t(
    (kRaytraceSurfaceLocationBytes / 4 - kSurfaceLocationHeaderWords) / kSurfaceLocationEntryWords);

// Buffers and the four 3D textures with their mip chains.
uint64_t raytraceSharedMemoryBytes();

// The vertex and face-list buffers are larger than the storage block a
// driver must allow (2^27 bytes): each is bound as three ranges, under its
// block name and the name followed by 1 and 2 (the shaders' include files
// raytrace_vertices.glsl and raytrace_face_lists.glsl read them as one).
constexpr uint32_t kRaytraceBufferPieces = 3;
struct RaytraceBufferPieces {
    uint64_t offset[kRaytraceBufferPieces] = {};
    uint64_t size[kRaytraceBufferPieces] = {};
};
// Three ranges covering `bytes` in order, every one but the last of one size:
// a multiple of `granule` (an element never straddles two ranges) and of the
// driver's storage-buffer offset alignment. All sizes 0 when a range would
// be larger than the driver's largest storage block.
RaytraceBufferPieces raytraceBufferPieces(uint64_t bytes, uint64_t granule, uint64_t offsetAlignment,
                                          uint64_t maxBlockBytes);

// ---- Shared record ----

struct RaytraceSharedState {
    uint32_t surfaceCount = 0;
    uint32_t surfacesSinceVertices = 0;
    GFXAPI::Buffer* boundingBoxes = nullptr;        // "BBoxBuffer"
    GFXAPI::Buffer* transformedVertices = nullptr;  // "GeometryRaytrace"
    GFXAPI::Buffer* transformedIndices = nullptr;   // "TransformedDataIndices"
    GFXAPI::Buffer* transformedFaces = nullptr;     // "TransformedDataFaces"
    GFXAPI::Buffer* partitionBuckets = nullptr;     // "RTPartitioning"
    GFXAPI::Buffer* voxelColors = nullptr;          // "VoxelColorsBuffer"
    GFXAPI::Buffer* voxelOcclusion = nullptr;       // "VoxelOcclusionBuffer"
    GFXAPI::Buffer* faceLists = nullptr;            // "GeometryIndicesList"
    GFXAPI::Buffer* faceListTails = nullptr;        // "GeometryIndicesListTails"
    GFXAPI::Buffer* surfaceLocations = nullptr;     // "TransformedDataLocationBuffer"
    GFXAPI::Texture* gridMarkers = nullptr;         // "GridMarkers"
    GFXAPI::Texture* voxelColorGrid = nullptr;      // "VoxelColors"
    GFXAPI::Texture* voxelOccupancyGrid = nullptr;  // "VoxelOccupancy"
    GFXAPI::Texture* voxelBounceGrid = nullptr;     // "VoxelBounceColors"
    float corners[4][3] = {{-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}};
    uint8_t voxelizerAutomaticBounds = 1;
    GFXAPI::Framebuffer* partitionFramebuffer = nullptr;  // "raytracer_partitioning"

    RaytraceBufferPieces vertexPieces;
    RaytraceBufferPieces faceListPieces;

    // What the frame has asked of the buffers so far (upper bounds), and
    // whether this frame already warned about a full buffer.
    uint64_t verticesReserved = 0;
    uint64_t indicesReserved = 0;
    uint32_t surfacesRefused = 0;
    bool warnedThisFrame = false;

    // Whose graph frames use the record (a project's component list), and
    // whether what it holds at the start of this frame (grids, bounds) was
    // left by another's frame, or by none yet, rather than by the user's own.
    const void* user = nullptr;
    bool leftByAnother = false;
};

// The record renderers transform into this frame; null when none.
extern RaytraceSharedState* raytraceCurrentShared;

// The record with all its buffers, grids and the partition framebuffer; null
// (logged) when any of them could not be made.
RaytraceSharedState* raytraceSharedStateCreate();
// The process-wide record: made by the first call (a ray tracer's or a
// voxelizer's factory), null when it could not be made.
RaytraceSharedState* raytraceSharedStateGet();
// Start of a graph frame: the process-wide record's counters are reset (also
// in frames that do not use it) and it becomes current when `wanted` (the
// project holds a ray tracer or a voxelizer), when there is one; `user` names
// whose frame it is.
void raytraceSharedFrameStart(bool wanted, const void* user = nullptr);
// Start of a frame: counters and the frame's reservations back to 0.
void raytraceSharedBeginFrame(RaytraceSharedState& shared);

BufferBindings& bufferBindingsAddTransformed(BufferBindings& bindings, RaytraceSharedState& shared);
BufferBindings& bufferBindingsAddTransformedLit(BufferBindings& bindings, RaytraceSharedState& shared);

// ---- Programs ----

struct PartitionGeometryPrograms {
    ShaderProgram* initialise = nullptr;
    ShaderProgram* submit = nullptr;
    ShaderProgram* boundingBox = nullptr;
    ShaderProgram* finalise = nullptr;
    ShaderProgram* generateDrawCommands = nullptr;
};
PartitionGeometryPrograms& partitionGeometryPrograms();
bool partitionGeometryProgramsInit();
bool raytracerProgramsInit();

// ---- "TransformGeometryParamsBuffer" ----

struct TransformGeometryParams {
    uint32_t layoutWords[4] = {};
    uint32_t word16 = 0;
    uint32_t word20 = 0;
    uint32_t unused24[2] = {};
    uint32_t surfaceCount = 0;           // 32
    uint32_t surfacesSinceVertices = 0;  // 36
    uint32_t voxelize = 0;               // 40
    uint32_t raytrace = 0;               // 44
    uint32_t materialIndex = 0;          // 48
    uint32_t slot = 0;                   // 52: the submitted slot (its triangle count)
    uint32_t unused56 = 0;
    uint32_t hasNormals = 0;              // 60
    uint32_t finalise = 0;                // 64
    uint32_t voxelizerAutomaticBounds = 0;  // 68
    uint32_t unused72 = 0;
    uint32_t computeBounds = 0;  // 76
    float corners[4][4] = {};    // 80
};
static_assert(sizeof(TransformGeometryParams) == 144);

// The columns of the block for each use.
TransformGeometryParams transformParamsVertexColumn(const RaytraceSharedState& shared, bool hasNormals);
TransformGeometryParams transformParamsSubmitColumn(const RaytraceSharedState& shared, uint32_t slot,
                                                    int32_t materialIndex, bool hasNormals, bool voxelize,
                                                    bool raytrace);
TransformGeometryParams transformParamsGenerateColumn(const RaytraceSharedState& shared, bool raytrace,
                                                      bool voxelize);
TransformGeometryParams transformParamsFinaliseColumn(const RaytraceSharedState& shared);

// ---- Operations ----

void transformGeometryVertices(ShaderProgram* program, const BufferBindings& bindings, Object& object,
                               RaytraceSharedState& shared, InstanceBuffers* instances);
uint32_t transformGeometryIndices(Object& object, uint32_t slot, RaytraceSharedState& shared, int32_t materialIndex,
                                  InstanceBuffers* instances, bool voxelize, bool raytrace);
void transformGenerateDrawCommands(RaytraceSharedState& shared, const GFXAPI::BufferRange& destination,
                                   bool raytrace, bool voxelize);
// Writes the final ray-trace and voxel boxes (words 16..31 of "BBoxBuffer")
// from this frame's surfaces and the record's corners.
void transformFinaliseBoundingBoxes(RaytraceSharedState& shared);
