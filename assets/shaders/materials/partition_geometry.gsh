#version 460

// Partitioning of the frame's transformed triangles. For the voxelizer
// (PARTITION_VOXELIZE) each triangle is projected along the axis its normal
// is closest to, onto the 256 x 256 "voxelization" viewport, so that it
// covers as many fragments as it covers voxels; the fragment gets its
// position in grid units (0..256 on each axis of the voxel box, words 24..31
// of "BBoxBuffer"). The ray tracer's partition passes triangles on unchanged
// in world space.

layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

in vec3 partitionPosition[];
in vec3 partitionNormal[];
in vec4 partitionColor[];

out vec3 gridPosition;
out vec3 gridNormal;
out vec4 gridColor;
out vec3 gridWorldPosition;

#ifdef PARTITION_VOXELIZE

layout(std430) readonly buffer BBoxBuffer { uint words[]; } bbox;

void main()
{
    vec3 lo = vec3(uintBitsToFloat(bbox.words[24]), uintBitsToFloat(bbox.words[25]), uintBitsToFloat(bbox.words[26]));
    vec3 hi = vec3(uintBitsToFloat(bbox.words[28]), uintBitsToFloat(bbox.words[29]), uintBitsToFloat(bbox.words[30]));
    vec3 scale = 256.0 / max(hi - lo, vec3(1e-6));
    vec3 faceNormal = cross(partitionPosition[1] - partitionPosition[0], partitionPosition[2] - partitionPosition[0]);
    vec3 a = abs(faceNormal);
    // Axes of the projection plane (u, v) and the depth axis.
    ivec3 axes = a.x >= a.y && a.x >= a.z ? ivec3(1, 2, 0) : (a.y >= a.z ? ivec3(0, 2, 1) : ivec3(0, 1, 2));
    vec3 normal = length(faceNormal) > 0.0 ? normalize(faceNormal) : vec3(0.0, 0.0, 1.0);
    for (int i = 0; i < 3; ++i) {
        vec3 grid = (partitionPosition[i] - lo) * scale;
        gridPosition = grid;
        // The vertices' normal when they carry one, else the face's.
        gridNormal = dot(partitionNormal[i], partitionNormal[i]) > 0.0 ? normalize(partitionNormal[i]) : normal;
        gridColor = partitionColor[i];
        gridWorldPosition = partitionPosition[i];
        gl_Position = vec4(grid[axes.x] / 128.0 - 1.0, grid[axes.y] / 128.0 - 1.0, 0.0, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}

#else

void main()
{
    for (int i = 0; i < 3; ++i) {
        gridPosition = partitionPosition[i];
        gridNormal = partitionNormal[i];
        gridColor = partitionColor[i];
        gridWorldPosition = partitionPosition[i];
        gl_Position = gl_in[i].gl_Position;
        EmitVertex();
    }
    EndPrimitive();
}

#endif
