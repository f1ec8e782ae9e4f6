#pragma once
// The "Shader Editor" window: one text parameter of one component edited in
// the code editor, written back into the parameter once typing has stopped for
// 50 frames; the write-back calls OnParameterChanged, which rebuilds programs.

#include "editor/code_editor.h"

#include <cstdint>
#include <string>

struct Project;

struct ShaderEditorState {
    int32_t componentId = -1;  // 0 after a failed look-up
    uint64_t parameterUid = 0;  // 0: nothing assigned
    int32_t countdown = 0;     // frames before the next write-back attempt
    bool focused = false;      // the text area is the focused window
    // The project whose component list holds the component, so that a write
    // lands whichever project the editor frame has made current.
    Project* project = nullptr;
    // The typed text went into the parameter for a save before the countdown
    // ran out: the countdown's attempt still tells the component.
    bool unannounced = false;
    CodeEditorWidget editor;
};

constexpr int32_t kShaderEditorWriteBackFrames = 50;
extern const char* const kShaderEditorUnassignedText;

// Component -1, parameter 0, no countdown, not focused, GLSL colouring.
ShaderEditorState* ShaderEditorStateCreate();
bool ShaderEditorHasFocus(const ShaderEditorState* state);
// The inspector's "-> Editor": the text typed for the previous parameter is
// written first; then the editor takes the parameter's uid, the component's
// id (in the current project) and the text, and restarts its countdown.
void ShaderEditorAssign(ShaderEditorState* state, int32_t componentId, uint64_t parameterUid,
                        const std::string& text);
// The uid of the parameter the editor writes back to; 0 for none.
uint64_t ShaderEditorAssignedUid(const ShaderEditorState* state);
// One write-back attempt: the text goes into the parameter when it differs
// (OnParameterChanged follows); a component or parameter that is gone leaves
// the editor unassigned. False when nothing is assigned or it was gone.
bool ShaderEditorWriteBack(ShaderEditorState* state);
// Before anything saves the project files: the typed text goes into its
// parameter at once, so that the files hold it, while the component hears of
// it (OnParameterChanged) only when the countdown runs out, as it would have.
void ShaderEditorWritePending(ShaderEditorState* state);

// The window of the process-wide state (shaderEditorState, made by ui_init).
void DrawShaderEditorWindow();
void DrawShaderEditorWindow(ShaderEditorState* state);
