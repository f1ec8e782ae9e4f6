/*
 * Stores one process-wide SceneAccess pointer: null until installed, each install overwrites it.
 */
#include "graph/scene_access.h"

namespace {
SceneAccess* g_sceneAccess = nullptr;
}  // namespace

void sceneAccessInstall(SceneAccess* access)
{
    g_sceneAccess = access;
}

SceneAccess* sceneAccessGet()
{
    return g_sceneAccess;
}
