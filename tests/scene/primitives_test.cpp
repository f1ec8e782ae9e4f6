/*
 * Checks the shape builders (torus, three kinds of cube, plane, triangle cloud, icosphere) and the
 * mesh helpers by reading back vertex attribute buffers and triangle indices. Small helpers pull
 * float triples or UV pairs out of a Geometry by attribute name. checkWinding recomputes each
 * triangle's face normal from its positions and counts the triangles that face against a direction
 * the caller supplies, plus the zero-area ones. Tests pin exact counts, sample vertices, index
 * orders and clamping warnings caught with LogCapture. Two tests rebuild a result by hand, the
 * area-weighted normals and the cloud's first triangle, and compare within a tolerance.
 */
#include "scene/primitives.h"

#include "engine/api/buffer.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Vec = std::array<float, 3>;

// Precondition: the named attribute exists and holds three packed floats per vertex, so vertex v
// starts at float 3 v. The lookup result is indexed directly with no check.
Vec attribute3(const Geometry& geometry, const char* name, uint32_t vertex)
{
    const auto* data = reinterpret_cast<const float*>(geomFindAttributeBuffer(&geometry, name));
    return {data[vertex * 3], data[vertex * 3 + 1], data[vertex * 3 + 2]};
}

// Same layout rule as attribute3, but VTXUV0 holds two floats per vertex.
std::array<float, 2> uv(const Geometry& geometry, uint32_t vertex)
{
    const auto* data = reinterpret_cast<const float*>(geomFindAttributeBuffer(&geometry, "VTXUV0"));
    return {data[vertex * 2], data[vertex * 2 + 1]};
}

