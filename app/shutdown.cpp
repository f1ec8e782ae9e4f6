#include "app/shutdown.h"

#include "graph/project.h"

std::vector<ShutdownCallback> ShutdownCallbacks;

void RegisterShutdownCallback(ShutdownCallback callback)
{
    ShutdownCallbacks.push_back(std::move(callback));
}

void RunShutdownCallbacks()
{
    for (Project* project : ProjectList) {
        MakeProjectCurrent(project);
        for (const ShutdownCallback& callback : ShutdownCallbacks)
            callback();
    }
}
