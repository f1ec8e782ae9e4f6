#include "components/scene/component_block.h"

#include "engine/api/buffer.h"

#include <glbinding/gl/gl.h>

using namespace gl;

// Copies a byte range of the CPU copy into the GL store, and skips a missing block, a missing
// store or a range past the end.
void componentBlockUpload(GFXAPI::Buffer* block, size_t offset, size_t size)
{
    if (!block || !block->cpu || !block->glName || offset + size > block->size)
        return;
    glNamedBufferSubData(block->glName, GLintptr(offset), GLsizeiptr(size), block->cpu + offset);
}
