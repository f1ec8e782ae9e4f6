#include "fan.glsl"
#include "a.glsl"
#include nothing
  #include "indented.glsl"
#include "
