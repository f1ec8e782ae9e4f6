#version 460

// Shadow maps of the "cubemap" root: depth only (SHADOWMAP_PASS).

#include "material_fragment.glsl"
