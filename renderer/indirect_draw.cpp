/*
 * Turns counts that exist only in GPU buffers into indirect draw and dispatch commands by running
 * one of three compute entry points of a single shader source. indirectBuildersInit builds the
 * three programs once. Each builder then fills a parameter block and binds it together with the
 * destination range, the source buffer and the instance block, and run dispatches one group
 * followed by a full barrier. A draw-elements request whose command index and source word follow
 * the slot pattern reuses a shared, pre-uploaded block instead of inline data.
 */
#include "renderer/indirect_draw.h"

#include "engine/api/buffer.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "scene/global_resources.h"

#include <glbinding/gl/gl.h>

#include <cstring>

using namespace gl;

namespace {

constexpr const char* kBuilderSource = "shaders/materials/commons_indirect.glsl";

IndirectBuilderPrograms g_programs;
bool g_initialised = false;
// The builders run outside any frame's time.
const Timestep kNoTime{};

// The blocks renderers ask for (command i from the triangle count of slot
// i, word 4 + i of a geometry's information block) live in one buffer made
// once, so that a frame of many draws does not fill the constant pool with them.
constexpr uint32_t kSlotBlockStride = GFXAPI::kGpuPoolAlignment;
// Covers command indices 0 to 63; higher indices fall back to inline parameters in
// indirectBuildDrawElements.
constexpr uint32_t kSlotBlockCount = 64;

GFXAPI::BufferBinding slotParamsBinding(uint32_t commandIndex)
{
    // Built and uploaded on the first call and kept for the process. Block i sits at i *
    // kSlotBlockStride, so a binding only has to choose an offset.
    static GFXAPI::Buffer* blocks = [] {
        GFXAPI::Buffer* buffer =
            GFXAPI::bufCreate("BuildDrawIndirectFromBufferParams", kSlotBlockStride * kSlotBlockCount);
        for (uint32_t i = 0; i < kSlotBlockCount; ++i) {
            // Command i, source word 4 + i, three indices per counted triangle, one instance per
            // instance of the instance block.
            const BuildDrawIndirectParams params{i, 4 + i, 3, 1};
            std::memcpy(buffer->cpu + size_t(i) * kSlotBlockStride, &params, sizeof params);
        }
        GFXAPI::bufUpload(buffer);
        return buffer;
    }();
    // The range is one parameter struct long; for command 5 it starts at 5 * kSlotBlockStride.
    return {GFXAPI::BUFFER_BINDING_RANGE, blocks, sizeof(BuildDrawIndirectParams), commandIndex * kSlotBlockStride};
}

// Each builder is the same file compiled with a different entry define mapped to main.
ShaderProgram* buildProgram(const char* entryDefine)
{
    return shaderBuildProgramComputeFromFile(kBuilderSource, ShaderDefines{{entryDefine, "main"}});
}

// Writes nothing while the program is missing or its last build failed.
void run(ShaderProgram* program, const BufferBindings& bindings)
{
    if (!program || program->error != 0)
        return;
    glUseProgram(GLuint(program->glProgram));
    // The GL program and currentShaderProgram are switched together before the global resources
    // are bound.
    currentShaderProgram = program;
    shaderBindGlobalResources(program, kNoTime);
    GFXAPI::bindUniformBlocks(program, bindings);
    glDispatchCompute(1, 1, 1);
    // The barrier lets the following indirect call read the record this dispatch wrote.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

}  // namespace

const IndirectBuilderPrograms& indirectBuilderPrograms()
{
    return g_programs;
}

void indirectBuildersInit()
{
    if (g_initialised)
        return;
    // Set before building, so later calls do not retry a build that failed.
    g_initialised = true;
    g_programs.drawElements = buildProgram("MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER");
    g_programs.drawArrays = buildProgram("MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER");
    g_programs.dispatch = buildProgram("MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER");
}

void indirectBuildDrawElements(const GFXAPI::BufferBinding& destination, uint32_t commandIndex,
                               const GFXAPI::BufferBinding& instanceParams, const GFXAPI::Buffer* source,
                               uint32_t sourceWord)
{
    // Stays on the stack until run has bound it, which the inline binding below depends on.
    const BuildDrawIndirectParams params{commandIndex, sourceWord, 3, 1};
    BufferBindings bindings;
    // Only the exact slot pattern uses the shared block: command 2 from word 6 uses slot 2, while
    // command 2 from word 9, or command 70 from any word, gets inline parameters.
    if (commandIndex < kSlotBlockCount && sourceWord == 4 + commandIndex)
        bindings["BuildDrawIndirectFromBufferParamsBuffer"] = slotParamsBinding(commandIndex);
    else
        bindings["BuildDrawIndirectFromBufferParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params, sizeof params,
                                                               0};
    bindings["DrawElementsIndirectParamsBuffer"] = destination;
    bindings["DrawIndirectSourceBuffer"] = GFXAPI::bindingFromBuffer(source);
    bindings["DrawIndirectInstanceParamsBuffer"] = instanceParams;
    run(g_programs.drawElements, bindings);
}

void indirectBuildDrawArrays(const GFXAPI::BufferBinding& destination, const GFXAPI::BufferBinding& instanceParams,
                             const GFXAPI::Buffer* source)
{
    // Command 0 from word 0, one vertex per counted item, one instance per instance.
    const BuildDrawIndirectParams params{0, 0, 1, 1};
    BufferBindings bindings;
    bindings["BuildDrawIndirectFromBufferParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params, sizeof params, 0};
    bindings["DrawArraysIndirectParamsBuffer"] = destination;
    bindings["DrawIndirectSourceBuffer"] = GFXAPI::bindingFromBuffer(source);
    bindings["DrawIndirectInstanceParamsBuffer"] = instanceParams;
    run(g_programs.drawArrays, bindings);
}

void indirectBuildDispatch(const GFXAPI::BufferBinding& destination, const GFXAPI::BufferBinding& instanceParams,
                           const GFXAPI::Buffer* source, uint32_t sourceWord)
{
    // Command 0, one thread per counted item, 64 threads per group; the reserved words go up
    // zeroed.
    const BuildDispatchIndirectParams params{0, sourceWord, 1, 64, {}};
    BufferBindings bindings;
    bindings["BuildDispatchIndirectFromBufferParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params, sizeof params,
                                                             0};
    bindings["DispatchIndirectParamsBuffer"] = destination;
    bindings["DispatchIndirectSourceBuffer"] = GFXAPI::bindingFromBuffer(source);
    bindings["DispatchIndirectInstanceParamsBuffer"] = instanceParams;
    run(g_programs.dispatch, bindings);
}
