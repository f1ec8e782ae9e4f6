#version 460

// "cubemap": the mesh vertex stage; the fragment stage maps the textures by
// box projection.

#include "material_vertex.glsl"
