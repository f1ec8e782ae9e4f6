#version 460

// "flat": the standard surface. Writes the G-buffer from the draw's material
// record and textures (planar or tri-planar mapping), or depth for shadow maps.

#include "material_fragment.glsl"
