#version 460

// "flat" and the other mesh roots: vertex pulling, vertex modifiers,
// instances and the model, view and projection transforms.

#include "material_vertex.glsl"
