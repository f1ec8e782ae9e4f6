#version 460

// "flat_cube_instancing": one small mesh per living particle.

#include "particle_instancing_vertex.glsl"
