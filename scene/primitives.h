#pragma once
// Procedural shapes, each built as a new Geometry (CPU data only, not yet
// uploaded): torus, welded / split-face / bevelled cubes, segmented planes,
// a cloud of random triangles and the icosphere. Triangles wind
// counter-clockwise seen from the outside. A plain triangle mesh in memory
// (MeshData) becomes a Geometry through geomFromMeshData. Main thread only.

#include "scene/geometry.h"

#include <cstdint>
#include <vector>

struct MeshData {
    std::vector<float> points;  // x, y, z per point
    int32_t pointCount = 0;
    std::vector<uint16_t> triangles;  // three point indices per triangle
    int32_t triangleCount = 0;
    std::vector<float> normals;    // x, y, z per point, or empty
    std::vector<float> texCoords;  // never filled here; ignored by geomFromMeshData
};

// Counts below 1 are raised to 1 and counts whose vertex count would pass
// kPrimitiveMaxVertices are lowered, both with a warning.
constexpr uint32_t kPrimitiveMaxVertices = 1u << 22;
// Largest count n whose vertex count stays within kPrimitiveMaxVertices.
constexpr int32_t kPrimitiveMaxTorusCount = 2047;    // (n + 1)^2 vertices for rings = sides = n
constexpr int32_t kPrimitiveMaxCubeSegments = 835;   // 6 (n + 1)^2 vertices
constexpr int32_t kPrimitiveMaxPlaneSegments = 2047; // (n + 1)^2 vertices
constexpr int32_t kPrimitiveMaxCloudTriangles = int32_t(kPrimitiveMaxVertices / 3);
constexpr int32_t kIcosphereMinSubdivisions = 1;
constexpr int32_t kIcosphereMaxSubdivisions = 5;     // 60 * 4^5 unwelded points fit 16-bit indices

Geometry* geomCreateTorus(float majorRadius, float minorRadius, int32_t rings, int32_t sides);
Geometry* geomCreateCube(float size, int32_t segments);
Geometry* geomCreateCubeSplitFaces(float size, int32_t segments);
// bevel is clamped to 0..1: the share of the edge length taken by the bevel.
Geometry* geomCreateCubeBevel(float size, float bevel, int32_t segments);
// In the XY plane facing -Z, or the XZ plane facing +Y; a double-sided plane
// has a second slot with the triangles reversed.
Geometry* geomCreatePlane(float size, int32_t segments, bool doubleSided, bool xz);
// The same arguments give the same cloud on every call.
Geometry* geomCreateTriangleCloud(float radius, float triangleSize, int32_t count);

// A unit sphere with normals, 10 * 4^N + 2 points; N is clamped to 1..5
// (the unwelded intermediate mesh must fit 16-bit indices).
MeshData geomIcosphereMesh(int32_t subdivisions);
// Merges points closer than epsilon (in a 20-cell grid over the bounding box)
// and drops the triangles that collapse.
MeshData geomWeldMesh(const MeshData& mesh, float epsilon);
// Triangles naming a point past the mesh's points are dropped with a warning.
Geometry* geomFromMeshData(const MeshData& mesh);