float length(const Vec& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vec& a, const Vec& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec sub(const Vec& a, const Vec& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Compares each component within 1e-5 and labels a failure with the expression's text. The
// do/while(0) wrapper makes it one statement, so it can follow an unbraced if, as it does in
// WeldedCube.
#define EXPECT_VEC_NEAR(actual, x, y, z)                \
    do {                                               \
        const Vec v_ = (actual);                       \
        EXPECT_NEAR(v_[0], (x), 1e-5f) << #actual;     \
        EXPECT_NEAR(v_[1], (y), 1e-5f) << #actual;     \
        EXPECT_NEAR(v_[2], (z), 1e-5f) << #actual;     \
    } while (0)

// Counts of triangles of each slot whose face normal points away from `outside`
// (a direction per triangle) and of degenerate ones.
struct Winding {
    // Non-degenerate triangles whose normal has a zero or negative dot product with the outside
    // direction.
    int inward = 0;
    // Triangles whose cross product is shorter than 1e-6. These are skipped before the direction
    // test.
    int degenerate = 0;
    int total = 0;
};

// The face normal follows the right-hand rule on the indices in slot order. For example, p0 =
// (0,0,0), p1 = (1,0,0), p2 = (0,1,0) gives n = (0,0,1). outside is asked at the triangle's
// centroid, so a direction can vary over the surface.
Winding checkWinding(const Geometry& geometry, size_t slotIndex, const std::function<Vec(const Vec&)>& outside)
{
    Winding result;
    const GeometrySlot& slot = *geometry.slots[slotIndex];
    const uint32_t* index = geomSlotTriangles(&slot);
    for (uint32_t t = 0; t < slot.triangleCount; ++t) {
        const Vec p0 = attribute3(geometry, "VTXCoords", index[t * 3]);
        const Vec p1 = attribute3(geometry, "VTXCoords", index[t * 3 + 1]);
        const Vec p2 = attribute3(geometry, "VTXCoords", index[t * 3 + 2]);
        const Vec n = cross(sub(p1, p0), sub(p2, p0));
        ++result.total;
        // The cross product's length is twice the triangle's area, so this flags triangles with
        // less than 5e-7 area.
        if (length(n) < 1e-6f) {
            ++result.degenerate;
            continue;
        }
        const Vec centre = {(p0[0] + p1[0] + p2[0]) / 3, (p0[1] + p1[1] + p2[1]) / 3, (p0[2] + p1[2] + p2[2]) / 3};
        if (dot(n, outside(centre)) <= 0.0f)
            ++result.inward;
    }
    return result;
}

// Used for closed shapes centred on the origin, where a point's own position points outward.
Vec fromOrigin(const Vec& p)
{
    return p;
}

}  // namespace

// With rings and sides of 3 the grid is (3+1) × (3+1) = 16 vertices, because the seam is
// duplicated. Vertex 15 repeats vertex 0's position but carries UV (1,1) instead of (0,0). There
// are 3 · 3 · 2 = 18 triangles. The first quad uses vertices 0, 1, 4 and 5, which fits rows four
// vertices long.
TEST(Primitives, TorusVerticesAndTriangles)
{
    const float R = 2.0f, r = 0.5f;
    GeometryPtr torus(geomCreateTorus(R, r, 3, 3));
    EXPECT_EQ(torus->vertexCount, 16u);
    EXPECT_EQ(torus->slots[0]->triangleCount, 18u);
    EXPECT_VEC_NEAR(attribute3(*torus, "VTXCoords", 0), R + r, 0.0f, 0.0f);
    EXPECT_VEC_NEAR(attribute3(*torus, "VTXNormals", 0), 1.0f, 0.0f, 0.0f);
    EXPECT_VEC_NEAR(attribute3(*torus, "VTXAlbedo", 7), 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(uv(*torus, 0), (std::array<float, 2>{0.0f, 0.0f}));
    EXPECT_VEC_NEAR(attribute3(*torus, "VTXCoords", 15), R + r, 0.0f, 0.0f);
    EXPECT_EQ(uv(*torus, 15), (std::array<float, 2>{1.0f, 1.0f}));
    const uint32_t* index = geomSlotTriangles(torus->slots[0].get());
    EXPECT_EQ(std::vector<uint32_t>(index, index + 6), (std::vector<uint32_t>{0, 1, 4, 4, 1, 5}));
    // Outward: away from the tube's centre line (fine enough for a triangle's
    // centre to lie on the outer side of the tube).
    GeometryPtr fine(geomCreateTorus(R, r, 16, 12));
    // Subtracts the nearest point on the centre circle of radius R in the XZ plane. For p = (2.5,
    // 0, 0), ring = 2.5 and the result is (0.5, 0, 0). ring is never zero here, since every torus
    // point is at least R − r = 1.5 from the Y axis.
    Winding winding = checkWinding(*fine, 0, [R](const Vec& p) {
        const float ring = std::sqrt(p[0] * p[0] + p[2] * p[2]);
        return Vec{p[0] - R * p[0] / ring, p[1], p[2] - R * p[2] / ring};
    });
    EXPECT_EQ(winding.inward, 0);
    EXPECT_EQ(winding.degenerate, 0);
}

TEST(Primitives, WeldedCube)
{
    struct Case {
        int32_t segments;
        uint32_t vertices;
        uint32_t triangles;
    };
    // A welded cube with s segments has 6 s² + 2 vertices (1 → 8, 2 → 26, 5 → 152) and 12 s²
    // triangles.
    for (const Case& c : {Case{1, 8, 12}, Case{2, 26, 48}, Case{5, 152, 300}}) {
        SCOPED_TRACE(c.segments);
        GeometryPtr cube(geomCreateCube(2.0f, c.segments));
        ASSERT_EQ(cube->vertexCount, c.vertices);
        EXPECT_EQ(cube->slots[0]->triangleCount, c.triangles);
        // Unlike the torus, the cube builder adds no VTXAlbedo attribute.
        EXPECT_EQ(geomFindAttribute(cube.get(), "VTXAlbedo"), nullptr);
        for (uint32_t v = 0; v < cube->vertexCount; ++v) {
            const auto t = uv(*cube, v);
            EXPECT_TRUE(t[0] >= 0.0f && t[0] <= 1.0f && t[1] >= 0.0f && t[1] <= 1.0f) << v;
            const Vec p = attribute3(*cube, "VTXCoords", v);
            const Vec n = attribute3(*cube, "VTXNormals", v);
            // The positions are compared exactly, so only vertices placed at exactly ±1 are
            // checked. The expected corner normals are not unit length (about 0.577 and 0.6), so
            // corner normals here are not renormalised.
            if (p == Vec{-1, -1, -1})
                EXPECT_VEC_NEAR(n, -1.0f / 3, -1.0f / 3, -1.0f / 3);
            if (p == Vec{-1, 1, -1})
                EXPECT_VEC_NEAR(n, -0.4f, 0.2f, -0.4f);
        }
        Winding winding = checkWinding(*cube, 0, fromOrigin);
        EXPECT_EQ(winding.inward, 0);
        EXPECT_EQ(winding.degenerate, 0);
    }
}

TEST(Primitives, SplitFaceCube)
{
    // Faces share no vertices: 6 × 4 = 24 vertices, each carrying its own face's flat normal. UVs
    // are not remapped to 0..1, so vertex 0 gets (-1, -1).
    GeometryPtr cube(geomCreateCubeSplitFaces(2.0f, 1));
    EXPECT_EQ(cube->vertexCount, 24u);
    EXPECT_EQ(cube->slots[0]->triangleCount, 12u);
    EXPECT_VEC_NEAR(attribute3(*cube, "VTXCoords", 0), -1.0f, -1.0f, -1.0f);
    EXPECT_VEC_NEAR(attribute3(*cube, "VTXNormals", 0), 0.0f, 0.0f, -1.0f);
    // UVs are the rotated x and y as they are.
    EXPECT_EQ(uv(*cube, 0), (std::array<float, 2>{-1.0f, -1.0f}));

    // With 3 segments each face has 4 × 4 = 16 vertices and 2 · 9 = 18 triangles, giving 96 and
    // 108. Vertex face · 16 + 5 sits inside each face's grid (row 1, column 1). sides lists the
    // face order -Z, -X, +Z, +X, -Y, +Y.
    GeometryPtr fine(geomCreateCubeSplitFaces(1.0f, 3));
    EXPECT_EQ(fine->vertexCount, 96u);
    EXPECT_EQ(fine->slots[0]->triangleCount, 108u);
    const Vec sides[6] = {{0, 0, -1}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    for (uint32_t face = 0; face < 6; ++face) {
        const Vec n = attribute3(*fine, "VTXNormals", face * 16 + 5);
        EXPECT_VEC_NEAR(n, sides[face][0], sides[face][1], sides[face][2]);
    }
    Winding winding = checkWinding(*fine, 0, fromOrigin);
    EXPECT_EQ(winding.inward, 0);
    EXPECT_EQ(winding.degenerate, 0);
}

// Triangle count: 12 n² on the faces, 24 n on the strips (12 edges × 2 n), and 8 corners. With
// bevel 0 and n = 2 the strips have no width: 48 degenerate triangles plus 8 flat corners. A
// negative bevel acts like no bevel, with half-width 1. A bevel of 1 or more shrinks each face to
// a point, so the 12 face triangles and 24 strip triangles collapse while the corners stay.
TEST(Primitives, BevelledCube)
{
    struct Case {
        float bevel;
        int32_t segments;
        int degenerate;  // zero-area faces, strips and corners
        float faceHalfWidth;
    };
    const Case cases[] = {
        {0.25f, 1, 0, 0.75f}, {0.25f, 3, 0, 0.75f}, {0.0f, 2, 12 * 4 + 8, 1.0f},
        {-0.5f, 1, 12 * 2 + 8, 1.0f}, {1.0f, 1, 12 + 24, 0.0f}, {3.0f, 1, 12 + 24, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bevel " << c.bevel << " segments " << c.segments);
        GeometryPtr cube(geomCreateCubeBevel(2.0f, c.bevel, c.segments));
        const uint32_t n = uint32_t(c.segments);
        // Each face is its own (n+1)² grid, so n = 1 gives 24 vertices.
        EXPECT_EQ(cube->vertexCount, 6 * (n + 1) * (n + 1));
        EXPECT_EQ(cube->slots[0]->triangleCount, 12 * n * n + 24 * n + 8);
        // Every face stays at distance 1 from the centre, shrunk to the bevelled width.
        for (uint32_t v = 0; v < cube->vertexCount; ++v) {
            const Vec p = attribute3(*cube, "VTXCoords", v);
            // The largest absolute coordinate equals 1 for every vertex. Bevelling slides vertices
            // along the surface of the size-2 cube and never cuts into it.
            EXPECT_NEAR(std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])}), 1.0f, 1e-5f) << v;
        }
        const Vec corner = attribute3(*cube, "VTXCoords", 0);
        // The face half-width is 1 − bevel, floored at 0. For example, 0.25 gives 0.75, and 3.0
        // gives the same 0 as 1.0.
        EXPECT_NEAR(std::fabs(corner[0]), c.faceHalfWidth, 1e-5f);
        EXPECT_NEAR(std::fabs(corner[1]), c.faceHalfWidth, 1e-5f);
        Winding winding = checkWinding(*cube, 0, fromOrigin);
        EXPECT_EQ(winding.inward, 0);
        EXPECT_EQ(winding.degenerate, c.degenerate);
    }
    // Face 1 is +X with the flat face normal on its vertices.
    GeometryPtr cube(geomCreateCubeBevel(2.0f, 0.5f, 1));
    // With n = 1, face f owns vertices 4 f to 4 f + 3. Vertex 4 is the first of +X, and vertex 23
    // is the last of face 5 (+Y).
    EXPECT_VEC_NEAR(attribute3(*cube, "VTXNormals", 4), 1.0f, 0.0f, 0.0f);
    EXPECT_VEC_NEAR(attribute3(*cube, "VTXNormals", 23), 0.0f, 1.0f, 0.0f);
}

