#pragma once
// The editor windows and records that the editor frame draws and ui_init
// makes, but that other parts of the editor build. Each keeps its final
// signature; until its own code lands, the definition in panel_seams.cpp does
// nothing (or, for the project save, the part that needs no node editor).
// Code that brings a real definition deletes the one here.

struct Project;
struct NodeEditor;
struct ViewportState;
struct ResourceManagerState;
struct GradientManagerState;
struct ShaderEditorState;

// ---- Node graph and node editor ----
// The node-graph widget's default layout made current, its dark colours installed.
void NodeGraphWidgetSetup();
// Empty selection, no layouts, not yet initialised.
NodeEditor* NodeEditorCreate();
void DrawNodeEditorWindow(NodeEditor* editor);
// NodeEditor::PersistLayoutForGraph of the editor (null: nothing to persist).
void NodeEditorPersistLayout(NodeEditor* editor, Project* project);
void RestoreGraphLayout();
// The shutdown callback that writes the current project's graph and resources.
void save_project_callback();
void DrawGraphToolWindows();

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
