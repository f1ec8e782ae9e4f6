#include "graph/project.h"

#include "graph/resource_storage.h"

#include <fmt/format.h>

#include <memory>

std::vector<Project*> ProjectList;
Project* GlobalProject = nullptr;
Project* CurrentProject = nullptr;
ResourceManagerStorage* CurrentStorage = nullptr;
std::vector<EngineComponent*>* CurrentComponents = nullptr;

Project::Project() = default;
Project::~Project() = default;

namespace {
// Every project ever created; projects live for the whole run.
// Never destroyed: what the projects' storages name (textures, objects,
// imported scenes) stays reachable to the end, and nothing runs after main
// returns that could touch a record another project's teardown freed.
auto& g_allProjects = *new std::vector<std::unique_ptr<Project>>();
}  // namespace

Project* CreateProject(const std::string& name)
{
    Project* project = g_allProjects.emplace_back(std::make_unique<Project>()).get();
    project->path = fmt::format("projects/{0}", name);
    project->name = name;
    project->resources = std::make_unique<ResourceManagerStorage>();
    project->components = std::make_unique<std::vector<EngineComponent*>>();
    return project;
}

void MakeProjectCurrent(Project* project)
{
    CurrentProject = project;
    CurrentStorage = project->resources.get();
    CurrentComponents = project->components.get();
}
