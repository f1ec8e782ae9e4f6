#pragma once
// A project made current for one test; its components are deleted at the end
// and the previous current project comes back.

#include "graph/component.h"
#include "graph/project.h"

#include <vector>

class CurrentProjectScope {
public:
    explicit CurrentProjectScope(const char* name = "test")
        : m_project(CurrentProject), m_storage(CurrentStorage), m_components(CurrentComponents)
    {
        project = CreateProject(name);
        MakeProjectCurrent(project);
    }
    ~CurrentProjectScope()
    {
        for (EngineComponent* component : *project->components)
            delete component;
        project->components->clear();
        CurrentProject = m_project;
        CurrentStorage = m_storage;
        CurrentComponents = m_components;
    }
    CurrentProjectScope(const CurrentProjectScope&) = delete;
    CurrentProjectScope& operator=(const CurrentProjectScope&) = delete;

    Project* project = nullptr;

private:
    Project* m_project;
    ResourceManagerStorage* m_storage;
    std::vector<EngineComponent*>* m_components;
};
