#version 460

// "raytrace_simple": its surfaces are written to the G-buffer like the mesh
// materials' (RAYTRACE_PASS), and to shadow maps (SHADOWMAP_PASS).

#include "material_fragment.glsl"
