#pragma once
// The editor windows and records that the editor frame draws and ui_init
// makes, but that other parts of the editor build. Each keeps its final
// signature; until its own code lands, the definition in panel_seams.cpp does
// nothing.
// Code that brings a real definition deletes the one here.

struct ResourceManagerState;
struct GradientManagerState;
struct ShaderEditorState;

// ---- Inspector, GPU timing, shader editor ----
void DrawNodeConfigurationEditor();
void DrawGpuQueriesWindow();
// Component -1, parameter 0, no countdown, not focused, GLSL colouring.
ShaderEditorState* ShaderEditorStateCreate();
bool ShaderEditorHasFocus(const ShaderEditorState* state);
void DrawShaderEditorWindow();

// ---- Resource and gradient managers ----
ResourceManagerState* ResourceManagerStateCreate();
void DrawResourceManagerWindow(ResourceManagerState* state);
GradientManagerState* GradientManagerStateCreate();
void DrawGradientManagerWindow(GradientManagerState* state);
