#version 460

// "flat_quad_instancing": one camera-facing quad per living particle.

#define PARTICLE_BLENDED 1
#include "particle_instancing_vertex.glsl"
