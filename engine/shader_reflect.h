#pragma once
// What a linked program offers its callers: the uniform, uniform-block and
// storage-block tables, texture and image units for samplers and images,
// bindings for unbound blocks, and uniform values written by name and
// uploaded by type class. Matrices are stored row after row and uploaded as
// stored (no transposition).

#include "engine/shader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The program whose GL program was made current last (set together with glUseProgram).
extern ShaderProgram* currentShaderProgram;

// Fills the three tables and assigns units and bindings. Null is ignored.
void shaderReflectProgram(ShaderProgram* program);

// Never nothing: a name the program lacks is warned about once and answered
// with a placeholder that is never uploaded. The declaration stays valid until
// the program is released; after a reload or another reflection it is no
// longer the program's (look the name up again).
UniformDeclInfo* shaderFindUniformByName(ShaderProgram* program, std::string_view name, int32_t typeClass);

// Writes value bytes into a declaration. A placeholder grows to what is
// written; a declaration of the program takes at most its declared elements.
void shaderWriteUniformValue(UniformDeclInfo* declaration, const void* data, size_t bytes);
// The setting pattern: find, write, and upload every element at once when the
// program is currentShaderProgram (later otherwise, by a write while current).
UniformDeclInfo* shaderSetUniformValue(ShaderProgram* program, std::string_view name, int32_t typeClass,
                                       const void* data, size_t bytes);

// Uploads one element of the declaration to the program, which must be current.
void shaderUpdateGLUniformValueArray(ShaderProgram* program, UniformDeclInfo* declaration, int32_t element);

// "GLError:<message>() : (0x<code>)" for every pending GL error.
void checkGlError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "mModelview" and "mProjection" for drawing the box at (x, y, z) of the given
// size: x and y map to -1..1, z to 0..1.
void shaderSetOrthoMatrices(ShaderProgram* program, float x, float y, float z, float width, float height,
                            float depth);
void shaderSetParticleModifierSize(ShaderProgram* program, const float size[3]);

// Need the geometry's attribute layout, so the geometry module defines them.
struct Geometry;
void shaderSetBuiltinBuffersMask(const Geometry* geometry, ShaderProgram* program);
void shaderSetAttributesFromGeometry(ShaderProgram* program, Geometry* geometry);

// Non-empty pieces between separators, as views into the text.
std::vector<std::string_view> splitStringView(std::string_view text, char separator);
