// Radiance RGBE pictures (environment maps).

#include "engine/api/image_file.h"
#include "fuzz_support.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    GFXAPI::HdrImage image;
    if (GFXAPI::hdrDecodeRGBE(data, size, &image))
        std::free(image.pixels);
    return 0;
}
