/*
 * Keeps one process-wide set of large GPU buffers and 3D voxel grids into which renderers write
 * transformed geometry each frame, and runs the compute and draw passes that fill them.
 * raytraceSharedStateGet makes the record once, and raytraceSharedFrameStart resets its counters
 * and makes it current for the frame. For each object, transformGeometryVertices writes its
 * vertices with an indirect point draw. transformGeometryIndices then submits each slot as a
 * numbered surface through indirect compute dispatches. transformGenerateDrawCommands and
 * transformFinaliseBoundingBoxes run single-group passes over all surfaces. CPU counters reserve
 * upper bounds and refuse work before a buffer, the indirect-command pool or the constant pool
 * would overflow.
 */
#include "renderer/raytrace_shared.h"

#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred_lights.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "scene/geometry.h"
#include "scene/global_resources.h"
#include "scene/object.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

using namespace gl;

// Set by raytraceSharedFrameStart: the process-wide record when the frame wants it, otherwise
// null.
RaytraceSharedState* raytraceCurrentShared = nullptr;

namespace {

// Every partition program compiles from this one source; buildEntry's defines choose the entry
// point.
constexpr const char* kPartitionSource = "shaders/materials/raytrace_partition_geometry.comp";
// A default Timestep, passed wherever a program is used or a draw scope begins.
const Timestep kNoTime{};

// Room left in the frame's indirect-command pool for the passes after the
// submissions: the per-surface commands of the ray tracer and the voxelizer
// (20 bytes each) and everybody else's draws.
constexpr uint64_t kPoolReserveForFrame = 128 * 1024;
// Example: with 10 surfaces already submitted, poolHasRoom keeps 40 * 11 = 440 bytes for their
// commands plus the next surface's.
constexpr uint64_t kPoolBytesPerSurfaceCommands = 2 * 20;
// Constant-pool bytes kept for each transform call, counted in alignment units of that pool.
constexpr uint64_t kConstBytesPerCall = 16 * GFXAPI::kGpuPoolAlignment;
constexpr uint64_t kConstReserveForFrame = 512 * 1024;

// Sums the bytes of every mip level: each dimension halves on its own down to 1, and the loop
// stops after the 1x1x1 level. Example: 4x2x1 at 1 byte gives 8 + 2 + 1 = 11 bytes.
uint64_t levelChainBytes(uint64_t width, uint64_t height, uint64_t depth, uint64_t texelBytes)
{
    uint64_t total = 0;
    for (;;) {
        total += width * height * depth * texelBytes;
        if (width == 1 && height == 1 && depth == 1)
            break;
        width = std::max<uint64_t>(width / 2, 1);
        height = std::max<uint64_t>(height / 2, 1);
        depth = std::max<uint64_t>(depth / 2, 1);
    }
    return total;
}

// A failed or non-positive query gives 0. A maximum block of 0 then makes raytraceBufferPieces
// return all zeros, so raytraceSharedStateCreate refuses to allocate.
uint64_t queryLimit(GLenum name)
{
    GLint64 value = 0;
    glGetInteger64v(name, &value);
    return value > 0 ? uint64_t(value) : 0;
}

// Programs shared by every renderer. A ready flag is set only after a successful build, so a
// failed init is tried again on the next call.
PartitionGeometryPrograms g_programs;
bool g_partitionReady = false;
bool g_raytracerReady = false;

// A program counts as usable only when it exists and has no recorded error.
bool usable(const ShaderProgram* program)
{
    return program && program->error == 0;
}

// Defines the entry name as "main" so that entry runs from the shared source; pass1 also defines
// PASS_1.
ShaderProgram* buildEntry(const char* entry, bool pass1 = false)
{
    // Emplaced, not assigned: GCC 12 at -O3 warns falsely (-Wrestrict) on a
    // literal assigned into a string.
    ShaderDefines defines;
    if (pass1)
        defines.emplace("PASS_1", "1");
    defines.emplace(entry, "main");
    return shaderBuildProgramComputeFromFile(kPartitionSource, defines);
}

// Binds the entire buffer rather than a range.
GFXAPI::BufferBinding whole(const GFXAPI::Buffer* buffer)
{
    return GFXAPI::bindingFromBuffer(buffer);
}

// The three ranges of a buffer under `name`, `name`1 and `name`2.
void addPieces(BufferBindings& bindings, const std::string& name, const GFXAPI::Buffer* buffer,
               const RaytraceBufferPieces& pieces)
{
    // Piece 0 keeps the bare name and pieces 1 and 2 get a digit appended, e.g. "InVertexBuffer",
    // "InVertexBuffer1", "InVertexBuffer2".
    for (uint32_t i = 0; i < kRaytraceBufferPieces; ++i) {
        bindings[i == 0 ? name : name + char('0' + i)] = {GFXAPI::BUFFER_BINDING_RANGE, buffer,
                                                          uint32_t(pieces.size[i]), uint32_t(pieces.offset[i])};
    }
}

// Without instance buffers, the parameters come from a static CPU array. Being static, its pointer
// stays valid after the binding is returned.
GFXAPI::BufferBinding instanceParamsOf(InstanceBuffers* instances)
{
    static const int32_t kSingle[4] = {1, 3, 0, 1};
    if (instances)
        return instances->paramsBinding;
    return {GFXAPI::BUFFER_BINDING_CPU_DATA, kSingle, sizeof kSingle, 0};
}

// An upper bound of the instances a draw of the set makes.
uint64_t instanceBound(const InstanceBuffers* instances)
{
    // Without instance buffers a draw makes one instance. Otherwise the bound is the larger of
    // count and instanceCount, with a negative instanceCount taken as 0: count 10 with
    // instanceCount 12 gives 12, and with -1 gives 10.
    if (!instances)
        return 1;
    return std::max<uint64_t>({instances->count, uint64_t(std::max(instances->params.instanceCount, 0))});
}

bool hasNormals(const Geometry& geometry)
{
    // True only when builtin index 1 names an existing slot of buffers holding a non-null buffer
    // with a nonzero GL name.
    const int32_t index = geometry.builtinIndex[1];
    return index >= 0 && size_t(index) < geometry.buffers.size() && geometry.buffers[size_t(index)] &&
           geometry.buffers[size_t(index)]->glName != 0;
}

void warnFull(RaytraceSharedState& shared, const char* what)
{
    // Every refusal is counted, but only the first one of a frame is logged;
    // raytraceSharedBeginFrame clears the flag.
    ++shared.surfacesRefused;
    if (shared.warnedThisFrame)
        return;
    shared.warnedThisFrame = true;
    LOG_WARNING("Shared geometry buffers full (%s): further surfaces of this frame are not submitted", what);
}

// Room in the frame's pool for one more transform call, keeping what the
// rest of the frame needs.
bool poolHasRoom(const RaytraceSharedState& shared)
{
    const GFXAPI::GpuPool& pool = GFXAPI::indirectCommandPool;
    // Example: with 10 surfaces, need = 256 + 131072 + 40 * 11 = 131768 bytes must fit between the
    // pool's offset and the end of the command buffer.
    const uint64_t need =
        kTransformPoolBytes + kPoolReserveForFrame + kPoolBytesPerSurfaceCommands * (uint64_t(shared.surfaceCount) + 1);
    // Each call also copies a few blocks into the constant pool.
    const GFXAPI::GpuPool& constants = GFXAPI::constBufferPool;
    return pool.offset + need <= GFXAPI::kIndirectCommandBufferSize &&
           constants.offset + kConstBytesPerCall + kConstReserveForFrame <= GFXAPI::kConstBufferSize;
}

// Group counts are read from the command buffer at command.offset. The full barrier makes this
// pass's storage writes visible to the dispatches and draws that follow.
void dispatchIndirect(ShaderProgram* program, const BufferBindings& bindings, const GFXAPI::BufferRange& command)
{
    shaderUseWithGlobalResources(program, kNoTime);
    GFXAPI::bindUniformBlocks(program, bindings);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, command.buffer->glName);
    glDispatchComputeIndirect(GLintptr(command.offset));
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

// A single workgroup, for passes that loop over all surfaces themselves.
void runOneGroup(ShaderProgram* program, const BufferBindings& bindings)
{
    shaderUseWithGlobalResources(program, kNoTime);
    GFXAPI::bindUniformBlocks(program, bindings);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

}  // namespace

// ---- Sizes ----

uint64_t raytraceSharedMemoryBytes()
{
    // Must match what raytraceSharedStateCreate allocates: the voxel-word size counts twice for
    // the colour and occupancy buffers.
    const uint64_t buffers = kRaytraceVertexBytes + kRaytraceIndexBytes + kRaytraceFaceBytes +
                             2 * kRaytraceVoxelWordBytes + kRaytraceFaceListBytes + kRaytraceFaceListTailBytes +
                             kRaytraceSurfaceLocationBytes + kRaytraceBoundingBoxBytes + kRaytracePartitionBucketBytes;
    const uint64_t grid = kVoxelGridSize;
    // Two RGBA8 grids (4 bytes per texel), one R8 grid, and the 64x64x128 R32UI marker texture,
    // each with its full mip chain.
    const uint64_t textures = 2 * levelChainBytes(grid, grid, grid, 4) + levelChainBytes(grid, grid, grid, 1) +
                              levelChainBytes(64, 64, 128, 4);
    return buffers + textures;
}

// Example for the vertex buffer with alignment 256: step = lcm(32, 256) = 256, third = 93,333,334,
// size = 93,333,504, last = 280,000,000 - 2 * 93,333,504 = 93,332,992.
RaytraceBufferPieces raytraceBufferPieces(uint64_t bytes, uint64_t granule, uint64_t offsetAlignment,
                                          uint64_t maxBlockBytes)
{
    RaytraceBufferPieces pieces;
    // Clamping to 1 keeps a zero granule or alignment from making step 0, which would divide by
    // zero below.
    const uint64_t step = std::lcm(std::max<uint64_t>(granule, 1), std::max<uint64_t>(offsetAlignment, 1));
    const uint64_t third = (bytes + kRaytraceBufferPieces - 1) / kRaytraceBufferPieces;
    const uint64_t size = (third + step - 1) / step * step;
    // When rounding up leaves nothing for the last piece, as with bytes 10 and step 8 (size 8, 2 *
    // 8 > 10), all sizes stay 0. A zero-byte request fails the same way.
    const uint64_t last = bytes > size * (kRaytraceBufferPieces - 1) ? bytes - size * (kRaytraceBufferPieces - 1) : 0;
    if (size > maxBlockBytes || last == 0)
        return pieces;
    for (uint32_t i = 0; i < kRaytraceBufferPieces; ++i) {
        pieces.offset[i] = size * i;
        pieces.size[i] = i + 1 < kRaytraceBufferPieces ? size : last;
    }
    return pieces;
}

// ---- Record ----

namespace {

// The grids read as empty until the first voxelization writes them.
void clearGrid(const GFXAPI::Texture* texture, bool integer)
{
    // Every mip level is cleared with null data, which fills it with zeros. The integer form is
    // for the R32UI marker texture, and a texture without images is treated as having one level.
    const GLint levels = GLint(texture->images.empty() ? 1 : texture->images[0]->levelCount);
    for (GLint level = 0; level < levels; ++level)
        glClearTexImage(texture->glName, level, integer ? GL_RED_INTEGER : GL_RED,
                        integer ? GL_UNSIGNED_INT : GL_UNSIGNED_BYTE, nullptr);
}

// Their own filtering (trilinear, transparent border, no anisotropy) is what
// the voxel lighting reads on a software rasteriser, without a sampler object.
GFXAPI::Texture* makeVoxelGrid(const char* name, GFXAPI::ImageType type)
{
    // A kVoxelGridSize cube with mips. A zero border colour makes samples outside the grid read as
    // empty.
    GFXAPI::Texture* texture = GFXAPI::txtCreateWithMips3D(name, kVoxelGridSize, kVoxelGridSize, kVoxelGridSize, type);
    if (!texture)
        return nullptr;
    const float kBorder[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glTextureParameteri(texture->glName, GL_TEXTURE_MIN_FILTER, GLint(GL_LINEAR_MIPMAP_LINEAR));
    glTextureParameteri(texture->glName, GL_TEXTURE_MAG_FILTER, GLint(GL_LINEAR));
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTextureParameteri(texture->glName, wrap, GLint(GL_CLAMP_TO_BORDER));
    glTextureParameterfv(texture->glName, GL_TEXTURE_BORDER_COLOR, kBorder);
    glTextureParameterf(texture->glName, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
    clearGrid(texture, false);
    return texture;
}

// The voxelizer accumulates into these and its copy pass clears them after
// reading: they start empty.
GFXAPI::Buffer* makeZeroedStorage(const char* name, uint64_t bytes)
{
    GFXAPI::Buffer* buffer = GFXAPI::bufCreateStorage(name, bytes);
    if (buffer) {
        const uint32_t zero = 0;
        // One R32UI zero as the clear value fills the whole buffer.
        glClearNamedBufferData(buffer->glName, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    }
    return buffer;
}

// Used only for a record whose creation failed, before its framebuffer exists. It passes every
// buffer and texture member to its destroy call, whether made or not, then frees the record.
void destroyRecord(RaytraceSharedState* shared)
{
    for (GFXAPI::Buffer* buffer :
         {shared->transformedVertices, shared->voxelColors, shared->voxelOcclusion, shared->surfaceLocations,
          shared->partitionBuckets, shared->transformedIndices, shared->transformedFaces,
          shared->boundingBoxes, shared->faceLists, shared->faceListTails})
        GFXAPI::bufDestroy(buffer);
    for (GFXAPI::Texture* texture :
         {shared->voxelColorGrid, shared->voxelOccupancyGrid, shared->voxelBounceGrid, shared->gridMarkers})
        GFXAPI::txtDestroy(texture);
    delete shared;
}

// g_sharedFailed latches the first failure so raytraceSharedStateGet never tries again.
RaytraceSharedState* g_shared = nullptr;
bool g_sharedFailed = false;

}  // namespace

RaytraceSharedState* raytraceSharedStateCreate()
{
    auto* shared = new RaytraceSharedState;
    // These limits decide whether the split buffers and the whole-bound buffers can be bound at
    // all.
    const uint64_t alignment = queryLimit(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT);
    const uint64_t maxBlock = queryLimit(GL_MAX_SHADER_STORAGE_BLOCK_SIZE);
    // A granule of kTransformedVertexBytes keeps each 32-byte vertex inside one piece; face-list
    // entries are 4-byte words.
    shared->vertexPieces = raytraceBufferPieces(kRaytraceVertexBytes, kTransformedVertexBytes, alignment, maxBlock);
    shared->faceListPieces = raytraceBufferPieces(kRaytraceFaceListBytes, 4, alignment, maxBlock);
    // Buffers bound whole must each fit in one storage block. Nothing is allocated unless the two
    // split buffers also produced pieces.
    const bool bindable = shared->vertexPieces.size[0] != 0 && shared->faceListPieces.size[0] != 0 &&
                          std::max({kRaytraceIndexBytes, kRaytraceFaceBytes, kRaytraceVoxelWordBytes,
                                    kRaytraceFaceListTailBytes, kRaytraceSurfaceLocationBytes}) <= maxBlock;
    if (bindable) {
        shared->transformedVertices = GFXAPI::bufCreateStorage("GeometryRaytrace", kRaytraceVertexBytes);
        shared->voxelColors = makeZeroedStorage("VoxelColorsBuffer", kRaytraceVoxelWordBytes);
        shared->voxelOcclusion = makeZeroedStorage("VoxelOcclusionBuffer", kRaytraceVoxelWordBytes);
        shared->surfaceLocations =
            GFXAPI::bufCreateStorage("TransformedDataLocationBuffer", kRaytraceSurfaceLocationBytes);
        shared->voxelColorGrid = makeVoxelGrid("VoxelColors", GFXAPI::RGBA8);
        shared->voxelOccupancyGrid = makeVoxelGrid("VoxelOccupancy", GFXAPI::R8);
        shared->voxelBounceGrid = makeVoxelGrid("VoxelBounceColors", GFXAPI::RGBA8);
        // Integer texture, so it is cleared with an integer format.
        shared->gridMarkers = GFXAPI::txtCreateWithMips3D("GridMarkers", 64, 64, 128, GFXAPI::R32UI);
        if (shared->gridMarkers)
            clearGrid(shared->gridMarkers, true);
        shared->partitionBuckets = GFXAPI::bufCreateStorage("RTPartitioning", kRaytracePartitionBucketBytes);
        shared->transformedIndices = GFXAPI::bufCreateStorage("TransformedDataIndices", kRaytraceIndexBytes);
        shared->transformedFaces = GFXAPI::bufCreateStorage("TransformedDataFaces", kRaytraceFaceBytes);
        shared->boundingBoxes = GFXAPI::bufCreateStorage("BBoxBuffer", kRaytraceBoundingBoxBytes);
        shared->faceLists = GFXAPI::bufCreateStorage("GeometryIndicesList", kRaytraceFaceListBytes);
        shared->faceListTails = GFXAPI::bufCreateStorage("GeometryIndicesListTails", kRaytraceFaceListTailBytes);
    }
    const bool made = bindable && shared->transformedVertices && shared->voxelColors && shared->voxelOcclusion &&
                      shared->surfaceLocations && shared->voxelColorGrid && shared->voxelOccupancyGrid &&
                      shared->voxelBounceGrid && shared->gridMarkers && shared->partitionBuckets &&
                      shared->transformedIndices && shared->transformedFaces && shared->boundingBoxes &&
                      shared->faceLists && shared->faceListTails;
    // Any missing piece fails the whole record, so users never see a partial set.
    if (!made) {
        LOG_ERROR("Shared geometry buffers could not be made: nothing is ray traced or voxelized");
        destroyRecord(shared);
        return nullptr;
    }
    // Made after the buffers succeed; its absence does not fail the record.
    shared->partitionFramebuffer = GFXAPI::fbCreate("raytracer_partitioning");
    if (shared->partitionFramebuffer) {
        shared->partitionFramebuffer->width = 256;
        shared->partitionFramebuffer->height = 256;
    }
    return shared;
}

RaytraceSharedState* raytraceSharedStateGet()
{
    // One attempt: a failure is not retried by every later factory.
    if (!g_shared && !g_sharedFailed) {
        g_shared = raytraceSharedStateCreate();
        g_sharedFailed = g_shared == nullptr;
    }
    return g_shared;
}

// Counters reset even when the frame does not want the record. The user is updated only by frames
// that want it, so leftByAnother compares with the last frame that did.
void raytraceSharedFrameStart(bool wanted, const void* user)
{
    raytraceCurrentShared = wanted ? g_shared : nullptr;
    if (!g_shared)
        return;
    raytraceSharedBeginFrame(*g_shared);
    if (wanted) {
        // True on the first wanted frame with a non-null user, because the record starts with no
        // user.
        g_shared->leftByAnother = g_shared->user != user;
        g_shared->user = user;
    }
}

// Leaves corners, voxelizerAutomaticBounds, user and the GPU contents as they were, so they carry
// over between frames.
void raytraceSharedBeginFrame(RaytraceSharedState& shared)
{
    shared.surfaceCount = 0;
    shared.surfacesSinceVertices = 0;
    shared.verticesReserved = 0;
    shared.indicesReserved = 0;
    shared.surfacesRefused = 0;
    shared.warnedThisFrame = false;
}

BufferBindings& bufferBindingsAddTransformed(BufferBindings& bindings, RaytraceSharedState& shared)
{
    // The vertex buffer is bound under both InVertexBuffer and TransformedDataGeometryBuffer, each
    // split into its three pieces.
    bindings["VoxelOcclusionBuffer"] = whole(shared.voxelOcclusion);
    bindings["BBoxBuffer"] = whole(shared.boundingBoxes);
    addPieces(bindings, "InVertexBuffer", shared.transformedVertices, shared.vertexPieces);
    bindings["TransformedDataFacesBuffer"] = whole(shared.transformedFaces);
    bindings["TransformedDataIndexBuffer"] = whole(shared.transformedIndices);
    addPieces(bindings, "TransformedDataGeometryBuffer", shared.transformedVertices, shared.vertexPieces);
    bindings["BucketData"] = whole(shared.partitionBuckets);
    addPieces(bindings, "FacesLinkedListBuffer", shared.faceLists, shared.faceListPieces);
    bindings["FacesLinkedListTailsBuffer"] = whole(shared.faceListTails);
    bindings["TransformedDataLocationBuffer"] = whole(shared.surfaceLocations);
    return bindings;
}

BufferBindings& bufferBindingsAddTransformedLit(BufferBindings& bindings, RaytraceSharedState& shared)
{
    // Adds only the voxel colour buffer to the common set.
    bindings["VoxelLightBuffer"] = whole(shared.voxelColors);
    return bufferBindingsAddTransformed(bindings, shared);
}

// ---- Programs ----

PartitionGeometryPrograms& partitionGeometryPrograms()
{
    return g_programs;
}

// Releases any previously built programs, with no program bound, before building all four again.
// generateDrawCommands is left alone.
bool partitionGeometryProgramsInit()
{
    if (g_partitionReady)
        return true;
    for (ShaderProgram** slot : {&g_programs.initialise, &g_programs.submit, &g_programs.boundingBox,
                                 &g_programs.finalise}) {
        if (*slot) {
            glUseProgram(0);
            shaderProgramRelease(*slot);
            *slot = nullptr;
        }
    }
    // Only the initialise entry is built with PASS_1 defined.
    g_programs.initialise = buildEntry("mainInitializeRTStructures", true);
    g_programs.submit = buildEntry("mainSubmitSurface");
    g_programs.boundingBox = buildEntry("mainCalculateBoundingBoxForSurface");
    g_programs.finalise = buildEntry("mainFinalizeBoundingBox");
    // Ready needs all four programs to exist; usable() checks their errors again at dispatch time.
    g_partitionReady = g_programs.initialise && g_programs.submit && g_programs.boundingBox && g_programs.finalise;
    return g_partitionReady;
}

bool raytracerProgramsInit()
{
    if (g_raytracerReady)
        return true;
    // Its result is not used: readiness here depends on generateDrawCommands alone.
    partitionGeometryProgramsInit();
    if (!g_programs.generateDrawCommands)
        g_programs.generateDrawCommands = buildEntry("mainGenerateDrawIndirectCommands");
    g_raytracerReady = g_programs.generateDrawCommands != nullptr;
    return g_raytracerReady;
}

// ---- Parameter columns ----

namespace {

// Words the vertex and submit columns start from; the generate and finalise columns leave them
// zero.
TransformGeometryParams fixedWords()
{
    TransformGeometryParams p;
    p.layoutWords[0] = 3;
    p.layoutWords[1] = 2;
    p.layoutWords[2] = 2;
    p.layoutWords[3] = 0;
    p.word16 = 30000000;
    p.word20 = 50000000;
    return p;
}

}  // namespace

// Carries the frame's current surface count and the normals flag on top of the fixed words.
TransformGeometryParams transformParamsVertexColumn(const RaytraceSharedState& shared, bool normals)
{
    TransformGeometryParams p = fixedWords();
    p.surfaceCount = shared.surfaceCount;
    p.hasNormals = normals ? 1 : 0;
    return p;
}

// materialIndex is stored as uint32, so -1 becomes 0xFFFFFFFF.
TransformGeometryParams transformParamsSubmitColumn(const RaytraceSharedState& shared, uint32_t slot,
                                                    int32_t materialIndex, bool normals, bool voxelize,
                                                    bool raytrace)
{
    TransformGeometryParams p = fixedWords();
    p.surfaceCount = shared.surfaceCount;
    p.surfacesSinceVertices = shared.surfacesSinceVertices;
    p.voxelize = voxelize ? 1 : 0;
    p.raytrace = raytrace ? 1 : 0;
    p.materialIndex = uint32_t(materialIndex);
    p.slot = slot;
    p.hasNormals = normals ? 1 : 0;
    // Example: a voxelize-only surface with automatic bounds off gets 0, so
    // transformGeometryIndices skips its bounding-box dispatch.
    p.computeBounds = (raytrace || (voxelize && shared.voxelizerAutomaticBounds)) ? 1 : 0;
    // Which of the two boxes a surface feeds.
    p.voxelizerAutomaticBounds = shared.voxelizerAutomaticBounds ? 1 : 0;
    return p;
}

TransformGeometryParams transformParamsGenerateColumn(const RaytraceSharedState& shared, bool raytrace,
                                                      bool voxelize)
{
    TransformGeometryParams p;
    p.surfaceCount = shared.surfaceCount;
    p.voxelize = voxelize ? 1 : 0;
    p.raytrace = raytrace ? 1 : 0;
    return p;
}

// Each corner is padded to four floats with a zero fourth component, filling the 16-byte rows of
// corners.
TransformGeometryParams transformParamsFinaliseColumn(const RaytraceSharedState& shared)
{
    TransformGeometryParams p;
    p.surfaceCount = shared.surfaceCount;
    p.finalise = 1;
    p.voxelizerAutomaticBounds = shared.voxelizerAutomaticBounds ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k)
            p.corners[i][k] = shared.corners[i][k];
        p.corners[i][3] = 0.0f;
    }
    return p;
}

// ---- Operations ----

void transformGeometryVertices(ShaderProgram* program, const BufferBindings& bindings, Object& object,
                               RaytraceSharedState& shared, InstanceBuffers* instances)
{
    Geometry* geometry = object.geometry;
    // One object's vertices that do not fit are not transformed; its
    // surfaces are then refused too (their indices would name them).
    const uint64_t vertices = geometry ? uint64_t(geometry->vertexCount) * instanceBound(instances) : 0;
    const uint64_t vertexCapacity = kRaytraceVertexCapacity;
    if (!geometry || !poolHasRoom(shared) || shared.verticesReserved + vertices > vertexCapacity) {
        if (geometry)
            warnFull(shared, shared.verticesReserved + vertices > vertexCapacity ? "vertices" : "commands");
        // Every later vertex call then exceeds capacity, and transformGeometryIndices refuses with
        // "vertices". A null geometry closes the frame the same way but logs nothing.
        shared.verticesReserved = vertexCapacity + 1;  // closes the frame for further objects
        shared.surfacesSinceVertices = 0;
        return;
    }
    shared.verticesReserved += vertices;

    // Until the frame's first surface is submitted, the locations and both bounding boxes are
    // reset. Each box is 24 bytes: 12 bytes of minima filled with 0xFFFFFFFF, then 12 bytes of
    // maxima filled with 0.
    if (shared.surfaceCount == 0) {
        const uint32_t zero = 0;
        glClearNamedBufferData(shared.surfaceLocations->glName, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        // Bounding-box accumulators: minima at the largest key, maxima at the smallest.
        const uint32_t high = 0xFFFFFFFFu;
        for (uint32_t box = 0; box < 2; ++box) {
            glClearNamedBufferSubData(shared.boundingBoxes->glName, GL_R32UI, GLintptr(box * 24), 12, GL_RED_INTEGER,
                                      GL_UNSIGNED_INT, &high);
            glClearNamedBufferSubData(shared.boundingBoxes->glName, GL_R32UI, GLintptr(box * 24 + 12), 12,
                                      GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        }
    }

    // The counts the commands are built from come from the information block.
    if (geomIsDirty(geometry))
        geomUpload(geometry);
    // The draw command is built on the GPU from the geometry's info buffer and the instance
    // parameters, so vertex counts never reach the CPU.
    const GFXAPI::BufferRange command = GFXAPI::gpuPoolAlloc(GFXAPI::indirectCommandPool, kTransformPoolBytes);
    if (command.buffer) {
        indirectBuildDrawArrays({GFXAPI::BUFFER_BINDING_RANGE, command.buffer, 16, command.offset},
                                instanceParamsOf(instances), geomInfoBuffer(geometry));
    }

    // Culling, depth test and depth writes are off for the point draw.
    GFXAPI::RenderState state;
    state.cullMode = GFXAPI::CULL_NONE;
    state.depthTest = 0;
    state.depthWrite = 0;
    GFXAPI::DrawScope scope;
    if (command.buffer &&
        GFXAPI::drawScopeBeginProgram(scope, program, shared.partitionFramebuffer, state, kNoTime)) {
        const TransformGeometryParams params = transformParamsVertexColumn(shared, hasNormals(*geometry));
        // The caller's bindings are bound first, then this call's own set, which adds instances,
        // the locations, the vertex pieces and the parameter block.
        GFXAPI::bindUniformBlocks(scope.program, bindings);
        BufferBindings local = bufferBindingsStandard();
        bufferBindingsAddInstances(local, instances);
        local["TransformedDataLocationBuffer"] = whole(shared.surfaceLocations);
        addPieces(local, "TransformedDataGeometryBuffer", shared.transformedVertices, shared.vertexPieces);
        bufferBindingsAddInline(local, "TransformGeometryParamsBuffer", &params, sizeof params);
        GFXAPI::bindUniformBlocks(scope.program, local);
        shaderSetBuiltinBuffersMask(geometry, scope.program);
        deferredBindMaterialTextures(*scope.program);
        deferredBindLightSamplers(*scope.program);
        glBindBuffer(GL_DRAW_INDIRECT_BUFFER, command.buffer->glName);
        glDrawArraysIndirect(GL_POINTS, reinterpret_cast<const void*>(uintptr_t(command.offset)));
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        GFXAPI::drawScopeEnd(scope);
    }
    // Reset even when the object was refused. Surfaces submitted after this call are counted
    // against this object's vertices.
    shared.surfacesSinceVertices = 0;
}

// Returns the new surface's number, or UINT32_MAX when there is no geometry, the slot is out of
// range, or the frame is full.
uint32_t transformGeometryIndices(Object& object, uint32_t slot, RaytraceSharedState& shared, int32_t materialIndex,
                                  InstanceBuffers* instances, bool voxelize, bool raytrace)
{
    Geometry* geometry = object.geometry;
    if (!geometry || slot >= geometry->slots.size())
        return UINT32_MAX;
    const GeometrySlot& geometrySlot = *geometry->slots[slot];
    // Example: 1000 triangles with 4 instances reserve 12,000 indices against
    // kRaytraceIndexCapacity = min(6,000,000, 6,000,000) * 3 = 18,000,000.
    const uint64_t indices = uint64_t(geometrySlot.triangleCount) * 3 * instanceBound(instances);
    const char* full = nullptr;
    // Checked in this order, so the log names the first limit hit. The surface limit is (65536 -
    // 16) / 4 = 16380.
    if (shared.verticesReserved > kRaytraceVertexCapacity)
        full = "vertices";
    else if (shared.surfaceCount >= kRaytraceSurfaceCapacity)
        full = "surfaces";
    else if (shared.indicesReserved + indices > kRaytraceIndexCapacity)
        full = "faces";
    else if (!poolHasRoom(shared))
        full = "commands";
    if (full) {
        warnFull(shared, full);
        return UINT32_MAX;
    }
    shared.indicesReserved += indices;

    if (geomIsDirty(geometry))
        geomUpload(geometry);
    // One 12-byte dispatch command, built on the GPU from the info buffer for this slot, serves
    // both dispatches below.
    const GFXAPI::BufferRange command = GFXAPI::gpuPoolAlloc(GFXAPI::indirectCommandPool, kTransformPoolBytes);
    const GFXAPI::BufferBinding instanceParams = instanceParamsOf(instances);
    GFXAPI::Buffer* info = geomInfoBuffer(geometry);
    if (command.buffer)
        indirectBuildDispatch({GFXAPI::BUFFER_BINDING_RANGE, command.buffer, 12, command.offset}, instanceParams, info,
                              4 + slot);

    const TransformGeometryParams params =
        transformParamsSubmitColumn(shared, slot, materialIndex, hasNormals(*geometry), voxelize, raytrace);
    // The submit pass needs the slot's index buffer. The bounds pass runs after it and only when
    // computeBounds was set, each pass followed by a full barrier.
    if (command.buffer && usable(g_programs.submit) && geometrySlot.indexBuffer) {
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddInstances(bindings, instances);
        bufferBindingsAddTransformed(bindings, shared);
        bufferBindingsAddGeometryInfo(bindings, *geometry);
        bindings["IndexBuffer"] = whole(geometrySlot.indexBuffer);
        bindings["TransformedDataLocationBuffer"] = whole(shared.surfaceLocations);
        bufferBindingsAddInline(bindings, "TransformGeometryParamsBuffer", &params, sizeof params);
        bindings["InstanceParamsBuffer"] = instanceParams;
        dispatchIndirect(g_programs.submit, bindings, command);
    }
    if (command.buffer && params.computeBounds && usable(g_programs.boundingBox)) {
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddTransformed(bindings, shared);
        bufferBindingsAddInline(bindings, "TransformGeometryParamsBuffer", &params, sizeof params);
        bindings["InstanceParamsBuffer"] = instanceParams;
        bufferBindingsAddGeometryInfo(bindings, *geometry);
        dispatchIndirect(g_programs.boundingBox, bindings, command);
    }
    // Numbers start at 0 in submission order. The counters advance even when a pass was skipped
    // because the command or a program was missing.
    const uint32_t surface = shared.surfaceCount;
    ++shared.surfaceCount;
    ++shared.surfacesSinceVertices;
    return surface;
}

void transformGenerateDrawCommands(RaytraceSharedState& shared, const GFXAPI::BufferRange& destination,
                                   bool raytrace, bool voxelize)
{
    // Does nothing without a usable program or a destination buffer. Otherwise one workgroup
    // writes the per-surface commands into destination.
    if (!usable(g_programs.generateDrawCommands) || !destination.buffer)
        return;
    const TransformGeometryParams params = transformParamsGenerateColumn(shared, raytrace, voxelize);
    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddTransformedLit(bindings, shared);
    bufferBindingsAddInline(bindings, "TransformGeometryParamsBuffer", &params, sizeof params);
    bindings["TransformedDataDrawIndirectParamsBuffer"] = {GFXAPI::BUFFER_BINDING_RANGE, destination.buffer,
                                                           destination.size, destination.offset};
    runOneGroup(g_programs.generateDrawCommands, bindings);
}

void transformFinaliseBoundingBoxes(RaytraceSharedState& shared)
{
    // One workgroup turns the accumulated boxes and the record's corners into the final boxes;
    // nothing happens if the program is not usable.
    if (!usable(g_programs.finalise))
        return;
    const TransformGeometryParams params = transformParamsFinaliseColumn(shared);
    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddTransformed(bindings, shared);
    bufferBindingsAddInline(bindings, "TransformGeometryParamsBuffer", &params, sizeof params);
    runOneGroup(g_programs.finalise, bindings);
}
