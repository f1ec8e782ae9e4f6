#version 460

// Voxelization of the rasterised triangles: not done yet; the fragment writes
// nothing.

in vec3 gridPosition;
in vec3 gridNormal;

void main()
{
}
