#pragma once
// A node's parameter block: made by the node's factory (a GL store and a
// CPU copy, both zero-filled), rewritten on the CPU and sent each frame.

#include <cstddef>

namespace GFXAPI {
struct Buffer;
}

// Sends bytes [offset, offset + size) of the CPU copy; nothing for a range
// past the block's size or a block without a GL store.
void componentBlockUpload(GFXAPI::Buffer* block, size_t offset, size_t size);
