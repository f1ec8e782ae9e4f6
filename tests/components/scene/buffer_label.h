#pragma once
// The GL label of a buffer, empty when it has no GL store yet.

#include "engine/api/buffer.h"

#include <glbinding/gl/gl.h>

#include <string>

inline std::string bufferLabel(const GFXAPI::Buffer* buffer)
{
    if (!buffer || !buffer->glName)
        return {};
    char text[256] = {};
    gl::GLsizei length = 0;
    gl::glGetObjectLabel(gl::GL_BUFFER, buffer->glName, gl::GLsizei(sizeof text), &length, text);
    return std::string(text, size_t(length));
}
