// What the importer process hands back, read as the program reads it: the
// wire form, the checks, the geometry built from what passed. Any bytes give
// a refusal or an object whose triangles index its own vertices. Fast where
// model_fuzz pays a round trip to the importer per input, and a new importer
// after each failure.

#include "engine/event_log.h"
#include "fuzz_model_check.h"
#include "fuzz_support.h"
#include "scene/imported_model.h"
#include "scene/model_import.h"
#include "scene/model_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    ImportedModel model;
    std::string why;
    if (!modelWireDecode(fuzzText(data, size), model, why))
        return 0;
    Object* object = entBuildImportedModel("model.obj", model);
    // Failures are lines of the event log: it would grow for the whole run.
    EventLog::Clear();
    fuzzCheckModelObject(object);
    return 0;
}
