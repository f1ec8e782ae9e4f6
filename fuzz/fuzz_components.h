#pragma once
// Components the graph and timeline files can name, declared the way the
// component factories declare theirs: a parameter tree with a float, a
// resource reference and a branch holding a vector; an input and an output;
// the "Null" type also the "child" and "entity" pins. A fresh project per
// input keeps inputs apart.

#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "graph/resource_storage.h"

#include <memory>
#include <string>

class FuzzComponent : public EngineComponent {
public:
    FuzzComponent(const std::string& name, int32_t type, bool transform)
        : EngineComponent(type, name), m_transform(transform)
    {
        tree = std::make_unique<CvarTreeNode>(this->name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterFloat(&gain, "Gain", 0.5f, 0.0f, 2.0f);
        CvarTreeRegisterResource(&texture, "Texture", "txt_default", PinType::Texture);
        CvarTreePushBranch("Transform");
        CvarTreeRegisterVec3(&position, "Position", {0.0f, 0.0f, 0.0f});
        CvarTreePopBranch();
        CvarTreePopBranch();
        tree->owner = this;
        gain.keyframable = 1;
        AddInput("in", {PinType::Value, PinType::Texture}, true);
        AddOutput("out", PinType::Value);
        AddOutput("second", PinType::Value);
    }

    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    bool GetTransformHandles(Cvar** p, Cvar** r, Cvar** s) override
    {
        *p = *r = *s = &position;
        return m_transform;
    }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    Cvar gain;
    Cvar texture;
    Cvar position;
    std::unique_ptr<CvarTreeNode> tree;

private:
    bool m_transform;
};

template <int32_t Type, bool Transform>
EngineComponent* makeFuzzComponent(const std::string& name)
{
    return new FuzzComponent(name, Type, Transform);
}

// "ValueWave", "PostGlow", "OutputBuffer" and "Null" can be made.
inline void registerFuzzComponents()
{
    ComponentTypeSetFactory(25, makeFuzzComponent<25, false>);
    ComponentTypeSetFactory(43, makeFuzzComponent<43, false>);
    ComponentTypeSetFactory(46, makeFuzzComponent<46, false>);
    ComponentTypeSetFactory(9, makeFuzzComponent<9, true>);
}

// The one project the harness uses, emptied for every input.
inline Project* freshFuzzProject()
{
    static Project* project = CreateProject("fuzz");
    for (EngineComponent* component : *project->components)
        delete component;
    project->components->clear();
    project->resources = std::make_unique<ResourceManagerStorage>();
    MakeProjectCurrent(project);
    return project;
}
