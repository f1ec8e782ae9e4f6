#pragma once
// A node's parameter block: a CPU copy made with the node, which can be made
// without a GL context (graph loading, tests); its GL store is made, zero-
// filled and labelled with the block's name by the first upload.

#include <cstddef>
#include <string_view>

namespace GFXAPI {
struct Buffer;
}

// Sends bytes [offset, offset + size) of the CPU copy, the first time the
// whole copy; nothing for a range past the block's size.
void componentBlockUpload(GFXAPI::Buffer* block, std::string_view name, size_t offset, size_t size);
