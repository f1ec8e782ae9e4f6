/*
 * Defines the shader editor calls so they do nothing: creation gives null, focus false, the
 * assigned uid zero.
 */
#include "editor/panel_seams.h"

ShaderEditorState* ShaderEditorStateCreate()
{
    return nullptr;
}

bool ShaderEditorHasFocus(const ShaderEditorState*)
{
    return false;
}

void ShaderEditorAssign(ShaderEditorState*, int32_t, uint64_t, const std::string&) {}

uint64_t ShaderEditorAssignedUid(const ShaderEditorState*)
{
    return 0;
}

void DrawShaderEditorWindow() {}
