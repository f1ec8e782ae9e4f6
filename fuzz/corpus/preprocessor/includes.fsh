#version 460
#include "a.glsl"
#include <shaders/common.glsl>
#include "self.glsl"
void main() {}
