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

// A block has its labelled, zero-filled store from the start; an upload sends
// only its range, and a range past the block nothing.
TEST_F(ComponentBlockGLTest, UploadsSendTheirRangeOfTheCopy)
{
    GFXAPI::Buffer* block = GFXAPI::bufCreate("someclassfx/Node 1", 16);
    ASSERT_NE(block->glName, 0u);
    EXPECT_EQ(bufferLabel(block), "someclassfx/Node 1");
    for (uint8_t i = 0; i < 16; ++i)
        block->cpu[i] = uint8_t(i + 1);
    EXPECT_EQ(storeBytes(block), std::vector<uint8_t>(16, 0));
    componentBlockUpload(block, 4, 4);
    componentBlockUpload(block, 12, 8);
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(storeBytes(block), expected);
    componentBlockUpload(block, 0, 16);
    EXPECT_EQ(storeBytes(block), std::vector<uint8_t>(block->cpu, block->cpu + 16));
    GFXAPI::bufDestroy(block);
}
