#pragma once
// Materials: a named material made from a root material. Only what the graph
// layer needs so far lives here: the record's leading fields, the root and
// family registry and the lookup by name; programs, the twelve built-in roots
// and "materials.json" come with the rest of the scene layer.

#include "graph/rebuild_request.h"

#include <cstdint>
#include <string>
#include <vector>

struct Material {
    int32_t kind = 0;
    // Countdown and override source of the pending program rebuild.
    RebuildRequest rebuild;
    std::string name;
    Material* root = nullptr;         // null for a root material
    std::vector<Material*> family;    // a root's materials, in creation order
};

namespace MaterialManager {

// Roots are unique by name: a second root of a taken name is not made (null).
Material* createRootMaterial(const std::string& name);
Material* createMaterial(Material* root, const std::string& name);
Material* findRootMaterial(const std::string& name);
// The root itself when its name is the material name, else the first of its
// family with that name; names compare exactly. Logs and answers null when
// nothing is found.
Material* findMaterial(const std::string& rootName, const std::string& materialName);

}  // namespace MaterialManager
