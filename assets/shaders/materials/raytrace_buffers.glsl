// The frame's shared transformed geometry, as the programs that read it
// declare it: every surface's vertices in world space (two vec4 each, the
// position first), the triangles' absolute vertex numbers, each triangle's
// surface, and the location words (1: vertices written, 2: indices written;
// from word 16 four per surface: ~first index, index count, material,
// flags). The buffers' lengths are capacities, the location words are this
// frame's counts. Zeroed stand-ins while a frame has no shared geometry.

#ifndef MATERIALS_RAYTRACE_BUFFERS_GLSL
#define MATERIALS_RAYTRACE_BUFFERS_GLSL

#include <shaders/materials/raytrace_vertices.glsl>
layout(std430) readonly buffer TransformedDataIndexBuffer { uint data[]; } transformed_indices;
layout(std430) readonly buffer TransformedDataFacesBuffer { uint data[]; } transformed_faces;
layout(std430) readonly buffer TransformedDataLocationBuffer { uint data[]; } transformed_locations;

#endif
