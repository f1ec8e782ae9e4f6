// What the importer process hands back, read as the program reads it: the
// wire form, the checks, the geometry built from what passed. Any bytes give
// a refusal or an object whose triangles index its own vertices. Fast where
// model_fuzz pays a process per input.

#include "engine/event_log.h"
#include "fuzz_support.h"
#include "scene/geometry.h"
#include "scene/imported_model.h"
#include "scene/model_import.h"
#include "scene/model_wire.h"
#include "scene/object.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    ImportedModel model;
    std::string why;
    if (!modelWireDecode(fuzzText(data, size), model, why))
        return 0;
    std::unique_ptr<Object> object(entBuildImportedModel("model.obj", model));
    EventLog::Clear();
    if (!object)
        return 0;
    GeometryPtr geometry(object->geometry);
    for (const auto& slot : geometry->slots) {
        const uint32_t* triangles = geomSlotTriangles(slot.get());
        for (uint32_t i = 0; i < 3 * slot->triangleCount; ++i) {
            if (triangles[i] >= geometry->vertexCount)
                std::abort();
        }
    }
    return 0;
}
