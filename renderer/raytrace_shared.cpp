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

using namespace gl;

RaytraceSharedState* raytraceCurrentShared = nullptr;

namespace {

constexpr const char* kPartitionSource = "shaders/materials/raytrace_partition_geometry.comp";
const Timestep kNoTime{};

// Nominal sizes, and the share of the memory budget each buffer gets here.
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kVoxelWordsBytes = uint64_t(kVoxelGridSize) * kVoxelGridSize * kVoxelGridSize * 4;
struct SizeRule {
    uint64_t nominal;
    uint64_t budget;
};
constexpr SizeRule kVertexRule{280000000, 64 * kMiB};
constexpr SizeRule kIndexRule{72000000, 24 * kMiB};
constexpr SizeRule kFaceRule{24000000, 8 * kMiB};
constexpr SizeRule kVoxelRule{kVoxelWordsBytes, kVoxelWordsBytes};
constexpr SizeRule kFaceListRule{384000004, 64 * kMiB};
constexpr SizeRule kFaceListTailRule{67108864, 32 * kMiB};
constexpr SizeRule kLocationRule{262144, 262144};
constexpr SizeRule kBoundsRule{192, 192};
constexpr SizeRule kBucketRule{1280, 1280};

// Room left in the frame's indirect-command pool for the passes after the
// submissions: the per-surface commands of the ray tracer and the voxelizer
// (20 bytes each) and everybody else's draws.
constexpr uint64_t kPoolReserveForFrame = 128 * 1024;
constexpr uint64_t kPoolBytesPerSurfaceCommands = 2 * 20;
constexpr uint64_t kConstBytesPerCall = 16 * GFXAPI::kGpuPoolAlignment;
constexpr uint64_t kConstReserveForFrame = 512 * 1024;

uint64_t sizeFor(const SizeRule& rule, uint64_t limit)
{
    // Bound whole, so a multiple of 32 bytes (a transformed vertex) within the limit.
    const uint64_t size = std::min({rule.nominal, rule.budget, limit});
    return size < 32 ? size : size / 32 * 32;
}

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

uint64_t queryMaxStorageBlock()
{
    GLint64 value = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &value);
    return value > 0 ? uint64_t(value) : 16 * kMiB;
}

PartitionGeometryPrograms g_programs;
bool g_partitionReady = false;
bool g_raytracerReady = false;

bool usable(const ShaderProgram* program)
{
    return program && program->error == 0;
}

ShaderProgram* buildEntry(const char* entry, bool pass1 = false)
{
    ShaderDefines defines;
    if (pass1)
        defines["PASS_1"] = "1";
    defines[entry] = "main";
    return shaderBuildProgramComputeFromFile(kPartitionSource, defines);
}

GFXAPI::BufferBinding whole(const GFXAPI::Buffer* buffer)
{
    return GFXAPI::bindingFromBuffer(buffer);
}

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
    if (!instances)
        return 1;
    return std::max<uint64_t>({instances->count, uint64_t(std::max(instances->params.instanceCount, 0))});
}

bool hasNormals(const Geometry& geometry)
{
    const int32_t index = geometry.builtinIndex[1];
    return index >= 0 && size_t(index) < geometry.buffers.size() && geometry.buffers[size_t(index)] &&
           geometry.buffers[size_t(index)]->glName != 0;
}

void warnFull(RaytraceSharedState& shared, const char* what)
{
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
    const uint64_t need =
        kTransformPoolBytes + kPoolReserveForFrame + kPoolBytesPerSurfaceCommands * (uint64_t(shared.surfaceCount) + 1);
    // Each call also copies a few blocks into the constant pool.
    const GFXAPI::GpuPool& constants = GFXAPI::constBufferPool;
    return pool.offset + need <= GFXAPI::kIndirectCommandBufferSize &&
           constants.offset + kConstBytesPerCall + kConstReserveForFrame <= GFXAPI::kConstBufferSize;
}

