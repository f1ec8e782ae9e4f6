#include "scene/material.h"

#include "engine/log.h"
#include "graph/material_access.h"

#include <tsl/robin_map.h>

#include <memory>

namespace {

tsl::robin_map<std::string, std::unique_ptr<Material>> g_roots;
std::vector<std::unique_ptr<Material>> g_familyMaterials;

class SceneMaterialAccess : public MaterialAccess {
public:
    const std::string& GetMaterialName(const Material* material) override { return material->name; }
    Material* FindMaterial(const std::string& rootName, const std::string& materialName) override
    {
        return MaterialManager::findMaterial(rootName, materialName);
    }
};

SceneMaterialAccess g_access;

}  // namespace

namespace MaterialManager {

Material* createRootMaterial(const std::string& name)
{
    // Material parameters can name materials only once a root exists, so the
    // graph layer is given its access to them here.
    if (!materialAccessGet())
        materialAccessInstall(&g_access);
    if (g_roots.find(name) != g_roots.end())
        return nullptr;
    auto root = std::make_unique<Material>();
    root->name = name;
    Material* raw = root.get();
    g_roots.emplace(name, std::move(root));
    return raw;
}

Material* createMaterial(Material* root, const std::string& name)
{
    if (!root)
        return nullptr;
    Material* material = g_familyMaterials.emplace_back(std::make_unique<Material>()).get();
    material->kind = root->kind;
    material->name = name;
    material->root = root;
    root->family.push_back(material);
    return material;
}

Material* findRootMaterial(const std::string& name)
{
    auto found = g_roots.find(name);
    return found == g_roots.end() ? nullptr : found->second.get();
}

Material* findMaterial(const std::string& rootName, const std::string& materialName)
{
    Material* root = findRootMaterial(rootName);
    if (!root) {
        LOG_ERROR("Failed to find root maternil <%s>\n", rootName.c_str());
    } else if (root->name == materialName) {
        return root;
    } else {
        for (Material* material : root->family) {
            if (material->name == materialName)
                return material;
        }
    }
    LOG_ERROR("Failed to acquire maternal <%s> for root: <%s>", materialName.c_str(), rootName.c_str());
    return nullptr;
}

}  // namespace MaterialManager
