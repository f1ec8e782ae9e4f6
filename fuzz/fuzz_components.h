#pragma once
// Components the graph and timeline files can name, declared the way the
// component factories declare theirs (a parameter tree with a float, a
// resource reference and a branch of vectors), with an input and two
// outputs; the "Null" type also has the "child" and "entity" pins. A fresh
// project per input keeps inputs apart.

#include "graph/component_types.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "graph_fixtures.h"

#include <memory>
#include <string>

// The graph tests' component with an input and two outputs.
class FuzzComponent : public TestComponent {
public:
    FuzzComponent(const std::string& name, int32_t type, bool transform) : TestComponent(name, type, transform)
    {
        AddInput("in", {PinType::Value, PinType::Texture}, true);
        AddOutput("out", PinType::Value);
        AddOutput("second", PinType::Value);
    }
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
