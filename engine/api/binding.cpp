/*
 * Binds a shader program's inputs to data looked up by name in the caller's maps: referenced
 * uniform and storage blocks to buffer ranges, and sampler and image uniforms to texture units. A
 * CPU-data block binding is first copied into this frame's constant pool through constBufferAlloc,
 * and a range binding uses its Buffer and offset as given. A texture uniform's unit is read from
 * the first four bytes of its stored value and written back for programs that are not SPIR-V. Both
 * entry points keep binding after a miss and report through their result whether every input was
 * found.
 */
#include "engine/api/binding.h"

#include "engine/api/gl_debug.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/shader_reflect.h"

#include <glbinding/gl/gl.h>

#include <cstdio>
#include <cstring>

using namespace gl;

namespace GFXAPI {

namespace {

// The braced values follow TextureBinding's field order: imageType, sampled, level, glName,
// samplerKind, layered.
TextureBinding makeBinding(const Texture* texture, int32_t sampled, int32_t level, int32_t samplerKind)
{
    // A null texture gives the empty binding, whose imageType is -1 and glName 0.
    if (!texture)
        return TextureBinding::initEmpty();
    return {txtGetImageType(texture), sampled, level, texture->glName, samplerKind,
            texture->type == TEXTURE_3D ? 1 : 0};
}

bool bindBlocks(const tsl::robin_map<std::string, std::shared_ptr<ShaderBlockBinding>>& blocks, GLenum target,
                const BufferBindings& bindings)
{
    bool complete = true;
    for (const auto& [name, block] : blocks) {
        // A null or unreferenced block is skipped and does not make the result incomplete.
        if (!block || !block->referenced)
            continue;
        auto it = bindings.find(name);
        // A missing name clears the result, but the loop goes on so the other blocks are still
        // bound.
        if (it == bindings.end()) {
            complete = false;
            continue;
        }
        const BufferBinding& binding = it->second;
        GLuint buffer = 0;
        uint32_t offset = 0;
        if (binding.kind == BUFFER_BINDING_CPU_DATA) {
            // A range that does not fit this frame's constant buffer is refused
            // (and logged) by the pool; the block stays unbound.
            BufferRange range = constBufferAlloc(binding.pointer, binding.size);
            if (!range.buffer) {
                complete = false;
                continue;
            }
            buffer = range.buffer->glName;
            offset = range.offset;
        } else {
            const Buffer* source = static_cast<const Buffer*>(binding.pointer);
            if (!source) {
                complete = false;
                continue;
            }
            buffer = source->glName;
            offset = binding.offset;
        }
        // The block's binding index receives `binding.size` bytes; for CPU data that is also the
        // size reserved in the pool.
        glBindBufferRange(target, block->binding, buffer, GLintptr(offset), GLsizeiptr(binding.size));
    }
    return complete;
}

int32_t uniformUnit(const UniformDeclInfo& declaration)
{
    int32_t unit = 0;
    // A stored value shorter than four bytes leaves the unit at 0; memcpy reads the bytes without
    // any alignment requirement.
    if (declaration.values.size() >= sizeof unit)
        std::memcpy(&unit, declaration.values.data(), sizeof unit);
    return unit;
}

// SPIR-V records carry their binding as the value and location 1, which is no
// uniform location of the module.
void writeUnit(ShaderProgram* program, UniformDeclInfo* declaration, int32_t unit)
{
    if (program->spirv)
        return;
    shaderWriteUniformValue(declaration, &unit, sizeof unit);
    // Only the current program has the new value pushed to GL at once; any other program only gets
    // the stored value changed.
    if (program == currentShaderProgram)
        shaderUpdateGLUniformValueArray(program, declaration, 0);
}

bool isImageClass(int32_t typeClass)
{
    return typeClass == UniformImage2D || typeClass == UniformImage3D;
}

bool isSamplerClass(int32_t typeClass)
{
    return typeClass == UniformSampler2D || typeClass == UniformSamplerCube || typeClass == UniformSampler3D ||
           typeClass == UniformSampler2DArray;
}

}  // namespace

// layered is not listed and keeps its default of 0.
TextureBinding TextureBinding::initEmpty()
{
    return {-1, 0, 0, 0, 0};
}

TextureBinding TextureBinding::initSampled(const Texture* texture, int32_t samplerKind)
{
    return makeBinding(texture, 1, 0, samplerKind);
}

TextureBinding TextureBinding::initSampledAllLevels(const Texture* texture, int32_t samplerKind)
{
    // Level -1 marks the binding as covering all levels.
    return makeBinding(texture, 1, -1, samplerKind);
}

TextureBinding TextureBinding::initLevel(const Texture* texture, int32_t level)
{
    return makeBinding(texture, 0, level, 0);
}

BufferBinding bindingFromBuffer(const Buffer* buffer)
{
    // The size keeps only the low 32 bits of the Buffer's size; a null buffer gives size 0.
    return {BUFFER_BINDING_RANGE, buffer, buffer ? uint32_t(buffer->size) : 0u, 0};
}

bool bindUniformBlocks(ShaderProgram* program, const BufferBindings& bindings)
{
    if (!program)
        return false;
    // Both results are computed before they are combined, so a storage-block miss does not keep
    // the uniform blocks from being bound.
    bool storage = bindBlocks(program->storageBlocks, GL_SHADER_STORAGE_BUFFER, bindings);
    bool uniform = bindBlocks(program->uniformBlocks, GL_UNIFORM_BUFFER, bindings);
    return storage && uniform;
}

bool bindTextures(ShaderProgram* program, const TextureBindings& bindings)
{
    if (!program)
        return false;
    bool complete = true;
    for (const auto& [name, declaration] : program->uniforms) {
        // A location of -1 marks a declaration with no uniform location, which is skipped.
        if (!declaration || declaration->location == -1)
            continue;
        int32_t typeClass = declaration->typeClass;
        bool image = isImageClass(typeClass);
        // Uniforms that are neither samplers nor images are ignored and do not affect the result.
        if (!image && !isSamplerClass(typeClass))
            continue;
        auto it = bindings.find(name);
        if (it == bindings.end()) {
            complete = false;
            continue;
        }
        const TextureBinding& binding = it->second;
        int32_t unit = uniformUnit(*declaration);
        writeUnit(program, declaration, unit);
        if (image) {
            // writeOnly is checked first, so a declaration with both flags set binds as
            // write-only.
            GLenum access = declaration->writeOnly ? GL_WRITE_ONLY : declaration->readOnly ? GL_READ_ONLY
                                                                                           : GL_READ_WRITE;
            // Pending errors are cleared first so that REPORT_GL_ERRORS sees only the errors from
            // glBindImageTexture.
            glDrainErrors();
            // The layer argument is 0, and the format comes from the binding's image type, which
            // is -1 for an empty binding.
            glBindImageTexture(GLuint(unit), binding.glName, binding.level, binding.layered ? GL_TRUE : GL_FALSE, 0,
                               access,
                               txtGetInternalFormat(ImageType(binding.imageType)));
            if (REPORT_GL_ERRORS("bind image")) {
                std::printf("incorect slot??:%d\n", unit);
                std::fflush(stdout);
            }
        } else {
            glBindTextureUnit(GLuint(unit), binding.glName);
            glBindSampler(GLuint(unit), samplerGet(binding.samplerKind));
        }
    }
    return complete;
}

}  // namespace GFXAPI
