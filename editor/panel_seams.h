#pragma once
// The editor windows and records that the editor frame draws and ui_init
// makes, but that other parts of the editor build. Each keeps its final
// signature; until its own code lands, the definition in panel_seams.cpp does
// nothing.
// Code that brings a real definition deletes the one here.

struct ViewportState;
struct ResourceManagerState;
struct GradientManagerState;
struct ShaderEditorState;

// ---- Inspector, GPU timing, viewport, shader editor ----
void DrawNodeConfigurationEditor();
void DrawGpuQueriesWindow();
// World-space gizmos on, everything else zero.
ViewportState* ViewportStateCreate();
// The "Renderer" window.
void DrawViewportWindow(ViewportState* state);
// Component -1, parameter 0, no countdown, not focused, GLSL colouring.
ShaderEditorState* ShaderEditorStateCreate();
bool ShaderEditorHasFocus(const ShaderEditorState* state);
void DrawShaderEditorWindow();

// ---- Resource and gradient managers ----
ResourceManagerState* ResourceManagerStateCreate();
void DrawResourceManagerWindow(ResourceManagerState* state);
GradientManagerState* GradientManagerStateCreate();
void DrawGradientManagerWindow(GradientManagerState* state);
