#pragma once
// Projects: one folder under "projects/" each, loaded at start-up and kept for
// the whole run. The current project is three references switched together;
// graph code reads them to find the current storage and component list.

#include <memory>
#include <string>
#include <vector>

class EngineComponent;
class ResourceManagerStorage;
struct GBufferSet;
class CameraController;

struct Project {
    Project();
    ~Project();

    std::string path;  // "projects/{0}", relative to the assets base folder
    std::string name;
    GBufferSet* gbuffers = nullptr;  // this frame's targets, null between frames
    CameraController* cameraController = nullptr;
    std::unique_ptr<ResourceManagerStorage> resources;
    std::unique_ptr<std::vector<EngineComponent*>> components;
    // Loaded from a backup that could not be read: what is in memory is not
    // the user's work, so nothing writes over the project's files.
    bool keepFiles = false;
    // Start-up ended (a quit request) before the project was loaded: nothing
    // of it is in memory, so none of its files is written.
    bool notLoaded = false;
};

// The projects of the command line (or the built-in list), in load order.
extern std::vector<Project*> ProjectList;
// The project named "global": not in the list, never current.
extern Project* GlobalProject;

extern Project* CurrentProject;
extern ResourceManagerStorage* CurrentStorage;
extern std::vector<EngineComponent*>* CurrentComponents;

// A new project with an empty storage and component list; not added to ProjectList.
Project* CreateProject(const std::string& name);
void MakeProjectCurrent(Project* project);
