// "resources.json": the project's file-backed resources and the gradients of
// the global project, read and written again; what was written reads back as
// the same text. Without the scene layer models and scenes are recorded only;
// the folder holds no picture, so no texture is ever made (and no GL is needed).

#include "fuzz_components.h"
#include "fuzz_support.h"
#include "graph/held_files.h"

#include <string>

namespace {

std::string readProjectFile(const std::string& name)
{
    const DataBuffer buffer = dataLoadFile("projects/fuzz/" + name);
    return buffer ? std::string(buffer.view()) : std::string();
}

// The text a writer made, read by its reader into a new project and written again.
void expectSameAfterReadingBack(const std::string& written, bool (*load)(const std::string&),
                                bool (*save)(const std::string&))
{
    freshFuzzProject();
    fuzzWriteProjectFile("resources.json", written);
    load("projects/fuzz/resources.json");
    save(fuzzFolder() + "projects/fuzz/again.json");
    if (readProjectFile("again.json") != written)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    heldFilesClear();
    freshFuzzProject();
    fuzzWriteProjectFile("resources.json", fuzzText(data, size));
    ResourceManagerStorage::LoadJson("projects/fuzz/resources.json");
    ResourceManagerStorage::LoadGradientsJson("projects/fuzz/resources.json");
    ResourceManagerStorage::SaveJson(fuzzFolder() + "projects/fuzz/saved.json");
    ResourceManagerStorage::SaveGradientsJson(fuzzFolder() + "projects/fuzz/gradients.json");
    const std::string saved = readProjectFile("saved.json");
    const std::string gradients = readProjectFile("gradients.json");
    if (saved.empty() || gradients.empty())
        std::abort();

    heldFilesClear();
    expectSameAfterReadingBack(saved, ResourceManagerStorage::LoadJson, ResourceManagerStorage::SaveJson);
    expectSameAfterReadingBack(gradients, ResourceManagerStorage::LoadGradientsJson,
                               ResourceManagerStorage::SaveGradientsJson);
    freshFuzzProject();
    return 0;
}
