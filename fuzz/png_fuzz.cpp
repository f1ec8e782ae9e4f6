// PNG files: the decoder refuses what it cannot read whole, with a reason,
// and never reads or writes outside its buffers.

#include "engine/api/image.h"
#include "engine/api/image_file.h"
#include "fuzz_support.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    std::string why;
    GFXAPI::Image* image = GFXAPI::imgLoadPNGMemory(data, size, &why);
    if (!image && why.empty())
        std::abort();
    GFXAPI::imgDestroy(image);
    return 0;
}
