#include "editor/panel_seams.h"

#include "editor/ui.h"
#include "engine/data.h"
#include "graph/graph_manager.h"
#include "graph/project.h"
#include "graph/resource_storage.h"

#include <fmt/format.h>

void NodeGraphWidgetSetup() {}

NodeEditor* NodeEditorCreate()
{
    return nullptr;
}

void DrawNodeEditorWindow(NodeEditor*) {}

void NodeEditorPersistLayout(NodeEditor*, Project*) {}

void RestoreGraphLayout() {}

void save_project_callback()
{
    if (!CurrentProject)
        return;
    NodeEditorPersistLayout(nodeEditor, CurrentProject);
    GraphManager::Save(dataJoinPath(fmt::format("{0}/graph.json", CurrentProject->path)));
    ResourceManagerStorage::SaveJson(dataJoinPath(fmt::format("{0}/resources.json", CurrentProject->path)));
    if (GlobalProject)
        ResourceManagerStorage::SaveGradientsJson(dataJoinPath(fmt::format("{0}/resources.json", GlobalProject->path)));
}

void DrawGraphToolWindows() {}

void DrawNodeConfigurationEditor() {}

void DrawGpuQueriesWindow() {}

ViewportState* ViewportStateCreate()
{
    return nullptr;
}

void DrawViewportWindow(ViewportState*) {}

ShaderEditorState* ShaderEditorStateCreate()
{
    return nullptr;
}

bool ShaderEditorHasFocus(const ShaderEditorState*)
{
    return false;
}

void DrawShaderEditorWindow() {}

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
