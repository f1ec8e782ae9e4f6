#version 460

// Partitioning of the frame's transformed triangles into the ray-tracing or
// voxel grid. For now each triangle is passed on unchanged in world space;
// the partition passes give it its grid projection.

layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

in vec3 partitionPosition[];
in vec3 partitionNormal[];

out vec3 gridPosition;
out vec3 gridNormal;

void main()
{
    for (int i = 0; i < 3; ++i) {
        gridPosition = partitionPosition[i];
        gridNormal = partitionNormal[i];
        gl_Position = gl_in[i].gl_Position;
        EmitVertex();
    }
    EndPrimitive();
}
