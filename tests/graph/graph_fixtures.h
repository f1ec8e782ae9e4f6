#pragma once
// Test-only component class, a project made current for one test, and a
// material manager stand-in for material parameters.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/material_access.h"
#include "graph/project.h"
#include "graph/scoped_project.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Declares its parameters the way component factories do: its own top node
// made current, mode 1 declarations, a pop back to the root, owner set.
class TestComponent : public EngineComponent {
public:
    explicit TestComponent(std::string name, int32_t typeId = 36, bool transform = false)
        : EngineComponent(typeId, std::move(name)), m_transform(transform)
    {
        tree = std::make_unique<CvarTreeNode>(this->name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterFloat(&gain, "Gain", 0.5f, 0.0f, 2.0f);
        CvarTreeRegisterResource(&texture, "Texture", "txt_default", PinType::Texture);
        CvarTreePushBranch("Transform");
        CvarTreeRegisterVec3(&position, "Position", {0.0f, 0.0f, 0.0f});
        CvarTreeRegisterVec3(&rotation, "Rotation", {0.0f, 0.0f, 0.0f});
        CvarTreeRegisterVec3(&scale, "Scale", {1.0f, 1.0f, 1.0f});
        CvarTreePopBranch();
        CvarTreePopBranch();
        gain.keyframable = 1;
        tree->owner = this;
    }

    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    bool GetTransformHandles(Cvar** p, Cvar** r, Cvar** s) override
    {
        if (!m_transform)
            return false;
        *p = &position;
        *r = &rotation;
        *s = &scale;
        return true;
    }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnInputChanged(int32_t pinId) override { changedInputs.push_back(pinId); }

    Cvar gain;
    Cvar texture;
    Cvar position;
    Cvar rotation;
    Cvar scale;
    std::unique_ptr<CvarTreeNode> tree;
    std::vector<int32_t> changedInputs;

private:
    bool m_transform;
};

// A project made current for one test that can add test components.
class ScopedProject : public CurrentProjectScope {
public:
    using CurrentProjectScope::CurrentProjectScope;

    template <class... Args>
    TestComponent* add(Args&&... args)
    {
        auto* component = new TestComponent(std::forward<Args>(args)...);
        project->components->push_back(component);
        return component;
    }
};

// Roots and their families by name, standing in for the material manager of
// the scene layer (which logs its own errors; the stand-in counts lookups).
struct Material {
    std::string name;
};

class FakeMaterials : public MaterialAccess {
public:
    FakeMaterials() : m_previous(materialAccessGet()) { materialAccessInstall(this); }
    ~FakeMaterials() override { materialAccessInstall(m_previous); }

    Material* addRoot(const std::string& name)
    {
        Material* root = m_materials.emplace_back(std::make_unique<Material>(Material{name})).get();
        m_families[name].push_back(root);
        return root;
    }
    Material* addToFamily(const std::string& rootName, const std::string& name)
    {
        Material* material = m_materials.emplace_back(std::make_unique<Material>(Material{name})).get();
        m_families[rootName].push_back(material);
        return material;
    }

    const std::string& GetMaterialName(const Material* material) override { return material->name; }
    Material* FindMaterial(const std::string& rootName, const std::string& materialName) override
    {
        ++lookups;
        auto family = m_families.find(rootName);
        if (family != m_families.end()) {
            for (Material* material : family->second) {
                if (material->name == materialName)
                    return material;
            }
        }
        return nullptr;
    }

    int lookups = 0;

private:
    MaterialAccess* m_previous;
    std::vector<std::unique_ptr<Material>> m_materials;
    std::map<std::string, std::vector<Material*>> m_families;
};