void dispatchIndirect(ShaderProgram* program, const BufferBindings& bindings, const GFXAPI::BufferRange& command)
{
    shaderUseWithGlobalResources(program, kNoTime);
    GFXAPI::bindUniformBlocks(program, bindings);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, command.buffer->glName);
    glDispatchComputeIndirect(GLintptr(command.offset));
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

void runOneGroup(ShaderProgram* program, const BufferBindings& bindings)
{
    shaderUseWithGlobalResources(program, kNoTime);
    GFXAPI::bindUniformBlocks(program, bindings);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

}  // namespace

// ---- Sizes ----

RaytraceSharedSizes raytraceSharedSizes(uint64_t maxStorageBlockSize)
{
    RaytraceSharedSizes sizes;
    sizes.vertices = sizeFor(kVertexRule, maxStorageBlockSize);
    sizes.indices = sizeFor(kIndexRule, maxStorageBlockSize);
    sizes.faces = sizeFor(kFaceRule, maxStorageBlockSize);
    sizes.voxelColors = sizeFor(kVoxelRule, maxStorageBlockSize);
    sizes.voxelOcclusion = sizeFor(kVoxelRule, maxStorageBlockSize);
    sizes.faceLists = sizeFor(kFaceListRule, maxStorageBlockSize);
    sizes.faceListTails = sizeFor(kFaceListTailRule, maxStorageBlockSize);
    sizes.surfaceLocations = sizeFor(kLocationRule, maxStorageBlockSize);
    sizes.boundingBoxes = sizeFor(kBoundsRule, maxStorageBlockSize);
    sizes.partitionBuckets = sizeFor(kBucketRule, maxStorageBlockSize);
    return sizes;
}

uint64_t raytraceSharedMemoryBytes(const RaytraceSharedSizes& s)
{
    const uint64_t buffers = s.vertices + s.indices + s.faces + s.voxelColors + s.voxelOcclusion + s.faceLists +
                             s.faceListTails + s.surfaceLocations + s.boundingBoxes + s.partitionBuckets;
    const uint64_t grid = kVoxelGridSize;
    const uint64_t textures = 2 * levelChainBytes(grid, grid, grid, 4) + levelChainBytes(grid, grid, grid, 1) +
                              levelChainBytes(64, 64, 128, 4);
    return buffers + uint64_t(kVoxelBlockCount) * 8 + textures;
}

uint32_t raytraceVertexCapacity(const RaytraceSharedSizes& sizes)
{
    return uint32_t(sizes.vertices / kTransformedVertexBytes);
}

uint32_t raytraceIndexCapacity(const RaytraceSharedSizes& sizes)
{
    // Whole faces only, and no more than the face buffer can name.
    return uint32_t(std::min(sizes.indices / 12, sizes.faces / 4) * 3);
}

uint32_t raytraceSurfaceCapacity(const RaytraceSharedSizes& sizes)
{
    const uint64_t words = sizes.surfaceLocations / 4;
    return words <= kSurfaceLocationHeaderWords
               ? 0
               : uint32_t((words - kSurfaceLocationHeaderWords) / kSurfaceLocationEntryWords);
}

// ---- Record ----

