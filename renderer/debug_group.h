#pragma once
// A named group in the GL debug output and in captures, for one scope.
// Main thread with the GL context current.

#include <glbinding/gl/gl.h>

class DebugGroup {
public:
    explicit DebugGroup(const char* name) { gl::glPushDebugGroup(gl::GL_DEBUG_SOURCE_APPLICATION, 1, -1, name); }
    ~DebugGroup() { gl::glPopDebugGroup(); }
    DebugGroup(const DebugGroup&) = delete;
    DebugGroup& operator=(const DebugGroup&) = delete;
};
