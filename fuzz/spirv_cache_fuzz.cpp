// SPIR-V cache records: what a record holds reaches the cross-compiler only
// when the record decodes and the validator accepts its module; then it goes
// the way a cached module goes (GLSL of the used interface, reflection).

#include "engine/spirv_cache.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    SpirvResult record;
    if (!spirvCacheDecode(fuzzText(data, size), record) || record.status != SpirvSuccess)
        return 0;
    std::string error;
    if (!spirvValidateModule(record.words, &error))
        return 0;
    (void)spirvRegenerateGlsl(record.words, error);
    SpirvReflection reflection;
    reflection.words = record.words;
    (void)spirvReflectModule(reflection, error);
    return 0;
}
