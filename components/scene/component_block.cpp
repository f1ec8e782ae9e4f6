#include "components/scene/component_block.h"

#include "engine/api/buffer.h"
#include "engine/api/gl_debug.h"

#include <glbinding/gl/gl.h>

using namespace gl;

void componentBlockUpload(GFXAPI::Buffer* block, std::string_view name, size_t offset, size_t size)
{
    if (!block || !block->cpu || offset + size > block->size)
        return;
    if (!block->glName) {
        GFXAPI::bufUpload(block);
        if (block->glName)
            GFXAPI::glLabelObject(GL_BUFFER, block->glName, name);
        return;
    }
    glNamedBufferSubData(block->glName, GLintptr(offset), GLsizeiptr(size), block->cpu + offset);
}
