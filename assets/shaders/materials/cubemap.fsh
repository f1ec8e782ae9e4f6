#version 460

// "cubemap": the standard surface with its textures mapped by box projection
// of the object-space position: each face of the object's bounding cube
// shows the texture once (scaled by the record's tri-planar scale), so
// meshes without texture coordinates are textured too.

#define MATERIAL_BOX_MAPPING 1
#include "material_fragment.glsl"
