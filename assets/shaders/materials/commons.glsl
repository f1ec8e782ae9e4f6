// Shared by the programs that components assemble from text templates.
#ifndef SHADERS_MATERIALS_COMMONS_GLSL
#define SHADERS_MATERIALS_COMMONS_GLSL

// The index of the vertex being processed, for vertex pulling from storage buffers.
#define SYS_VertexIndex uint(gl_VertexID)

#endif
