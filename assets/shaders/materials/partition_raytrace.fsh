#version 460

// Insertion of the rasterised triangles into the ray-tracing grid. Each
// fragment is one column of cells along the triangle's depth axis (see
// partition_geometry.gsh); the triangle goes into every cell of the column
// whose square it overlaps in the projection plane, over the depth its plane
// spans across that square. A cell's list is a chain of nodes in
// "FacesLinkedListBuffer": word 0 counts the nodes asked for, node n is
// words 1 + 2n (face, next node + 1); level 0 of "GridMarkers" holds the
// first node + 1 of each cell, level 2 marks 4^3 blocks that hold any face.
// Nodes past the buffer are dropped (the count still grows, so the CPU can
// tell); nothing is written past it.

// A geometry pass of this root rasterises nothing: the geometry stage writes
// the shared buffers.
#ifdef GEOMETRY_PASS

void main()
{
}

#else

flat in vec2 triangleUV[3];
flat in vec4 trianglePlane;
flat in vec2 triangleDepth;
flat in ivec3 triangleAxes;
flat in uint triangleFace;

layout(r32ui) coherent uniform uimage3D imGridMarkers0;
layout(r32ui) coherent uniform uimage3D imGridMarkers2;
#define RT_FACE_LIST_ACCESS coherent
#define RT_FACE_LIST_WRITE
#include <shaders/materials/raytrace_face_lists.glsl>

// Separating-axis test of the cell square [cell, cell + 1] against the triangle.
bool overlapsSquare(vec2 cell)
{
    vec2 lo = min(triangleUV[0], min(triangleUV[1], triangleUV[2]));
    vec2 hi = max(triangleUV[0], max(triangleUV[1], triangleUV[2]));
    if (any(greaterThan(lo, cell + 1.0)) || any(lessThan(hi, cell)))
        return false;
    for (int e = 0; e < 3; ++e) {
        vec2 a = triangleUV[e];
        vec2 b = triangleUV[(e + 1) % 3];
        vec2 c = triangleUV[(e + 2) % 3];
        vec2 n = vec2(b.y - a.y, a.x - b.x);
        float side = dot(c - a, n);
        if (side < 0.0)
            n = -n;
        // The square's corner furthest along the inward normal.
        vec2 corner = cell + vec2(n.x > 0.0 ? 1.0 : 0.0, n.y > 0.0 ? 1.0 : 0.0);
        if (dot(corner - a, n) < -1e-5 * (abs(n.x) + abs(n.y)))
            return false;
    }
    return true;
}

void insert(ivec3 cell)
{
    uint capacity = rt_face_list_capacity();
    uint node = atomicAdd(rt_face_list0.words[0], 1u);
    if (node >= capacity)
        return;
    uint previous = imageAtomicExchange(imGridMarkers0, cell, node + 1u);
    rt_face_list_store(1u + node * 2u, triangleFace);
    rt_face_list_store(2u + node * 2u, previous);
    imageStore(imGridMarkers2, cell / 4, uvec4(1u));
}

void main()
{
    const ivec3 dims = ivec3(64, 64, 128);
    ivec2 column = ivec2(floor(gl_FragCoord.xy));
    ivec3 axes = triangleAxes;
    if (column.x < 0 || column.y < 0 || column.x >= dims[axes.x] || column.y >= dims[axes.y])
        return;
    if (!overlapsSquare(vec2(column)))
        return;
    // Depth over the square: the plane at its centre plus half its spread.
    float lo = triangleDepth.x;
    float hi = triangleDepth.y;
    if (trianglePlane.w != 0.0) {
        vec2 centre = vec2(column) + 0.5;
        float d = dot(trianglePlane.xy, centre) + trianglePlane.z;
        float spread = 0.5 * (abs(trianglePlane.x) + abs(trianglePlane.y));
        lo = max(lo, d - spread);
        hi = min(hi, d + spread);
    }
    // Faces on the box's far side belong to its last cell.
    int first = clamp(int(floor(lo)), 0, dims[axes.z] - 1);
    int last = clamp(int(floor(hi)), 0, dims[axes.z] - 1);
    for (int k = first; k <= last && k < first + 8; ++k) {
        ivec3 cell;
        cell[axes.x] = column.x;
        cell[axes.y] = column.y;
        cell[axes.z] = k;
        insert(cell);
    }
}

#endif
