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

// Byte sizes of the shared buffers. Each is the smaller of its nominal size,
// its share of the memory budget and the driver's largest storage block, so
// that every buffer can be bound whole.
struct RaytraceSharedSizes {
    uint64_t vertices = 0;        // 32 bytes per vertex
    uint64_t indices = 0;         // 4 bytes per index
    uint64_t faces = 0;           // 4 bytes per face (its surface)
    uint64_t voxelColors = 0;     // one word per voxel of the 256^3 grid
    uint64_t voxelOcclusion = 0;  // one word per voxel
    uint64_t faceLists = 0;
    uint64_t faceListTails = 0;
    uint64_t surfaceLocations = 0;
    uint64_t boundingBoxes = 0;
    uint64_t partitionBuckets = 0;
};

constexpr uint64_t kRaytraceMemoryBudget = 512ull << 20;
constexpr uint32_t kVoxelGridSize = 256;
constexpr uint32_t kVoxelGridLevels = 9;
constexpr uint32_t kVoxelBlockCount = (kVoxelGridSize / 16) * (kVoxelGridSize / 16) * (kVoxelGridSize / 8);
constexpr uint32_t kTransformedVertexBytes = 32;
// Surface entries start at this word of the surface-locations buffer, four
// words each.
constexpr uint32_t kSurfaceLocationHeaderWords = 16;
constexpr uint32_t kSurfaceLocationEntryWords = 4;
// Bytes of the frame's indirect-command pool each transform call takes.
constexpr uint32_t kTransformPoolBytes = 256;

RaytraceSharedSizes raytraceSharedSizes(uint64_t maxStorageBlockSize);
// Buffers and the four 3D textures with their mip chains.
uint64_t raytraceSharedMemoryBytes(const RaytraceSharedSizes& sizes);
uint32_t raytraceVertexCapacity(const RaytraceSharedSizes& sizes);
uint32_t raytraceIndexCapacity(const RaytraceSharedSizes& sizes);
uint32_t raytraceSurfaceCapacity(const RaytraceSharedSizes& sizes);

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
    // One word per 16 x 16 x 8 block of the voxel grid: whether its last
    // copy into the grids wrote anything (empty blocks are skipped).
    GFXAPI::Buffer* voxelBlockFlags = nullptr;      // "VoxelBlockFlags"
    GFXAPI::Texture* gridMarkers = nullptr;         // "GridMarkers"
    GFXAPI::Texture* voxelColorGrid = nullptr;      // "VoxelColors"
    GFXAPI::Texture* voxelOccupancyGrid = nullptr;  // "VoxelOccupancy"
    GFXAPI::Texture* voxelBounceGrid = nullptr;     // "VoxelBounceColors"
    float corners[4][3] = {{-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}};
    uint8_t voxelizerAutomaticBounds = 1;
    GFXAPI::Framebuffer* partitionFramebuffer = nullptr;  // "raytracer_partitioning"

    // What the frame has asked of the buffers so far (upper bounds), and
    // whether this frame already warned about a full buffer.
    RaytraceSharedSizes sizes;
    uint64_t verticesReserved = 0;
    uint64_t indicesReserved = 0;
    uint32_t surfacesRefused = 0;
    bool warnedThisFrame = false;
    bool storageFailed = false;
    uint32_t storageStepsDone = 0;  // pieces of the storage made so far
};

// The record renderers transform into this frame; null when none.
extern RaytraceSharedState* raytraceCurrentShared;

// Only the small buffers: the vertex, index, face and voxel buffers and the
// grids (nearly all of the memory) are made by the first surface submitted
// (null until then; a consumer without surfaces reads none of them), or
// ahead of it a piece at a time.
RaytraceSharedState* raytraceSharedStateCreate();
// Whether all of the storage is there.
bool raytraceSharedStorageMade(const RaytraceSharedState& shared);
// The storage is made of this many pieces; first touches of hundreds of
// megabytes stall a frame, so a caller ahead of need makes one a frame.
constexpr uint32_t kRaytraceStorageSteps = 11;
// Makes the next piece; true when nothing is left to make (made or failed).
bool raytraceSharedStorageStep(RaytraceSharedState& shared);
// False when the storage could not be made (then never tried again).
bool raytraceSharedEnsureStorage(RaytraceSharedState& shared);
// The process-wide record, made on first use (null when the GL objects
// could not be made).
RaytraceSharedState* raytraceSharedStateGet();
// The process-wide record when it has been made, else null.
RaytraceSharedState* raytraceSharedStateIfMade();
// Start of a graph frame: the process-wide record's counters are reset (also
// in frames that do not use it) and it becomes current when `wanted` (the
// project holds a ray tracer or a voxelizer).
void raytraceSharedFrameStart(bool wanted);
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
