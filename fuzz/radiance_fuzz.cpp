// Radiance RGBE pictures (environment maps): refused with a reason, or read (black from a damaged row down).

#include "engine/api/image_file.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    GFXAPI::HdrImage image;
    std::string why;
    if (GFXAPI::hdrDecodeRGBE(data, size, &image, &why))
        std::free(image.pixels);
    else if (why.empty())
        std::abort();
    return 0;
}
