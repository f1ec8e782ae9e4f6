#version 460

// Partitioning of the frame's transformed triangles. For the voxelizer
// (PARTITION_VOXELIZE) each triangle is projected along the axis its normal
// is closest to, onto the 256 x 256 "voxelization" viewport, so that it
// covers as many fragments as it covers voxels; the fragment gets its
// position in grid units (0..256 on each axis of the voxel box, words 24..31
// of "BBoxBuffer"). For the ray tracer (PARTITION_RAYTRACE) the triangle is
// projected the same way into the 64 x 64 x 128 cells of the ray-trace box
// (words 16..23), one pixel per cell, and drawn as its bounding rectangle
// grown by a cell: the fragment decides exactly which cells of its column
// the triangle touches, so no cell is missed without conservative
// rasterisation.

layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;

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

#elif defined(PARTITION_RAYTRACE)

layout(std430) readonly buffer BBoxBuffer { uint words[]; } bbox;
layout(std430) readonly buffer TransformedDataLocationBuffer { uint words[]; } locations;
layout(std140) uniform PartitionGeometryDrawParamsBuffer { uvec4 surface; } draw_params;

flat out vec2 triangleUV[3];    // the triangle in the projection plane, cell units
flat out vec4 trianglePlane;    // depth = x u + y v + z; w 0 when edge-on
flat out vec2 triangleDepth;    // the triangle's depth range
flat out ivec3 triangleAxes;    // grid axes of u, v and depth
flat out uint triangleFace;     // face number in the transformed index buffer

void main()
{
    const vec3 dims = vec3(64.0, 64.0, 128.0);
    vec3 lo = vec3(uintBitsToFloat(bbox.words[16]), uintBitsToFloat(bbox.words[17]), uintBitsToFloat(bbox.words[18]));
    vec3 hi = vec3(uintBitsToFloat(bbox.words[20]), uintBitsToFloat(bbox.words[21]), uintBitsToFloat(bbox.words[22]));
    vec3 scale = dims / max(hi - lo, vec3(1e-6));
    vec3 g0 = (partitionPosition[0] - lo) * scale;
    vec3 g1 = (partitionPosition[1] - lo) * scale;
    vec3 g2 = (partitionPosition[2] - lo) * scale;
    vec3 n = cross(g1 - g0, g2 - g0);
    vec3 a = abs(n);
    ivec3 axes = a.x >= a.y && a.x >= a.z ? ivec3(1, 2, 0) : (a.y >= a.z ? ivec3(0, 2, 1) : ivec3(0, 1, 2));
    float nd = n[axes.z];
    vec4 plane = vec4(0.0);
    if (abs(nd) > 1e-12) {
        float du = -n[axes.x] / nd;
        float dv = -n[axes.y] / nd;
        plane = vec4(du, dv, g0[axes.z] - du * g0[axes.x] - dv * g0[axes.y], 1.0);
    }
    vec3 tmin = min(g0, min(g1, g2));
    vec3 tmax = max(g0, max(g1, g2));
    uint entry = 16u + draw_params.surface.x * 4u;
    uint first = entry < uint(locations.words.length()) ? ~locations.words[entry] : 0u;

    vec2 rmin = floor(vec2(tmin[axes.x], tmin[axes.y])) - 1.0;
    vec2 rmax = floor(vec2(tmax[axes.x], tmax[axes.y])) + 2.0;
    const vec2 corners[4] = vec2[](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i) {
        vec2 p = mix(rmin, rmax, corners[i]);
        // Outputs are undefined after each EmitVertex: all of them again.
        triangleUV[0] = vec2(g0[axes.x], g0[axes.y]);
        triangleUV[1] = vec2(g1[axes.x], g1[axes.y]);
        triangleUV[2] = vec2(g2[axes.x], g2[axes.y]);
        trianglePlane = plane;
        triangleDepth = vec2(tmin[axes.z], tmax[axes.z]);
        triangleAxes = axes;
        triangleFace = first / 3u + uint(gl_PrimitiveIDIn);
        gridPosition = g0;
        gridNormal = partitionNormal[0];
        gridColor = partitionColor[0];
        gridWorldPosition = partitionPosition[0];
        gl_Position = vec4(p / 128.0 - 1.0, 0.0, 1.0);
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
