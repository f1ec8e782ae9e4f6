// Model files through the program's model import: the model library in the
// importer process, glTF through our own reader. Whatever the input does to
// the importer (it crashes on some), the result is null or an object whose
// triangles index its own vertices, and this process goes on.

#include "engine/event_log.h"
#include "fuzz_model_check.h"
#include "fuzz_support.h"
#include "scene/model_import.h"
#include "scene/model_importer.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFolder();
    // Within the fuzzer's time for one input, and short of the machine's memory.
    ModelImporterSettings& settings = modelImporterSettings();
    settings.timeoutMs = 5000;
    settings.memoryMb = 1024;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // glTF goes to our reader by its name: the seeds' glTF keeps that road.
    const bool gltf = size >= 4 && (std::memcmp(data, "glTF", 4) == 0 || data[0] == '{');
    const std::string name = gltf ? "model.gltf" : "model.obj";
    fuzzWrite(name, fuzzText(data, size));
    Object* object = entLoadLWO(name.c_str());
    // Failures are lines of the event log: it would grow for the whole run.
    EventLog::Clear();
    fuzzCheckModelObject(object);
    return 0;
}
