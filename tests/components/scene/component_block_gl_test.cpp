#include "components/scene/component_block.h"

#include "buffer_label.h"
#include "support/gl_fixture.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <vector>

using namespace gl;

namespace {

std::vector<uint8_t> storeBytes(const GFXAPI::Buffer* buffer)
{
    std::vector<uint8_t> bytes(buffer->size);
    glGetNamedBufferSubData(buffer->glName, 0, GLsizeiptr(bytes.size()), bytes.data());
    return bytes;
}

}  // namespace

using ComponentBlockGLTest = GLTest;

// The first upload makes the store, whole and labelled; later ones send only
// their range, and a range past the block sends nothing.
TEST_F(ComponentBlockGLTest, FirstUploadMakesTheLabelledStoreLaterOnesTheirRange)
{
    GFXAPI::Buffer* block = GFXAPI::bufCreateDeferred(16);
    for (uint8_t i = 0; i < 16; ++i)
        block->cpu[i] = uint8_t(i + 1);
    EXPECT_EQ(block->glName, 0u);
    componentBlockUpload(block, "someclassfx/Node 1", 4, 4);
    ASSERT_NE(block->glName, 0u);
    EXPECT_EQ(bufferLabel(block), "someclassfx/Node 1");
    EXPECT_EQ(storeBytes(block), std::vector<uint8_t>(block->cpu, block->cpu + 16));

    std::memset(block->cpu, 0xAA, 16);
    componentBlockUpload(block, "someclassfx/Node 1", 4, 8);
    componentBlockUpload(block, "someclassfx/Node 1", 12, 8);
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 13, 14, 15, 16};
    EXPECT_EQ(storeBytes(block), expected);
    GFXAPI::bufDestroy(block);
}
