// Model files, glTF among them, through the program's model import: the
// model library in the importer process, which reads the files a model names
// from the model's folder only. Whatever the input does to the importer (it
// crashes on some), the result is null or an object whose triangles index its
// own vertices, and this process goes on.

#include "engine/event_log.h"
#include "fuzz_model_check.h"
#include "fuzz_support.h"
#include "scene/model_import.h"
#include "scene/model_importer.h"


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
    // The model library tells formats by their content, not by the name.
    fuzzWrite("models/model", fuzzText(data, size));
    Object* object = entLoadLWO("models/model");
    // Failures are lines of the event log: it would grow for the whole run.
    EventLog::Clear();
    fuzzCheckModelObject(object);
    return 0;
}
