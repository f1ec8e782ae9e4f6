#include "editor/panel_seams.h"

void DrawNodeConfigurationEditor() {}

void DrawGpuQueriesWindow() {}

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