RaytraceSharedState* raytraceSharedStateCreate()
{
    auto* shared = new RaytraceSharedState;
    shared->sizes = raytraceSharedSizes(queryMaxStorageBlock());
    const RaytraceSharedSizes& s = shared->sizes;
    shared->surfaceLocations = GFXAPI::bufCreateStorage("TransformedDataLocationBuffer", s.surfaceLocations);
    shared->partitionBuckets = GFXAPI::bufCreateStorage("RTPartitioning", s.partitionBuckets);
    shared->boundingBoxes = GFXAPI::bufCreateStorage("BBoxBuffer", s.boundingBoxes);
    shared->voxelBlockFlags = GFXAPI::bufCreateStorage("VoxelBlockFlags", uint64_t(kVoxelBlockCount) * 8);
    if (shared->voxelBlockFlags) {
        const uint32_t zero = 0;
        glClearNamedBufferData(shared->voxelBlockFlags->glName, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    }
    shared->partitionFramebuffer = GFXAPI::fbCreate("raytracer_partitioning");
    if (shared->partitionFramebuffer) {
        shared->partitionFramebuffer->width = 256;
        shared->partitionFramebuffer->height = 256;
    }
    return shared;
}

bool raytraceSharedStorageMade(const RaytraceSharedState& shared)
{
    return shared.storageStepsDone == kRaytraceStorageSteps && !shared.storageFailed;
}

namespace {

// The grids read as empty until the first voxelization writes them.
void clearGrid(const GFXAPI::Texture* texture, bool integer)
{
    const GLint levels = GLint(texture->images.empty() ? 1 : texture->images[0]->levelCount);
    for (GLint level = 0; level < levels; ++level)
        glClearTexImage(texture->glName, level, integer ? GL_RED_INTEGER : GL_RED,
                        integer ? GL_UNSIGNED_INT : GL_UNSIGNED_BYTE, nullptr);
}

// Cone tracing samples the grids at explicit levels with these, the grids'
// own parameters: no anisotropy, which on a software rasteriser turns a
// compute shader's meaningless derivatives into unbounded footprints.
GFXAPI::Texture* makeVoxelGrid(const char* name, GFXAPI::ImageType type)
{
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
        glClearNamedBufferData(buffer->glName, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    }
    return buffer;
}

// One piece of the storage: whether it was made.
bool makeStoragePiece(RaytraceSharedState& shared, uint32_t step)
{
    const RaytraceSharedSizes& s = shared.sizes;
    switch (step) {
    case 0:
        return (shared.transformedVertices = GFXAPI::bufCreateStorage("GeometryRaytrace", s.vertices));
    case 1:
        return (shared.voxelColors = makeZeroedStorage("VoxelColorsBuffer", s.voxelColors));
    case 2:
        return (shared.voxelOcclusion = makeZeroedStorage("VoxelOcclusionBuffer", s.voxelOcclusion));
    case 3:
        return (shared.voxelColorGrid = makeVoxelGrid("VoxelColors", GFXAPI::RGBA8));
    case 4:
        return (shared.voxelOccupancyGrid = makeVoxelGrid("VoxelOccupancy", GFXAPI::R8));
    case 5:
        return (shared.voxelBounceGrid = makeVoxelGrid("VoxelBounceColors", GFXAPI::RGBA8));
    case 6:
        shared.gridMarkers = GFXAPI::txtCreateWithMips3D("GridMarkers", 64, 64, 128, GFXAPI::R32UI);
        if (shared.gridMarkers)
            clearGrid(shared.gridMarkers, true);
        return shared.gridMarkers;
    case 7:
        return (shared.transformedIndices = GFXAPI::bufCreateStorage("TransformedDataIndices", s.indices));
    case 8:
        return (shared.transformedFaces = GFXAPI::bufCreateStorage("TransformedDataFaces", s.faces));
    case 9:
        return (shared.faceLists = GFXAPI::bufCreateStorage("GeometryIndicesList", s.faceLists));
    case 10:
        return (shared.faceListTails = GFXAPI::bufCreateStorage("GeometryIndicesListTails", s.faceListTails));
    default:
        return true;
    }
}

}  // namespace

bool raytraceSharedStorageStep(RaytraceSharedState& shared)
{
    if (shared.storageFailed)
        return true;
    if (shared.storageStepsDone == kRaytraceStorageSteps)
        return true;
    // Every consumer checks the storage before use; one piece missing is no storage.
    if (!makeStoragePiece(shared, shared.storageStepsDone)) {
        shared.storageFailed = true;
        LOG_ERROR("Shared geometry buffers could not be made: nothing is ray traced or voxelized");
        return true;
    }
    return ++shared.storageStepsDone == kRaytraceStorageSteps;
}

bool raytraceSharedEnsureStorage(RaytraceSharedState& shared)
{
    while (!raytraceSharedStorageStep(shared)) {
    }
    return raytraceSharedStorageMade(shared);
}

namespace {
RaytraceSharedState* g_shared = nullptr;
}

RaytraceSharedState* raytraceSharedStateGet()
{
    if (!g_shared)
        g_shared = raytraceSharedStateCreate();
    return g_shared;
}

RaytraceSharedState* raytraceSharedStateIfMade()
{
    return g_shared;
}

void raytraceSharedFrameStart(bool wanted)
{
    raytraceCurrentShared = wanted ? raytraceSharedStateGet() : nullptr;
    if (g_shared)
        raytraceSharedBeginFrame(*g_shared);
}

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
    bindings["VoxelOcclusionBuffer"] = whole(shared.voxelOcclusion);
    bindings["BBoxBuffer"] = whole(shared.boundingBoxes);
    bindings["InVertexBuffer"] = whole(shared.transformedVertices);
    bindings["TransformedDataFacesBuffer"] = whole(shared.transformedFaces);
    bindings["TransformedDataIndexBuffer"] = whole(shared.transformedIndices);
    bindings["TransformedDataGeometryBuffer"] = whole(shared.transformedVertices);
    bindings["BucketData"] = whole(shared.partitionBuckets);
    bindings["FacesLinkedListBuffer"] = whole(shared.faceLists);
    bindings["FacesLinkedListTailsBuffer"] = whole(shared.faceListTails);
    bindings["TransformedDataLocationBuffer"] = whole(shared.surfaceLocations);
    return bindings;
}

