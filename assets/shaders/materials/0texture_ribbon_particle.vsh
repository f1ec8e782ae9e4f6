#version 460

// Particle roots: for now the mesh vertex stage (vertex pulling, instances
// from the instance blocks); the particle renderers give this stage its
// particle-specific placement.

#include "material_vertex.glsl"
