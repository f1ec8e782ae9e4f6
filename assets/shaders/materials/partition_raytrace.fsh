#version 460

// Insertion of the rasterised triangles into the ray-tracing grid: not done
// yet; the fragment writes nothing.

in vec3 gridPosition;
in vec3 gridNormal;

void main()
{
}