BufferBindings& bufferBindingsAddTransformedLit(BufferBindings& bindings, RaytraceSharedState& shared)
{
    bindings["VoxelLightBuffer"] = whole(shared.voxelColors);
    return bufferBindingsAddTransformed(bindings, shared);
}

// ---- Programs ----

PartitionGeometryPrograms& partitionGeometryPrograms()
{
    return g_programs;
}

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
    g_programs.initialise = buildEntry("mainInitializeRTStructures", true);
    g_programs.submit = buildEntry("mainSubmitSurface");
    g_programs.boundingBox = buildEntry("mainCalculateBoundingBoxForSurface");
    g_programs.finalise = buildEntry("mainFinalizeBoundingBox");
    g_partitionReady = g_programs.initialise && g_programs.submit && g_programs.boundingBox && g_programs.finalise;
    return g_partitionReady;
}

bool raytracerProgramsInit()
{
    if (g_raytracerReady)
        return true;
    partitionGeometryProgramsInit();
    if (!g_programs.generateDrawCommands)
        g_programs.generateDrawCommands = buildEntry("mainGenerateDrawIndirectCommands");
    g_raytracerReady = g_programs.generateDrawCommands != nullptr;
    return g_raytracerReady;
}

// ---- Parameter columns ----

namespace {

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

TransformGeometryParams transformParamsVertexColumn(const RaytraceSharedState& shared, bool normals)
{
    TransformGeometryParams p = fixedWords();
    p.surfaceCount = shared.surfaceCount;
    p.hasNormals = normals ? 1 : 0;
    return p;
}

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
    // The storage is made by the first surface that needs it.
    if (geometry && !raytraceSharedEnsureStorage(shared)) {
        shared.verticesReserved = raytraceVertexCapacity(shared.sizes) + 1;
        return;
    }
    // One object's vertices that do not fit are not transformed; its
    // surfaces are then refused too (their indices would name them).
    const uint64_t vertices = geometry ? uint64_t(geometry->vertexCount) * instanceBound(instances) : 0;
    const uint64_t vertexCapacity = raytraceVertexCapacity(shared.sizes);
    if (!geometry || !poolHasRoom(shared) || shared.verticesReserved + vertices > vertexCapacity) {
        if (geometry)
            warnFull(shared, shared.verticesReserved + vertices > vertexCapacity ? "vertices" : "commands");
        shared.verticesReserved = vertexCapacity + 1;  // closes the frame for further objects
        shared.surfacesSinceVertices = 0;
        return;
    }
    shared.verticesReserved += vertices;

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
    const GFXAPI::BufferRange command = GFXAPI::gpuPoolAlloc(GFXAPI::indirectCommandPool, kTransformPoolBytes);
    if (command.buffer) {
        indirectBuildDrawArrays({GFXAPI::BUFFER_BINDING_RANGE, command.buffer, 16, command.offset},
                                instanceParamsOf(instances), geomInfoBuffer(geometry));
    }

