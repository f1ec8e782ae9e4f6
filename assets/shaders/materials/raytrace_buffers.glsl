// The frame's shared transformed geometry, as the programs that read it
// declare it: every surface's vertices in world space (32 bytes each, the
// position first), the triangles' vertex indices, and each triangle's
// surface (object) id. Empty buffers stand in while a frame has none.

#ifndef MATERIALS_RAYTRACE_BUFFERS_GLSL
#define MATERIALS_RAYTRACE_BUFFERS_GLSL

layout(std430) readonly buffer TransformedDataGeometryBuffer { vec4 data[]; } transformed_vertices;
layout(std430) readonly buffer TransformedDataIndexBuffer { uint data[]; } transformed_indices;
layout(std430) readonly buffer TransformedDataFacesBuffer { uint data[]; } transformed_faces;

#endif
