// Model files through the assimp import: whatever the format, the result is
// an object whose triangles index its own vertices, or null.

#include "fuzz_support.h"
#include "scene/geometry.h"
#include "scene/model_import.h"
#include "scene/object.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    {
        std::ofstream file(fuzzFolder() + "model.obj", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    std::unique_ptr<Object> object(entLoadLWO("model.obj"));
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