TEST(Primitives, Plane)
{
    // Size 2 and 2 segments give a 3 × 3 grid. Passing true adds a second slot with each triangle
    // reversed (3,1,0 versus 0,1,3), so both slots have 2 · 2 · 2 = 8 triangles. Vertex 5 is row
    // 1, column 2: position (1, 0, 0) and UV (1, 0.5), which places the default plane in XY.
    GeometryPtr plane(geomCreatePlane(2.0f, 2, true, false));
    EXPECT_EQ(plane->vertexCount, 9u);
    ASSERT_EQ(plane->slots.size(), 2u);
    EXPECT_EQ(plane->slots[0]->triangleCount, 8u);
    EXPECT_EQ(plane->slots[1]->triangleCount, 8u);
    const uint32_t* front = geomSlotTriangles(plane->slots[0].get());
    const uint32_t* back = geomSlotTriangles(plane->slots[1].get());
    EXPECT_EQ(std::vector<uint32_t>(front, front + 6), (std::vector<uint32_t>{3, 1, 0, 4, 1, 3}));
    EXPECT_EQ(std::vector<uint32_t>(back, back + 6), (std::vector<uint32_t>{0, 1, 3, 3, 1, 4}));
    EXPECT_VEC_NEAR(attribute3(*plane, "VTXCoords", 5), 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(uv(*plane, 5), (std::array<float, 2>{1.0f, 0.5f}));

    struct Case {
        bool xz;
        Vec normal;
    };
    // The XY plane's front faces -Z and the XZ plane's front faces +Y. The back slot must face the
    // reversed direction everywhere.
    for (const Case& c : {Case{false, {0, 0, -1}}, Case{true, {0, 1, 0}}}) {
        SCOPED_TRACE(c.xz);
        GeometryPtr one(geomCreatePlane(1.0f, 3, true, c.xz));
        EXPECT_EQ(one->vertexCount, 16u);
        EXPECT_VEC_NEAR(attribute3(*one, "VTXNormals", 6), c.normal[0], c.normal[1], c.normal[2]);
        const Vec normal = c.normal;
        const Vec reversed = {-normal[0], -normal[1], -normal[2]};
        EXPECT_EQ(checkWinding(*one, 0, [normal](const Vec&) { return normal; }).inward, 0);
        EXPECT_EQ(checkWinding(*one, 1, [reversed](const Vec&) { return reversed; }).inward, 0);
    }
    // Without the back side there is just one slot.
    GeometryPtr single(geomCreatePlane(1.0f, 1, false, true));
    EXPECT_EQ(single->slots.size(), 1u);
}

// Triangles share no corners, so 200 triangles give 600 vertices and 600 × 12 bytes per attribute.
// Building `other` in between shows that each call starts the generator afresh. Corners are
// indexed in reverse order (2,1,0).
TEST(Primitives, TriangleCloudIsReproducibleAndBounded)
{
    const float a = 3.0f, b = 0.5f;
    GeometryPtr first(geomCreateTriangleCloud(a, b, 200));
    GeometryPtr other(geomCreateTriangleCloud(1.0f, 2.0f, 7));
    GeometryPtr second(geomCreateTriangleCloud(a, b, 200));
    ASSERT_EQ(first->vertexCount, 600u);
    EXPECT_EQ(first->slots[0]->triangleCount, 200u);
    const size_t bytes = 600 * 12;
    for (const char* name : {"VTXCoords", "VTXNormals"})
        EXPECT_EQ(std::memcmp(geomFindAttributeBuffer(first.get(), name), geomFindAttributeBuffer(second.get(), name),
                              bytes),
                  0)
            << name;
    const uint32_t* index = geomSlotTriangles(first->slots[0].get());
    EXPECT_EQ(std::vector<uint32_t>(index, index + 6), (std::vector<uint32_t>{2, 1, 0, 5, 4, 3}));
    for (uint32_t v = 0; v < first->vertexCount; ++v) {
        // The offset is clamped to length a, and no corner lies farther than b/√2 from the
        // triangle's centre, so a + b bounds every point.
        EXPECT_LE(length(attribute3(*first, "VTXCoords", v)), a + b) << v;
        // The three corners share the unnormalised normal of length b^2.
        EXPECT_NEAR(length(attribute3(*first, "VTXNormals", v)), b * b, 1e-5f) << v;
    }
}

TEST(Primitives, Icosphere)
{
    struct Case {
        int32_t subdivisions;
        int32_t points;
        int32_t triangles;
    };
    // Subdivision s gives 10 · 4^s + 2 points and 20 · 4^s triangles. For example, 1 → 42 and 80.
    for (const Case& c : {Case{1, 42, 80}, Case{2, 162, 320}, Case{5, 10242, 20480}}) {
        SCOPED_TRACE(c.subdivisions);
        MeshData mesh = geomIcosphereMesh(c.subdivisions);
        ASSERT_EQ(mesh.pointCount, c.points);
        ASSERT_EQ(mesh.triangleCount, c.triangles);
        ASSERT_EQ(mesh.normals.size(), size_t(c.points) * 3);
        for (int32_t p = 0; p < mesh.pointCount; ++p) {
            const Vec point = {mesh.points[p * 3], mesh.points[p * 3 + 1], mesh.points[p * 3 + 2]};
            const Vec normal = {mesh.normals[p * 3], mesh.normals[p * 3 + 1], mesh.normals[p * 3 + 2]};
            ASSERT_NEAR(length(point), 1.0f, 1e-5f) << p;
            ASSERT_NEAR(length(normal), 1.0f, 1e-5f) << p;
            // Both vectors are unit length, so a dot product above 0.99 means each normal is
            // within about 8 degrees of its point's radial direction.
            ASSERT_GT(dot(point, normal), 0.99f) << p;
        }
        // Converting the mesh neither splits nor adds points.
        GeometryPtr sphere(geomFromMeshData(mesh));
        EXPECT_EQ(sphere->vertexCount, uint32_t(c.points));
        Winding winding = checkWinding(*sphere, 0, fromOrigin);
        EXPECT_EQ(winding.inward, 0);
        EXPECT_EQ(winding.degenerate, 0);
    }
}

TEST(Primitives, FromMeshDataWithoutNormals)
{
    // A tetrahedron around the origin, faces wound outward.
    MeshData mesh;
    mesh.points = {1, 1, 1, -1, -1, 1, -1, 1, -1, 1, -1, -1};
    mesh.pointCount = 4;
    // Each face through vertex 0 has a normal opposite the vertex it leaves out: (1,-1,1),
    // (1,1,-1) and (-1,1,1), each over √3. Their sum is (1,1,1) before the division by 3.
    mesh.triangles = {0, 1, 3, 0, 2, 1, 0, 3, 2, 1, 2, 3};
    mesh.triangleCount = 4;
    GeometryPtr geometry(geomFromMeshData(mesh));
    EXPECT_EQ(geometry->vertexCount, 4u);
    EXPECT_EQ(geometry->slots[0]->triangleCount, 4u);
    // Corner (1, 1, 1) averages the unit normals of its three faces: (1, 1, 1) / (3 sqrt 3).
    const Vec n = attribute3(*geometry, "VTXNormals", 0);
    EXPECT_NEAR(n[0], 1.0f / (3.0f * std::sqrt(3.0f)), 1e-5f);
    EXPECT_NEAR(n[0], n[1], 1e-6f);
    EXPECT_NEAR(n[0], n[2], 1e-6f);
    EXPECT_EQ(checkWinding(*geometry, 0, fromOrigin).inward, 0);

    // A triangle naming a point past the mesh is dropped, not read.
    mesh.triangles.insert(mesh.triangles.end(), {0, 1, 9});
    mesh.triangleCount = 5;
    LogCapture log;
    GeometryPtr guarded(geomFromMeshData(mesh));
    EXPECT_EQ(guarded->slots[0]->triangleCount, 4u);
    EXPECT_EQ(log.count("Dropped 1 triangles naming points past the mesh's 4 points"), 1) << log.dump();
}

TEST(Primitives, WeldMergesClosePointsAndDropsCollapsedTriangles)
{
    MeshData mesh;
    // Two triangles sharing an edge, each with its own copies of the shared points
    // (one copy 0.0001 off), and a third triangle that collapses onto an edge.
    mesh.points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1.0001f, 0, 0, 0, 0};
    mesh.pointCount = 7;
    // At tolerance 0.01, point 3 merges with 1, point 5 with 2 and point 6 with 0, leaving 4
    // points. Triangle (0,6,1) becomes (0,0,1) and is dropped as collapsed.
    mesh.triangles = {0, 1, 2, 3, 4, 5, 0, 6, 1};
    mesh.triangleCount = 3;
    MeshData welded = geomWeldMesh(mesh, 0.01f);
    EXPECT_EQ(welded.pointCount, 4);
    EXPECT_EQ(welded.triangleCount, 2);
}

