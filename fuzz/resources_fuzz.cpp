// "resources.json": the project's file-backed resources and the gradients of
// the global project, read and written again. Without the scene layer models
// and scenes are recorded only; the folder holds no picture, so no texture is
// ever made (and no GL is needed).

#include "fuzz_components.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    freshFuzzProject();
    fuzzWriteProjectFile("resources.json", fuzzText(data, size));
    ResourceManagerStorage::LoadJson("projects/fuzz/resources.json");
    ResourceManagerStorage::LoadGradientsJson("projects/fuzz/resources.json");
    ResourceManagerStorage::SaveJson(fuzzFolder() + "projects/fuzz/saved.json");
    ResourceManagerStorage::SaveGradientsJson(fuzzFolder() + "projects/fuzz/gradients.json");
    freshFuzzProject();
    return 0;
}
