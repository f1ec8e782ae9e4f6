/*
 * Rebuilds a program from its stages' origin files and its define set when a watched file changes,
 * and moves the new stages and GL program into the same ShaderProgram object. Watches are keyed by
 * the program pointer together with shaderReloadCallback, so unregistering uses that same pair. On
 * success uniform values are carried across by name, old declarations are retired rather than
 * freed and the program is reflected again; on failure only the include lists it watches change.
 */
#include "engine/shader_reload.h"

#include "engine/event_log.h"
#include "engine/log.h"
#include "engine/shader_reflect.h"
#include "engine/watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Fragment, vertex, compute, geometry, tessellation control, tessellation evaluation.
std::array<ShaderObjectRef*, 6> stagesInReloadOrder(ShaderProgram* program)
{
    // Both programs use this one order, so index i names the same stage in each.
    return {&program->fragment, &program->vertex,      &program->compute,
            &program->geometry, &program->tessControl, &program->tessEvaluation};
}

std::string originOf(const ShaderObjectRef& stage)
{
    return stage ? stage->origin : std::string();
}

// Includes first, then the origin, for each present stage.
void unregisterStageFiles(ShaderProgram* program)
{
    for (ShaderObjectRef* stage : stagesInReloadOrder(program)) {
        if (!*stage)
            continue;
        for (const std::string& include : (*stage)->includes)
            resUnregister(include, program, shaderReloadCallback);
        resUnregister((*stage)->origin, program, shaderReloadCallback);
    }
}

// Only the bytes both values hold: an array that changed size neither reads
// nor writes past either value.
void carryUniformValues(const ShaderProgram* from, ShaderProgram* to)
{
    // A name or type class that does not match keeps the rebuilt program's value. Worked: an array
    // of 4 vec4 carried into one of 2 copies the first 32 bytes.
    for (const auto& [name, declaration] : to->uniforms) {
        auto it = from->uniforms.find(name);
        if (it == from->uniforms.end() || it->second->typeClass != declaration->typeClass)
            continue;
        const std::vector<uint8_t>& old = it->second->values;
        size_t common = std::min(old.size(), declaration->values.size());
        if (common > 0)
            std::memcpy(declaration->values.data(), old.data(), common);
    }
}

}  // namespace

void shaderReloadCallback(ResourceWatch*, void* program)
{
    shaderReloadProgram(static_cast<ShaderProgram*>(program));
}

bool shaderReloadProgram(ShaderProgram* program)
{
    if (!program)
        return false;
    ShaderProgram* rebuilt = nullptr;
    // A graphics program needs both vertex and fragment, otherwise a compute stage; a program with
    // neither is not rebuilt and reports its current state.
    if (program->vertex && program->fragment) {
        rebuilt = shaderBuildProgramFromFiles(originOf(program->vertex), originOf(program->fragment),
                                              originOf(program->tessControl), originOf(program->tessEvaluation),
                                              originOf(program->geometry), program->defines);
    } else if (program->compute) {
        rebuilt = shaderBuildProgramComputeFromFile(program->compute->origin, program->defines);
    } else {
        return program->error == 0;
    }

    // The program keeps its GL program, stages and uniforms untouched.
    if (rebuilt->error != 0) {
        LOG_INFO("Replacing resource for shader id %d with %d. Keeping old shader running", program->glProgram,
                 rebuilt->glProgram);
        auto rebuiltStages = stagesInReloadOrder(rebuilt);
        auto stages = stagesInReloadOrder(program);
        unregisterStageFiles(program);
        // The program now watches what the failed attempt pasted.
        for (size_t i = 0; i < stages.size(); ++i) {
            if (*stages[i] && *rebuiltStages[i])
                (*stages[i])->includes = (*rebuiltStages[i])->includes;
        }
        // Cleared so the next upload runs the GL error check again.
        program->firstUpload = 0;
        resRekey(rebuilt, program, shaderReloadCallback);
        // Nothing refers to the attempt any more; its GL objects stay.
        delete rebuilt;
        return program->error == 0;
    }

    LOG_INFO("Replacing shader id %d with %d", program->glProgram, rebuilt->glProgram);
    unregisterStageFiles(program);
    // Runs while the program's table still names the old declarations, which the reflection below
    // replaces.
    carryUniformValues(program, rebuilt);

    // Declarations of the old stages stay alive for the program's callers
    // that kept one; the old GL program stays too (clones may use it).
    for (const ShaderObjectRef* stage : {&program->fragment, &program->vertex, &program->compute, &program->geometry,
                                         &program->tessControl, &program->tessEvaluation}) {
        if (*stage) {
            for (const auto& declaration : (*stage)->uniforms)
                program->retiredUniforms.push_back(declaration);
        }
    }
    // The program's own declarations are retired by the reflection below.
    const int32_t previousGLProgram = program->glProgram;
    program->vertex = std::move(rebuilt->vertex);
    program->fragment = std::move(rebuilt->fragment);
    program->compute = std::move(rebuilt->compute);
    program->geometry = std::move(rebuilt->geometry);
    program->tessEvaluation = std::move(rebuilt->tessEvaluation);
    program->tessControl = std::move(rebuilt->tessControl);
    program->glProgram = rebuilt->glProgram;
    program->error = rebuilt->error;
    program->firstUpload = rebuilt->firstUpload;
    program->spirv = rebuilt->spirv;
    resRekey(rebuilt, program, shaderReloadCallback);
    // Uploads go to the program bound in GL, which is still the old one.
    if (currentShaderProgram == program && previousGLProgram != program->glProgram)
        currentShaderProgram = nullptr;
    // Rebuilds the tables from the moved-in stages and retires the program's own placeholders.
    shaderReflectProgram(program);
    // rebuilt holds only emptied stage references by now.
    delete rebuilt;

    std::string message;
    if (program->fragment)
        message = fmt::format("Shader reloaded successfully: {0} {1}\n", originOf(program->vertex),
                              originOf(program->fragment));
    else if (program->compute)
        message = fmt::format("Shader reloaded successfully: {0}\n", originOf(program->compute));
    else
        message = "Shader reloaded successfully\n";
    EventLog::AddLog("%s", message.c_str());
    return program->error == 0;
}

void shaderRegisterProgramFiles(ShaderProgram* program)
{
    if (!program)
        return;
    // Each file, include or origin, goes through unregister then register under the same key and
    // callback.
    for (ShaderObjectRef* stage : stagesInReloadOrder(program)) {
        if (!*stage)
            continue;
        for (const std::string& include : (*stage)->includes) {
            resUnregister(include, program, shaderReloadCallback);
            resRegister(include, program, shaderReloadCallback);
        }
        resUnregister((*stage)->origin, program, shaderReloadCallback);
        resRegister((*stage)->origin, program, shaderReloadCallback);
    }
}
