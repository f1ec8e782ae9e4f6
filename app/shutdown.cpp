#include "app/shutdown.h"

#include "app/sequencer_file.h"
#include "engine/data.h"
#include "graph/cvar.h"
#include "graph/cvar_json.h"
#include "graph/project.h"

#include <fmt/format.h>

std::vector<ShutdownCallback> ShutdownCallbacks;
Project* VariablesProject = nullptr;

void RegisterShutdownCallback(ShutdownCallback callback)
{
    ShutdownCallbacks.push_back(std::move(callback));
}

void RunShutdownCallbacksForCurrentProject()
{
    for (const ShutdownCallback& callback : ShutdownCallbacks)
        callback();
}

void RunShutdownCallbacks()
{
    for (Project* project : ProjectList) {
        MakeProjectCurrent(project);
        RunShutdownCallbacksForCurrentProject();
    }
}

void SaveSequencerCallback()
{
    SequencerManager::Save(dataJoinPath(fmt::format("{0}/sequencer.json", CurrentProject->path)));
}

void SaveVariablesCallback()
{
    // Another project's file keeps its own values.
    if (!CurrentProject || CurrentProject != VariablesProject)
        return;
    CvarTreeSave(&cvarTreeRoot, fmt::format("{0}/variables.json", CurrentProject->path));
}

void RegisterVariablesShutdownCallback()
{
    RegisterShutdownCallback(SaveVariablesCallback);
}
