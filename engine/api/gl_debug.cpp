/*
 * Reports and clears pending GL errors in two log formats, discards them silently, and attaches
 * debug labels cut to the driver's limit.
 */
#include "engine/api/gl_debug.h"

#include "engine/log.h"

#include <glbinding/gl/gl.h>

#include <cstdarg>
#include <cstdio>
#include <string>

using namespace gl;

// Formats the operation text only once an error is found, cut to 511 characters. It then logs
// every pending error flag until GL_NO_ERROR, so one call clears them all.
bool __checkGlError(const char*, int, const char* format, ...)
{
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return false;
    char operation[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(operation, sizeof operation, format, arguments);
    va_end(arguments);
    while (error != GL_NO_ERROR) {
        LOG_INFO_AT("__checkGlError", "GLError:%s() : (0x%x)", operation, unsigned(error));
        error = glGetError();
    }
    return true;
}

namespace GFXAPI {

bool glReportErrors(const char* file, int line, const char* operation)
{
    bool any = false;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        // The message ends with a literal backslash-n, as log readers expect.
        LOG_INFO_AT("__checkGlError", "%s:%d: %s() glError (0x%x)\\n", file, line, operation, unsigned(error));
        any = true;
    }
    return any;
}

void glDrainErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

void glLabelObject(GLenum identifier, GLuint name, std::string_view label)
{
    // Queried once and cached; while the value is 0 the query repeats on the next call.
    static GLint maxLength = 0;
    if (maxLength == 0)
        glGetIntegerv(GL_MAX_LABEL_LENGTH, &maxLength);
    size_t length = label.size();
    // The GL wants a length below the limit. Example: with a limit of 256, a 300-character label
    // keeps its first 255.
    if (maxLength > 0 && length >= size_t(maxLength))
        length = size_t(maxLength) - 1;
    // Copied so the text ends in a terminator, which a length of -1 in glObjectLabel needs.
    std::string text(label.substr(0, length));
    glObjectLabel(identifier, name, -1, text.c_str());
}

}  // namespace GFXAPI