    GFXAPI::RenderState state;
    state.cullMode = GFXAPI::CULL_NONE;
    state.depthTest = 0;
    state.depthWrite = 0;
    GFXAPI::DrawScope scope;
    if (command.buffer &&
        GFXAPI::drawScopeBeginProgram(scope, program, shared.partitionFramebuffer, state, kNoTime)) {
        const TransformGeometryParams params = transformParamsVertexColumn(shared, hasNormals(*geometry));
        GFXAPI::bindUniformBlocks(scope.program, bindings);
        BufferBindings local = bufferBindingsStandard();
        bufferBindingsAddInstances(local, instances);
        local["TransformedDataLocationBuffer"] = whole(shared.surfaceLocations);
        local["TransformedDataGeometryBuffer"] = whole(shared.transformedVertices);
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
    shared.surfacesSinceVertices = 0;
}

uint32_t transformGeometryIndices(Object& object, uint32_t slot, RaytraceSharedState& shared, int32_t materialIndex,
                                  InstanceBuffers* instances, bool voxelize, bool raytrace)
{
    Geometry* geometry = object.geometry;
    if (!geometry || slot >= geometry->slots.size())
        return UINT32_MAX;
    const GeometrySlot& geometrySlot = *geometry->slots[slot];
    const uint64_t indices = uint64_t(geometrySlot.triangleCount) * 3 * instanceBound(instances);
    const char* full = nullptr;
    if (!raytraceSharedStorageMade(shared))
        return UINT32_MAX;
    if (shared.verticesReserved > raytraceVertexCapacity(shared.sizes))
        full = "vertices";
    else if (shared.surfaceCount >= raytraceSurfaceCapacity(shared.sizes))
        full = "surfaces";
    else if (shared.indicesReserved + indices > raytraceIndexCapacity(shared.sizes))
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
    const GFXAPI::BufferRange command = GFXAPI::gpuPoolAlloc(GFXAPI::indirectCommandPool, kTransformPoolBytes);
    const GFXAPI::BufferBinding instanceParams = instanceParamsOf(instances);
    GFXAPI::Buffer* info = geomInfoBuffer(geometry);
    if (command.buffer)
        indirectBuildDispatch({GFXAPI::BUFFER_BINDING_RANGE, command.buffer, 12, command.offset}, instanceParams, info,
                              4 + slot);

    const TransformGeometryParams params =
        transformParamsSubmitColumn(shared, slot, materialIndex, hasNormals(*geometry), voxelize, raytrace);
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
    const uint32_t surface = shared.surfaceCount;
    ++shared.surfaceCount;
    ++shared.surfacesSinceVertices;
    return surface;
}

void transformGenerateDrawCommands(RaytraceSharedState& shared, const GFXAPI::BufferRange& destination,
                                   bool raytrace, bool voxelize)
{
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
    if (!usable(g_programs.finalise))
        return;
    const TransformGeometryParams params = transformParamsFinaliseColumn(shared);
    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddTransformed(bindings, shared);
    bufferBindingsAddInline(bindings, "TransformGeometryParamsBuffer", &params, sizeof params);
    runOneGroup(g_programs.finalise, bindings);
}
