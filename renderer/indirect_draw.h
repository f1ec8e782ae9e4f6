#pragma once
// GPU-built indirect commands: a count that only GPU memory holds (a slot's
// triangle count in a geometry's information block, a number of transformed
// vertices) becomes a draw-elements, draw-arrays or dispatch command in a
// buffer range, so the following indirect draw or dispatch never waits for a
// read-back. Each builder is one single-group compute run followed by a
// barrier over all bits. Main thread only.

#include "engine/api/binding.h"

#include <cstdint>

struct ShaderProgram;

// "BuildDrawIndirectFromBufferParamsBuffer": command index, source word,
// elements per counted item, instances per instance of the instance block.
struct BuildDrawIndirectParams {
    uint32_t commandIndex = 0;
    uint32_t sourceWord = 0;
    uint32_t countMultiplier = 1;
    uint32_t instanceMultiplier = 1;
};
static_assert(sizeof(BuildDrawIndirectParams) == 16);

// "BuildDispatchIndirectFromBufferParamsBuffer": the command index (always
// 0), the source word, threads per counted item, threads per work group.
struct BuildDispatchIndirectParams {
    uint32_t commandIndex = 0;
    uint32_t sourceWord = 0;
    uint32_t countMultiplier = 1;
    uint32_t groupSize = 64;
    uint32_t reserved[8] = {};
};
static_assert(sizeof(BuildDispatchIndirectParams) == 48);

// GL's indirect records.
struct DrawElementsIndirectCommand {
    uint32_t count;
    uint32_t instanceCount;
    uint32_t firstIndex;
    int32_t baseVertex;
    uint32_t baseInstance;
};
static_assert(sizeof(DrawElementsIndirectCommand) == 20);

struct DrawArraysIndirectCommand {
    uint32_t count;
    uint32_t instanceCount;
    uint32_t first;
    uint32_t baseInstance;
};
static_assert(sizeof(DrawArraysIndirectCommand) == 16);

struct DispatchIndirectCommand {
    uint32_t groups[3];
};
static_assert(sizeof(DispatchIndirectCommand) == 12);

// The three builder programs from "shaders/materials/commons_indirect.glsl";
// each stays null when the first build made nothing.
struct IndirectBuilderPrograms {
    ShaderProgram* drawElements = nullptr;
    ShaderProgram* drawArrays = nullptr;
    ShaderProgram* dispatch = nullptr;
};
const IndirectBuilderPrograms& indirectBuilderPrograms();

// Start-up, after the renderer's programs: builds the three programs once
// (watched for hot reload). Later calls do nothing, also after a failed build.
void indirectBuildersInit();

// Draw-elements command `commandIndex` of the destination range, for the
// triangles counted at word `sourceWord` of the source buffer (3 indices
// each) and the instance count of the instance block.
void indirectBuildDrawElements(const GFXAPI::BufferBinding& destination, uint32_t commandIndex,
                               const GFXAPI::BufferBinding& instanceParams, const GFXAPI::Buffer* source,
                               uint32_t sourceWord);
// One draw-arrays command at the start of the destination for the count at
// word 0 of the source.
void indirectBuildDrawArrays(const GFXAPI::BufferBinding& destination, const GFXAPI::BufferBinding& instanceParams,
                             const GFXAPI::Buffer* source);
// One dispatch command at the start of the destination: enough 64-thread
// groups for the count at the source word times the instance count, at most
// 65,535 in x and the rest spread over y (the dispatched program numbers its
// group y * gl_NumWorkGroups.x + x and leaves out threads past the count).
void indirectBuildDispatch(const GFXAPI::BufferBinding& destination, const GFXAPI::BufferBinding& instanceParams,
                           const GFXAPI::Buffer* source, uint32_t sourceWord);