TEST(Primitives, BadCountsAreRaisedOrLowered)
{
    struct Case {
        const char* what;
        std::function<Geometry*()> build;
        uint32_t vertices;
        const char* warning;
    };
    // Counts below 1 are raised to 1 and logged. Torus rings 0 gives a (1+1) × (3+1) grid, 8
    // vertices. Torus sides -3 gives (3+1) × (1+1), also 8. The plane gives (1+1)² = 4, and the
    // cloud gives one triangle's 3.
    const Case cases[] = {
        {"torus 0", [] { return geomCreateTorus(1, 0.5f, 0, 3); }, 8, "Torus rings 0 raised to 1"},
        {"torus -3", [] { return geomCreateTorus(1, 0.5f, 3, -3); }, 8, "Torus sides -3 raised to 1"},
        {"cube 0", [] { return geomCreateCube(1, 0); }, 8, "Cube segments 0 raised to 1"},
        {"split -3", [] { return geomCreateCubeSplitFaces(1, -3); }, 24, "Cube segments -3 raised to 1"},
        {"bevel 0", [] { return geomCreateCubeBevel(1, 0.1f, 0); }, 24, "Cube segments 0 raised to 1"},
        {"plane -3", [] { return geomCreatePlane(1, -3, false, false); }, 4, "Plane segments -3 raised to 1"},
        {"cloud 0", [] { return geomCreateTriangleCloud(1, 1, 0); }, 3, "Triangle count 0 raised to 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        GeometryPtr geometry(c.build());
        EXPECT_EQ(geometry->vertexCount, c.vertices);
        EXPECT_LE(geometry->vertexCount, kPrimitiveMaxVertices);
        EXPECT_EQ(log.count(c.warning), 1) << log.dump();
    }
    LogCapture log;
    // Icosphere subdivisions are clamped to 1..5 with a warning, so 0 gives the 42 points of level
    // 1 and 1000 gives the 10242 of level 5.
    EXPECT_EQ(geomIcosphereMesh(0).pointCount, 42);
    EXPECT_EQ(geomIcosphereMesh(1000).pointCount, 10242);
    EXPECT_EQ(log.count("Icosphere subdivisions 0 raised to 1"), 1) << log.dump();
    EXPECT_EQ(log.count("Icosphere subdivisions 1000 lowered to 5"), 1) << log.dump();
}

// Each point's normal is the area-weighted mean of the faces around it: the
// sum of their unnormalised cross products, normalised. On a subdivided
// icosphere the faces differ in size, so an unweighted mean is off.
TEST(Primitives, IcosphereNormalsWeighFacesByArea)
{
    MeshData mesh = geomIcosphereMesh(2);
    // Sums in double so the reference is more exact than the float normals under test.
    std::vector<double> sum(size_t(mesh.pointCount) * 3, 0.0);
    auto point = [&](int32_t p) {
        return Vec{mesh.points[p * 3], mesh.points[p * 3 + 1], mesh.points[p * 3 + 2]};
    };
    // Each face's unnormalised cross product is added to all three of its corners, so larger faces
    // pull harder.
    for (int32_t t = 0; t < mesh.triangleCount; ++t) {
        const int32_t a = mesh.triangles[t * 3], b = mesh.triangles[t * 3 + 1], c = mesh.triangles[t * 3 + 2];
        const Vec n = cross(sub(point(b), point(a)), sub(point(c), point(a)));
        for (int32_t p : {a, b, c})
            for (int i = 0; i < 3; ++i)
                sum[size_t(p) * 3 + size_t(i)] += n[size_t(i)];
    }
    double worst = 0.0;
    for (int32_t p = 0; p < mesh.pointCount; ++p) {
        const double* s = &sum[size_t(p) * 3];
        const double l = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        for (int i = 0; i < 3; ++i)
            worst = std::max(worst, std::fabs(s[i] / l - double(mesh.normals[size_t(p) * 3 + size_t(i)])));
    }
    EXPECT_LT(worst, 1e-5);
}

// The strips between the bevelled faces: the first of the four along -Z
// (form a) and the first of the four around the sides (form b), by vertex
// number, for one segment: face f's grid starts at vertex 4 f, and v_f(i, k)
// is 4 f + 2 i + k.
TEST(Primitives, BevelStripsSplitAlongTheirDiagonal)
{
    // With n = 1, triangles 0–11 are the six faces, 12–35 are the twelve two-triangle strips, and
    // 36 onward are the corners. Triangle 20 therefore starts the fifth strip.
    GeometryPtr cube(geomCreateCubeBevel(2.0f, 0.5f, 1));
    const uint32_t* index = geomSlotTriangles(cube->slots[0].get());
    auto triangle = [&](uint32_t t) { return std::vector<uint32_t>(index + 3 * t, index + 3 * t + 3); };
    // Strip 1: A = face 0 row 0 from k = 1 to 0 (1, 0); B = face 4 row 0 (16, 17); form a.
    EXPECT_EQ(triangle(12), (std::vector<uint32_t>{1, 16, 17}));
    EXPECT_EQ(triangle(13), (std::vector<uint32_t>{17, 0, 1}));
    // Strip 5: A = face 0 column 1 (1, 3); B = face 1 column 0 (4, 6); form b.
    EXPECT_EQ(triangle(20), (std::vector<uint32_t>{6, 4, 1}));
    EXPECT_EQ(triangle(21), (std::vector<uint32_t>{1, 3, 6}));
    // The first corner: v_0(0, 0), v_4(0, 1), v_3(0, 1).
    EXPECT_EQ(triangle(36), (std::vector<uint32_t>{0, 17, 13}));
}

// The cloud's first triangle worked out by hand from the generator's fixed
// state: rotations about +Y, +X, +Z by the first three words' angles, and the
// offset's x, y and z from the sixth, fifth and fourth.
TEST(Primitives, TriangleCloudPlacesItsFirstTriangleFromTheGeneratorsWords)
{
    // These are the generator's fixed starting words. Each step is a three-word xorshift that
    // returns the new z, and the check holds only while this matches the builder's own sequence.
    uint32_t x = 113213424u, y = 4051218096u, z = 475649493u;
    auto step = [&]() {
        x ^= x << 16;
        x ^= x >> 5;
        x ^= x << 1;
        const uint32_t t = x;
        x = y;
        y = z;
        z = t ^ x ^ y;
        return z;
    };
    const double pi = 3.14159265358979323846;
    // Takes the low 15 bits, maps 0..32767 onto -180..180 degrees, then converts to radians.
    auto angle = [&](uint32_t o) { return (double(o & 0x7FFF) / 32767.0 * 360.0 - 180.0) * pi / 180.0; };
    const double a = 3.0, b = 0.5;
    const uint32_t o1 = step(), o2 = step(), o3 = step(), o4 = step(), o5 = step(), o6 = step();
    // Maps the low 15 bits onto -a..a per axis. The result is then pulled back onto the sphere of
    // radius a when it lies outside it.
    auto offsetOf = [&](uint32_t o) { return double(o & 0x7FFF) / 32767.0 * 2.0 * a - a; };
    double offset[3] = {offsetOf(o6), offsetOf(o5), offsetOf(o4)};
    const double offsetLength = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
    if (offsetLength > a)
        for (double& c : offset)
            c *= a / offsetLength;
    const double base[3][3] = {{-b / 2, -b / 2, 0}, {b / 2, -b / 2, 0}, {0, b / 2, 0}};

    GeometryPtr cloud(geomCreateTriangleCloud(float(a), float(b), 3));
    for (int corner = 0; corner < 3; ++corner) {
        double p[3] = {base[corner][0], base[corner][1], base[corner][2]};
        // Angles come from the first, second and third words, but the rotations apply in Y, X, Z
        // order.
        const double ay = angle(o2), ax = angle(o1), az = angle(o3);
        double q[3] = {p[0] * std::cos(ay) + p[2] * std::sin(ay), p[1], -p[0] * std::sin(ay) + p[2] * std::cos(ay)};
        double r[3] = {q[0], q[1] * std::cos(ax) - q[2] * std::sin(ax), q[1] * std::sin(ax) + q[2] * std::cos(ax)};
        double s[3] = {r[0] * std::cos(az) - r[1] * std::sin(az), r[0] * std::sin(az) + r[1] * std::cos(az), r[2]};
        const Vec actual = attribute3(*cloud, "VTXCoords", uint32_t(corner));
        // The tolerance of 1e-4 allows for the builder working in float while this rebuilds the
        // triangle in double.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(actual[size_t(i)], s[i] + offset[i], 1e-4) << "corner " << corner << " axis " << i;
    }
}
