#pragma once
// GL error reports of the graphics layer (information lines, never fatal)
// and object labels.

#include <glbinding/gl/types.h>

#include <string_view>

// Logs "GLError:<operation>() : (0x<code>)" for every pending GL error and
// answers whether there was one. The source position is not printed.
bool __checkGlError(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
#define CHECK_GL_ERROR(...) __checkGlError(__FILE__, __LINE__, __VA_ARGS__)

namespace GFXAPI {

// The inline form used by uploads and image binding: one line per pending
// error with the caller's source position.
bool glReportErrors(const char* file, int line, const char* operation);
#define REPORT_GL_ERRORS(operation) GFXAPI::glReportErrors(__FILE__, __LINE__, operation)

// Discards pending GL errors.
void glDrainErrors();

// Labels past the driver's limit raise GL_INVALID_VALUE: they are cut to it.
void glLabelObject(gl::GLenum identifier, gl::GLuint name, std::string_view label);

}  // namespace GFXAPI
