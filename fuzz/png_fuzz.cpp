// PNG files: the decoder refuses what it cannot read whole, and never reads or
// writes outside its buffers.

#include "engine/api/image.h"
#include "engine/api/image_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    GFXAPI::imgDestroy(GFXAPI::imgLoadPNGMemory(data, size));
    return 0;
}
