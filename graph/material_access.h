#pragma once
// What material parameters need of the material manager, which lives in the
// scene layer above this one: a material's name and the lookup of a material
// of a root's family by name. The scene layer installs its implementation;
// until then material names read as empty and lookups find nothing.

#include <string>

struct Material;

class MaterialAccess {
public:
    virtual ~MaterialAccess() = default;
    virtual const std::string& GetMaterialName(const Material* material) = 0;
    // MaterialManager::findMaterial: logs its own errors when nothing is found.
    virtual Material* FindMaterial(const std::string& rootName, const std::string& materialName) = 0;
};

void materialAccessInstall(MaterialAccess* access);
MaterialAccess* materialAccessGet();

// Empty for none or when no access is installed.
const std::string& materialAccessName(const Material* material);
Material* materialAccessFind(const std::string& rootName, const std::string& materialName);
