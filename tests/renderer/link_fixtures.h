#pragma once
// A project made current for one test, and a component that offers payloads
// on outputs, for tests of hosts that read what their links carry.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/resource_storage.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class PayloadSource : public EngineComponent {
public:
    explicit PayloadSource(std::string name) : EngineComponent(36, std::move(name)), m_tree(this->name, nullptr) {}

    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    // A new output carrying the payload; answers its id.
    int32_t offer(int32_t pinType, void* payload)
    {
        OutputPin* pin = AddOutput("out", pinType);
        pin->payload = payload;
        return pin->id;
    }

private:
    CvarTreeNode m_tree;
};

// Made current for the test; deletes its components and restores the
// previous current project at the end.
class LinkProject {
public:
    LinkProject() : m_project(CurrentProject), m_storage(CurrentStorage), m_components(CurrentComponents)
    {
        project = CreateProject("links");
        MakeProjectCurrent(project);
    }
    ~LinkProject()
    {
        for (EngineComponent* component : *project->components)
            delete component;
        project->components->clear();
        CurrentProject = m_project;
        CurrentStorage = m_storage;
        CurrentComponents = m_components;
    }
    LinkProject(const LinkProject&) = delete;
    LinkProject& operator=(const LinkProject&) = delete;

    PayloadSource* source(const std::string& name = "source")
    {
        return adopt(new PayloadSource(name));
    }
    template <class Component>
    Component* adopt(Component* component)
    {
        project->components->push_back(component);
        return component;
    }
    // Links the output to the input, as the node editor does (no sort).
    static void link(InputPin* input, int32_t outputId) { input->connections.push_back(outputId); }

    Project* project = nullptr;

private:
    Project* m_project;
    ResourceManagerStorage* m_storage;
    std::vector<EngineComponent*>* m_components;
};
