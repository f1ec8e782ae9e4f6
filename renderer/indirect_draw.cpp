#include "renderer/indirect_draw.h"

#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "scene/global_resources.h"

#include <glbinding/gl/gl.h>

using namespace gl;

namespace {

constexpr const char* kBuilderSource = "shaders/materials/commons_indirect.glsl";

IndirectBuilderPrograms g_programs;
bool g_initialised = false;
// The builders run outside any frame's time.
const Timestep kNoTime{};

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
    currentShaderProgram = program;
    shaderBindGlobalResources(program, kNoTime);
    GFXAPI::bindUniformBlocks(program, bindings);
    glDispatchCompute(1, 1, 1);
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
    g_initialised = true;
    g_programs.drawElements = buildProgram("MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER");
    g_programs.drawArrays = buildProgram("MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER");
    g_programs.dispatch = buildProgram("MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER");
}

void indirectBuildDrawElements(const GFXAPI::BufferBinding& destination, uint32_t commandIndex,
                               const GFXAPI::BufferBinding& instanceParams, const GFXAPI::Buffer* source,
                               uint32_t sourceWord)
{
    const BuildDrawIndirectParams params{commandIndex, sourceWord, 3, 1};
    BufferBindings bindings;
    bindings["BuildDrawIndirectFromBufferParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params, sizeof params, 0};
    bindings["DrawElementsIndirectParamsBuffer"] = destination;
    bindings["DrawIndirectSourceBuffer"] = GFXAPI::bindingFromBuffer(source);
    bindings["DrawIndirectInstanceParamsBuffer"] = instanceParams;
    run(g_programs.drawElements, bindings);
}

void indirectBuildDrawArrays(const GFXAPI::BufferBinding& destination, const GFXAPI::BufferBinding& instanceParams,
                             const GFXAPI::Buffer* source)
{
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
    const BuildDispatchIndirectParams params{0, sourceWord, 1, 64, {}};
    BufferBindings bindings;
    bindings["BuildDispatchIndirectFromBufferParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params, sizeof params,
                                                             0};
    bindings["DispatchIndirectParamsBuffer"] = destination;
    bindings["DispatchIndirectSourceBuffer"] = GFXAPI::bindingFromBuffer(source);
    bindings["DispatchIndirectInstanceParamsBuffer"] = instanceParams;
    run(g_programs.dispatch, bindings);
}
