#pragma once
// Fixed line-list outlines (vertices 2m and 2m + 1 form segment m) with
// positions and colours and one slot without triangles: a unit box, a
// pyramid and a cone with their apex at the origin opening along +Z, and a
// sphere drawn as three circles. Each builder returns a new, uploaded
// geometry (needs the GL context).

#include "scene/geometry.h"

Geometry* geomCreateWireBox();
Geometry* geomCreateWirePyramid();
Geometry* geomCreateWireCone();
Geometry* geomCreateWireSphere();
