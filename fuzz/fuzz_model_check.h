#pragma once
// What the model harnesses hold every imported object to: its triangles
// index its own vertices. The object and its geometry are freed.

#include "scene/geometry.h"
#include "scene/object.h"

#include <cstdlib>
#include <memory>

inline void fuzzCheckModelObject(Object* imported)
{
    std::unique_ptr<Object> object(imported);
    if (!object)
        return;
    GeometryPtr geometry(object->geometry);
    for (const auto& slot : geometry->slots) {
        const uint32_t* triangles = geomSlotTriangles(slot.get());
        for (uint32_t i = 0; i < 3 * slot->triangleCount; ++i) {
            if (triangles[i] >= geometry->vertexCount)
                std::abort();
        }
    }
}
