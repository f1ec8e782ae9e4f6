#pragma once
// An object: an entity that draws a geometry. Its bounds are the geometry's
// local bounding box.

#include "scene/entity.h"

struct Geometry;
struct GltfScene;

struct Object : Entity {
    Object() : Entity(EntityKind::Object) {}

    Geometry* geometry = nullptr;    // not owned
    GltfScene* gltfScene = nullptr;  // the glTF scene it was imported from, if any
};
