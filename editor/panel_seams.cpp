#include "editor/panel_seams.h"

void DrawGpuQueriesWindow() {}

ResourceManagerState* ResourceManagerStateCreate()
{
    return nullptr;
}

void DrawResourceManagerWindow(ResourceManagerState*) {}

GradientManagerState* GradientManagerStateCreate()
{
    return nullptr;
}

void DrawGradientManagerWindow(GradientManagerState*) {}
