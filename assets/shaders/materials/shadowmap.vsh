#version 460

// Shadow maps of the "cubemap" root: the mesh vertex stage, so that vertex
// modifiers move the shadow with the surface.

#include "material_vertex.glsl"
