#pragma once
// The editor windows and records that the editor frame draws and ui_init
// makes, but that other parts of the editor build. Each keeps its final
// signature; until its own code lands, the definition in panel_seams.cpp does
// nothing.
// Code that brings a real definition deletes the one here.

#include <cstdint>
#include <string>

struct ShaderEditorState;

// ---- Shader editor ----
// Component -1, parameter 0, no countdown, not focused, GLSL colouring.
ShaderEditorState* ShaderEditorStateCreate();
bool ShaderEditorHasFocus(const ShaderEditorState* state);
// The inspector's "-> Editor": the editor takes the parameter's uid, the
// component's id and the text, and restarts its write-back countdown.
void ShaderEditorAssign(ShaderEditorState* state, int32_t componentId, uint64_t parameterUid,
                        const std::string& text);
// The uid of the parameter the editor writes back to; 0 for none.
uint64_t ShaderEditorAssignedUid(const ShaderEditorState* state);
void DrawShaderEditorWindow();
