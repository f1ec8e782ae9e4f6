/*
 * Builds procedural geometry (torus, three kinds of cube, a plane, a seeded triangle cloud) and
 * turns triangle meshes into geometry, including an icosphere that is subdivided, welded by
 * geomWeldMesh and given smooth normals. Each Geometry builder clamps its counts, creates the
 * geometry with a vertex count, slot count and attribute list, and writes attributes through a
 * Writer into the CPU copies. It then reserves and appends triangles and finally marks every
 * buffer dirty. Vertex numbers written by the attribute loops and those named by the triangle
 * loops share one row-major layout, so changing one means changing the other.
 */
#include "scene/primitives.h"

#include "engine/api/buffer.h"
#include "engine/matrix.h"
#include "engine/log.h"
#include "graph/cvar.h"
#include "scene/xorshift.h"

#include <tsl/robin_map.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace {

using Vec = std::array<float, 3>;

// ---- Counts ----

int32_t clampCount(const char* what, int32_t count, int32_t minimum, int32_t maximum)
{
    // Only bounds the value and warns. For example, a count of -3 with minimum 1 logs "-3 raised
    // to 1" and returns 1. Callers pass a minimum of 1, so the later divisions by the count are
    // never by zero.
    if (count < minimum) {
        LOG_WARNING("%s %d raised to %d", what, count, minimum);
        return minimum;
    }
    if (count > maximum) {
        LOG_WARNING("%s %d lowered to %d", what, count, maximum);
        return maximum;
    }
    return count;
}

// ---- Rotations (right-handed, degrees) ----

Vec rotated(const Vec& v, const Vec3& axis, float degrees)
{
    // Copies into the engine vector type, rotates in place by `degrees` about `axis`, and copies
    // back.
    Vec3 p{v[0], v[1], v[2]};
    vecRotateAroundAxis(p, axis, degrees);
    return {p.x, p.y, p.z};
}

Vec rotateX(const Vec& v, float degrees)
{
    return rotated(v, {1.0f, 0.0f, 0.0f}, degrees);
}

Vec rotateY(const Vec& v, float degrees)
{
    return rotated(v, {0.0f, 1.0f, 0.0f}, degrees);
}

Vec rotateZ(const Vec& v, float degrees)
{
    return rotated(v, {0.0f, 0.0f, 1.0f}, degrees);
}

// ---- Writing vertices ----

struct Writer {
    // Looks up the four named attribute buffers once. Vertex v sits at float offset v * 3, or v *
    // 2 for UV. A builder should only call the methods whose attribute it listed in geomCreate.
    explicit Writer(Geometry* g)
        : coords(reinterpret_cast<float*>(geomFindAttributeBuffer(g, "VTXCoords"))),
          uv0(reinterpret_cast<float*>(geomFindAttributeBuffer(g, "VTXUV0"))),
          normals(reinterpret_cast<float*>(geomFindAttributeBuffer(g, "VTXNormals"))),
          albedo(reinterpret_cast<float*>(geomFindAttributeBuffer(g, "VTXAlbedo")))
    {
    }

    // No bounds check: `v` must be below the vertex count given to geomCreate.
    void position(uint32_t v, const Vec& p) const { std::memcpy(coords + size_t(v) * 3, p.data(), sizeof(Vec)); }
    void uv(uint32_t v, float u, float w) const
    {
        uv0[size_t(v) * 2] = u;
        uv0[size_t(v) * 2 + 1] = w;
    }
    void normal(uint32_t v, const Vec& n) const { std::memcpy(normals + size_t(v) * 3, n.data(), sizeof(Vec)); }
    // Albedo is written as (1, 1, 1) for the vertex.
    void white(uint32_t v) const { std::fill_n(albedo + size_t(v) * 3, 3, 1.0f); }

    float* coords;
    float* uv0;
    float* normals;
    float* albedo;
};

// Every CPU copy of the geometry was written.
void markAttributesDirty(Geometry* geometry)
{
    // Sets the dirty flag on every buffer, so builders call it last, after all CPU writes,
    // including geomComputeNormals.
    for (GFXAPI::Buffer* buffer : geometry->buffers)
        buffer->dirty = 1;
}

// Room for all the triangles a builder appends, so that appending one at a
// time never regrows the index buffer.
void reserveTriangles(GeometrySlot* slot, uint32_t triangles)
{
    // The triangle count is reset to zero so that the following geomAppendTriangle calls start at
    // the first triangle.
    geomReserveIndices(slot, triangles);
    slot->triangleCount = 0;
}

// Lattice keys are dense integers; spread them before the power-of-two table sees them.
struct LatticeHash {
    size_t operator()(uint64_t key) const
    {
        // Shift, multiply by an odd constant, shift again, so that neighbouring keys such as 5 and
        // 6 end up differing in many bits.
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdull;
        key ^= key >> 33;
        return size_t(key);
    }
};

// The two triangles of every cell of an (n + 1) x (n + 1) grid starting at `base`.
void appendGrid(GeometrySlot* slot, uint32_t base, uint32_t n, bool reversed)
{
    // Vertices are row-major with n + 1 per row. For n = 2 and cell (i = 1, k = 0) at base 0, the
    // corners are v00 = 3, v01 = 4, v10 = 6 and v11 = 7. `reversed` appends the same two triangles
    // with their corner order flipped.
    const uint32_t row = n + 1;
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t v00 = base + i * row + k;
            const uint32_t v01 = v00 + 1;
            const uint32_t v10 = v00 + row;
            const uint32_t v11 = v10 + 1;
            if (reversed) {
                geomAppendTriangle(slot, v00, v01, v10);
                geomAppendTriangle(slot, v10, v01, v11);
            } else {
                geomAppendTriangle(slot, v10, v01, v00);
                geomAppendTriangle(slot, v11, v01, v10);
            }
        }
    }
}

// Six rotated (n + 1)^2 grids of the same flat base face.
struct FaceTurn {
    // Degrees about Y, applied first; `pitch` is degrees about X, applied second.
    float yaw;
    float pitch;
};

void writeCubeFaces(const Writer& out, const FaceTurn (&faces)[6], uint32_t n, float extent, float depth,
                    float uvScale)
{
    // Face `face` takes vertices face * grid onwards, the same base that appendGrid is given. The
    // flat face is a square of side `extent` centred on the Z axis at z = depth. For example, n =
    // 2, extent 1, i = 2, k = 0 gives (-0.5, 0.5, depth) before the turn.
    const uint32_t grid = (n + 1) * (n + 1);
    for (uint32_t face = 0; face < 6; ++face) {
        for (uint32_t i = 0; i <= n; ++i) {
            for (uint32_t k = 0; k <= n; ++k) {
                const uint32_t v = face * grid + i * (n + 1) + k;
                Vec p = {(float(k) / float(n) - 0.5f) * extent, (float(i) / float(n) - 0.5f) * extent, depth};
                p = rotateX(rotateY(p, faces[face].yaw), faces[face].pitch);
                out.position(v, p);
                // With a positive uvScale the rotated x and y are scaled and shifted by 0.5. For
                // face 0 of a bevel-0 cube, x runs from -size/2 to size/2, so u runs from 0 to 1.
                // With uvScale 0 the raw x and y are used.
                if (uvScale > 0.0f)
                    out.uv(v, p[0] * uvScale + 0.5f, p[1] * uvScale + 0.5f);
                else
                    out.uv(v, p[0], p[1]);
                out.white(v);
            }
        }
    }
}

}  // namespace

// ---- Torus ----

Geometry* geomCreateTorus(float majorRadius, float minorRadius, int32_t rings, int32_t sides)
{
    // Both counts are at least 1, so the angle divisions below never divide by zero.
    rings = clampCount("Torus rings", rings, 1, kPrimitiveMaxTorusCount);
    sides = clampCount("Torus sides", sides, 1, kPrimitiveMaxTorusCount);
    // One extra column and row repeat angle 0 at 2π, so u and v reach 1 without sharing seam
    // vertices. For example, rings 2 and sides 3 give 4 columns and 12 vertices.
    const uint32_t columns = uint32_t(sides) + 1;
    const uint32_t vertexCount = (uint32_t(rings) + 1) * columns;
    Geometry* geometry = geomCreate(vertexCount, 1, {geomAttrCoords, geomAttrUV0, geomAttrNormals, geomAttrAlbedo});
    const Writer out(geometry);
    for (int32_t j = 0; j <= rings; ++j) {
        const float theta = float(double(j) * 2.0 * std::numbers::pi / double(rings));
        for (int32_t k = 0; k <= sides; ++k) {
            const float phi = float(double(k) * 2.0 * std::numbers::pi / double(sides));
            const uint32_t v = uint32_t(j) * columns + uint32_t(k);
            // `w` is the distance from the Y axis. The ring of radius majorRadius lies in the XZ
            // plane, and the tube of radius minorRadius goes round it.
            const float w = majorRadius + minorRadius * std::cos(phi);
            const Vec p = {w * std::cos(theta), minorRadius * std::sin(phi), w * std::sin(theta)};
            // Points from the tube centre on the ring to the surface point, so its length is
            // |minorRadius|. A zero minorRadius leaves a zero normal.
            Vec n = {p[0] - majorRadius * std::cos(theta), p[1], p[2] - majorRadius * std::sin(theta)};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (length > 0.0f)
                n = {n[0] / length, n[1] / length, n[2] / length};
            out.position(v, p);
            out.uv(v, float(k) / float(sides), float(j) / float(rings));
            out.normal(v, n);
            out.white(v);
        }
    }
    GeometrySlot* slot = geometry->slots[0].get();
    // Two triangles for each of the rings * sides quads.
    reserveTriangles(slot, 2 * uint32_t(rings) * uint32_t(sides));
    for (uint32_t j = 0; j < uint32_t(rings); ++j) {
        for (uint32_t k = 0; k < uint32_t(sides); ++k) {
            const uint32_t v00 = j * columns + k;
            const uint32_t v01 = v00 + 1;
            const uint32_t v10 = v00 + columns;
            const uint32_t v11 = v10 + 1;
            geomAppendTriangle(slot, v00, v01, v10);
            geomAppendTriangle(slot, v10, v01, v11);
        }
    }
    markAttributesDirty(geometry);
    return geometry;
}

// ---- Cubes ----

Geometry* geomCreateCube(float size, int32_t segments)
{
    // Vertices are shared between faces. Each is a surface point of an (n + 1)^3 integer lattice,
    // numbered the first time any face visits it.
    const uint32_t n = uint32_t(clampCount("Cube segments", segments, 1, kPrimitiveMaxCubeSegments));
    // keyOf packs (a, b, c) as a + side * (b + side * c), which is unique for coordinates up to n.
    // For n = 2 (side 3), (1, 2, 0) gives 7 and (0, 0, 1) gives 9.
    const uint64_t side = n + 1;
    auto keyOf = [side](uint32_t a, uint32_t b, uint32_t c) { return a + side * (b + side * uint64_t(c)); };

    // Lattice points of the surface, face by face; shared edge and corner points once.
    struct Point {
        uint32_t a, b, c;
    };
    std::vector<Point> points;
    // A cube lattice has (n + 1)^3 - (n - 1)^3 = 6n^2 + 2 surface points. That is 8 for n = 1 and
    // 26 for n = 2, so neither container regrows.
    points.reserve(6 * size_t(n) * n + 2);
    tsl::robin_map<uint64_t, uint32_t, LatticeHash> numbers;
    numbers.reserve(points.capacity());
    auto collect = [&](uint32_t a, uint32_t b, uint32_t c) {
        // emplace only succeeds for an unseen key. Edge and corner points met again on a later
        // face keep their first number and are not pushed twice.
        if (numbers.emplace(keyOf(a, b, c), uint32_t(points.size())).second)
            points.push_back({a, b, c});
    };
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= n; ++j)
            collect(j, i, 0);
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= n; ++j)
            collect(j, i, n);
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= n; ++j)
            collect(0, j, i);
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= n; ++j)
            collect(n, j, i);
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= n; ++j)
            collect(j, 0, i);
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= n; ++j)
            collect(j, n, i);

    // Only coordinates, UV and normals are requested, so the Writer is never asked for albedo
    // here.
    Geometry* geometry = geomCreate(uint32_t(points.size()), 1, {geomAttrCoords, geomAttrUV0, geomAttrNormals});
    const Writer out(geometry);
    // For size 2 and n = 4, step is 0.5 and half is 1, so lattice 0..4 maps to -1..1.
    const float step = size / float(n);
    const float half = size / 2.0f;
    for (uint32_t v = 0; v < points.size(); ++v) {
        const Point& point = points[v];
        const Vec p = {float(point.a) * step - half, float(point.b) * step - half, float(point.c) * step - half};
        out.position(v, p);
        out.uv(v, p[0] / size + 0.5f, p[1] / size + 0.5f);
    }

    GeometrySlot* slot = geometry->slots[0].get();
    // Two triangles per cell, n^2 cells per face, six faces.
    reserveTriangles(slot, 12 * n * n);
    // find is dereferenced unchecked. Every lattice point a triangle names lies on the surface and
    // was collected above.
    auto at = [&](uint32_t a, uint32_t b, uint32_t c) { return numbers.find(keyOf(a, b, c))->second; };
    auto triangle = [&](const std::array<uint32_t, 3>& p0, const std::array<uint32_t, 3>& p1,
                        const std::array<uint32_t, 3>& p2) {
        geomAppendTriangle(slot, at(p0[0], p0[1], p0[2]), at(p1[0], p1[1], p1[2]), at(p2[0], p2[1], p2[2]));
    };
    // Each pair of calls covers cell (j, i) of one face, in the same face order as the collection
    // loops. The corner order differs from face to face.
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) {
            triangle({j, i, 0}, {j, i + 1, 0}, {j + 1, i, 0});
            triangle({j + 1, i, 0}, {j, i + 1, 0}, {j + 1, i + 1, 0});
            triangle({j + 1, i, n}, {j, i + 1, n}, {j, i, n});
            triangle({j + 1, i + 1, n}, {j, i + 1, n}, {j + 1, i, n});
            triangle({0, j, i}, {0, j, i + 1}, {0, j + 1, i});
            triangle({0, j + 1, i}, {0, j, i + 1}, {0, j + 1, i + 1});
            triangle({n, j + 1, i}, {n, j, i + 1}, {n, j, i});
            triangle({n, j + 1, i + 1}, {n, j, i + 1}, {n, j + 1, i});
            triangle({j + 1, 0, i}, {j, 0, i + 1}, {j, 0, i});
            triangle({j + 1, 0, i + 1}, {j, 0, i + 1}, {j + 1, 0, i});
            triangle({j, n, i}, {j, n, i + 1}, {j + 1, n, i});
            triangle({j + 1, n, i}, {j, n, i + 1}, {j + 1, n, i + 1});
        }
    }
    geomComputeNormals(geometry);
    markAttributesDirty(geometry);
    return geometry;
}

Geometry* geomCreateCubeSplitFaces(float size, int32_t segments)
{
    // Every face gets its own (n + 1)^2 vertices, so no vertex is shared across an edge. For n = 1
    // that is 24 vertices against 8 in geomCreateCube.
    static const FaceTurn kFaces[6] = {{0, 0}, {90, 0}, {180, 0}, {270, 0}, {0, -90}, {0, 90}};
    const uint32_t n = uint32_t(clampCount("Cube segments", segments, 1, kPrimitiveMaxCubeSegments));
    const uint32_t grid = (n + 1) * (n + 1);
    Geometry* geometry =
        geomCreate(6 * grid, 1, {geomAttrCoords, geomAttrUV0, geomAttrNormals, geomAttrAlbedo});
    const Writer out(geometry);
    // UVs are the rotated (x, y) as they are.
    writeCubeFaces(out, kFaces, n, size, -size / 2.0f, 0.0f);
    reserveTriangles(geometry->slots[0].get(), 12 * n * n);
    for (uint32_t face = 0; face < 6; ++face)
        appendGrid(geometry->slots[0].get(), face * grid, n, false);
    geomComputeNormals(geometry);
    markAttributesDirty(geometry);
    return geometry;
}

// The faces are shrunk to side w = (1 - b) * size but stay size/2 from the centre. The gaps are
// filled with 12 edge strips of n quads and 8 corner triangles, matching the reserve of 12n^2 +
// 24n + 8. For size 2 and bevel 0.25, w is 1.5. At bevel 0 the strips have zero area.
Geometry* geomCreateCubeBevel(float size, float bevel, int32_t segments)
{
    // Faces: 0 -Z, 1 +X, 2 +Z, 3 -X, 4 -Y, 5 +Y.
    static const FaceTurn kFaces[6] = {{0, 0}, {-90, 0}, {-180, 0}, {-270, 0}, {180, 90}, {180, -90}};
    const uint32_t n = uint32_t(clampCount("Cube segments", segments, 1, kPrimitiveMaxCubeSegments));
    const float b = std::clamp(bevel, 0.0f, 1.0f);
    const float w = (1.0f - b) * size;
    const uint32_t grid = (n + 1) * (n + 1);
    Geometry* geometry =
        geomCreate(6 * grid, 1, {geomAttrCoords, geomAttrUV0, geomAttrNormals, geomAttrAlbedo});
    const Writer out(geometry);
    writeCubeFaces(out, kFaces, n, w, -0.5f * size, 1.0f / size);
    GeometrySlot* slot = geometry->slots[0].get();
    reserveTriangles(slot, 12 * n * n + 24 * n + 8);
    for (uint32_t face = 0; face < 6; ++face)
        appendGrid(slot, face * grid, n, false);
    // Flat face normals; the strips and corners below blend between them.
    geomComputeNormals(geometry);

    // Same numbering as writeCubeFaces: face, then row i, then column k.
    auto v = [&](uint32_t face, uint32_t i, uint32_t k) { return face * grid + i * (n + 1) + k; };
    // A border of a face grid: a fixed row (or column) walked forwards or backwards.
    struct Border {
        uint32_t face;
        bool row;
        bool last;  // row / column n, else 0
        bool reversed;
    };
    // t runs from 0 to n along the border. `reversed` walks it from n down to 0, so that two
    // facing borders pair point for point. For n = 2, border {0, row, first, reversed} maps t = 0
    // to v(0, 0, 2) = 2.
    auto along = [&](const Border& border, uint32_t t) {
        const uint32_t fixed = border.last ? n : 0;
        const uint32_t moving = border.reversed ? n - t : t;
        return border.row ? v(border.face, fixed, moving) : v(border.face, moving, fixed);
    };
    struct Strip {
        Border a;
        Border b;
        bool formA;
    };
    // Each entry joins a border of one face to the neighbouring face's border across a cube edge.
    // formA picks which vertex order the two triangles of each quad use.
    static const Strip kStrips[12] = {
        {{0, true, false, true}, {4, true, false, false}, true},
        {{4, true, true, false}, {2, true, false, false}, true},
        {{2, true, true, false}, {5, true, false, false}, true},
        {{5, true, true, false}, {0, true, true, true}, true},
        {{0, false, true, false}, {1, false, false, false}, false},
        {{1, false, true, false}, {2, false, false, false}, false},
        {{2, false, true, false}, {3, false, false, false}, false},
        {{3, false, true, false}, {0, false, false, false}, false},
        {{1, true, false, false}, {4, false, false, false}, false},
        {{4, false, true, true}, {3, true, false, false}, true},
        {{3, true, true, true}, {5, false, true, true}, false},
        {{5, false, false, true}, {1, true, true, false}, false},
    };
    for (const Strip& strip : kStrips) {
        for (uint32_t t = 0; t < n; ++t) {
            const uint32_t a0 = along(strip.a, t);
            const uint32_t a1 = along(strip.a, t + 1);
            const uint32_t b0 = along(strip.b, t);
            const uint32_t b1 = along(strip.b, t + 1);
            // The quad a0 a1 b1 b0 is split along the a0 to b1 diagonal in both forms.
            if (strip.formA) {
                geomAppendTriangle(slot, a0, b0, b1);
                geomAppendTriangle(slot, b1, a1, a0);
            } else {
                geomAppendTriangle(slot, b1, b0, a0);
                geomAppendTriangle(slot, a0, a1, b1);
            }
        }
    }
    // At each cube corner, the three face-grid corner vertices that meet there form one triangle.
    // The indices use n as the last row or column.
    const uint32_t corners[8][3] = {
        {v(0, 0, 0), v(4, 0, n), v(3, 0, n)}, {v(1, 0, 0), v(4, 0, 0), v(0, 0, n)},
        {v(2, 0, 0), v(4, n, 0), v(1, 0, n)}, {v(3, 0, 0), v(4, n, n), v(2, 0, n)},
        {v(3, n, n), v(5, n, n), v(0, n, 0)}, {v(0, n, n), v(5, n, 0), v(1, n, 0)},
        {v(1, n, n), v(5, 0, 0), v(2, n, 0)}, {v(2, n, n), v(5, 0, n), v(3, n, 0)},
    };
    for (const auto& corner : corners)
        geomAppendTriangle(slot, corner[0], corner[1], corner[2]);
    markAttributesDirty(geometry);
    return geometry;
}

// ---- Plane ----

Geometry* geomCreatePlane(float size, int32_t segments, bool doubleSided, bool xz)
{
    // Slot 1 exists only when doubleSided. Both slots index the same vertices, so they share one
    // normal.
    const uint32_t n = uint32_t(clampCount("Plane segments", segments, 1, kPrimitiveMaxPlaneSegments));
    Geometry* geometry = geomCreate((n + 1) * (n + 1), doubleSided ? 2 : 1,
                                    {geomAttrCoords, geomAttrUV0, geomAttrNormals, geomAttrAlbedo});
    const Writer out(geometry);
    const float step = size / float(n);
    const float half = size / 2.0f;
    // The normal is +Y for the XZ plane, otherwise -Z.
    const Vec normal = xz ? Vec{0.0f, 1.0f, 0.0f} : Vec{0.0f, 0.0f, -1.0f};
    for (uint32_t i = 0; i <= n; ++i) {
        for (uint32_t k = 0; k <= n; ++k) {
            const uint32_t v = i * (n + 1) + k;
            const float x = float(k) * step - half;
            const float y = float(i) * step - half;
            // In the XZ plane the row coordinate goes to z.
            out.position(v, xz ? Vec{x, 0.0f, y} : Vec{x, y, 0.0f});
            out.uv(v, float(k) / float(n), float(i) / float(n));
            out.normal(v, normal);
            out.white(v);
        }
    }
    reserveTriangles(geometry->slots[0].get(), 2 * n * n);
    appendGrid(geometry->slots[0].get(), 0, n, false);
    // Slot 1 gets the same grid with reversed corner order.
    if (doubleSided) {
        reserveTriangles(geometry->slots[1].get(), 2 * n * n);
        appendGrid(geometry->slots[1].get(), 0, n, true);
    }
    markAttributesDirty(geometry);
    return geometry;
}

// ---- Triangle cloud ----

Geometry* geomCreateTriangleCloud(float radius, float triangleSize, int32_t count)
{
    // The seed is fixed, so the same count always yields the same cloud. Each triangle owns three
    // vertices.
    count = clampCount("Triangle count", count, 1, kPrimitiveMaxCloudTriangles);
    Geometry* geometry = geomCreate(3 * uint32_t(count), 1, {geomAttrCoords, geomAttrNormals});
    const Writer out(geometry);
    XorshiftState random{113213424u, 4051218096u, 475649493u};
    // Uses the low 15 bits of a random word: 0 gives -180 degrees and 32767 gives 180.
    auto angle = [](uint32_t o) { return float(o & 0x7FFFu) / 32767.0f * 360.0f - 180.0f; };
    // Uses the same 15 bits, scaled to -radius..radius on one axis.
    auto offset = [radius](uint32_t o) { return float(o & 0x7FFFu) / 32767.0f * 2.0f * radius - radius; };
    const float h = triangleSize / 2.0f;
    for (uint32_t t = 0; t < uint32_t(count); ++t) {
        const uint32_t o1 = xorshiftNext(random);
        const uint32_t o2 = xorshiftNext(random);
        const uint32_t o3 = xorshiftNext(random);
        // The base triangle is 2h wide and lies in the XY plane. It is turned about Y by o2, then
        // X by o1, then Z by o3. Reordering the draws changes every cloud.
        Vec p[3] = {{-h, -h, 0.0f}, {h, -h, 0.0f}, {0.0f, h, 0.0f}};
        for (Vec& point : p)
            point = rotateZ(rotateX(rotateY(point, angle(o2)), angle(o1)), angle(o3));
        const uint32_t o4 = xorshiftNext(random);
        const uint32_t o5 = xorshiftNext(random);
        const uint32_t o6 = xorshiftNext(random);
        Vec centre = {offset(o6), offset(o5), offset(o4)};
        const float length = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
        // A centre outside the ball is pulled onto its surface. For radius 1, (1, 1, 0) has length
        // about 1.414 and becomes (0.707, 0.707, 0).
        if (length > radius) {
            const float scale = radius / length;
            centre = {centre[0] * scale, centre[1] * scale, centre[2] * scale};
        }
        // The normal is (p0 - p1) x (p0 - p2) and is not normalised. Before rotation it is (0, 0,
        // 4h^2), so its length is triangleSize^2, for example 0.25 for size 0.5.
        const Vec e1 = {p[0][0] - p[1][0], p[0][1] - p[1][1], p[0][2] - p[1][2]};
        const Vec e2 = {p[0][0] - p[2][0], p[0][1] - p[2][1], p[0][2] - p[2][2]};
        const Vec normal = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        for (uint32_t c = 0; c < 3; ++c) {
            out.position(3 * t + c, {centre[0] + p[c][0], centre[1] + p[c][1], centre[2] + p[c][2]});
            out.normal(3 * t + c, normal);
        }
    }
    GeometrySlot* slot = geometry->slots[0].get();
    reserveTriangles(slot, uint32_t(count));
    // Corners are appended in reverse, 3t + 2, 3t + 1, 3t.
    for (uint32_t t = 0; t < uint32_t(count); ++t)
        geomAppendTriangle(slot, 3 * t + 2, 3 * t + 1, 3 * t);
    markAttributesDirty(geometry);
    return geometry;
}

// ---- Icosphere ----

namespace {

// Twelve points of near-unit length: two poles at z = ±1 and two rings of five at z = ±0.447.
constexpr float kIcosahedronPoints[12][3] = {
    {0.0f, 0.0f, 1.0f},       {0.894f, 0.0f, 0.447f},    {0.276f, 0.851f, 0.447f},  {-0.724f, 0.526f, 0.447f},
    {-0.724f, -0.526f, 0.447f}, {0.276f, -0.851f, 0.447f}, {0.724f, 0.526f, -0.447f}, {-0.276f, 0.851f, -0.447f},
    {-0.894f, 0.0f, -0.447f}, {-0.276f, -0.851f, -0.447f}, {0.724f, -0.526f, -0.447f}, {0.0f, 0.0f, -1.0f},
};
constexpr uint16_t kIcosahedronTriangles[20][3] = {
    {0, 1, 2},  {0, 2, 3},  {0, 3, 4},  {0, 4, 5},  {0, 5, 1},  {7, 6, 11}, {8, 7, 11},
    {9, 8, 11}, {10, 9, 11}, {6, 10, 11}, {6, 2, 1},  {7, 3, 2},  {8, 4, 3},  {9, 5, 4},
    {10, 1, 5}, {6, 7, 2},  {7, 8, 3},  {8, 9, 4},  {9, 10, 5}, {10, 6, 1},
};

// There are 20 cells per axis, so 8000 in all. A point searches at most 8 non-empty neighbouring
// cells.
constexpr int kWeldCells = 20;
constexpr int kWeldMaxNeighbourCells = 8;

// Grid coordinates lie in 0..19 for finite points; NaN and infinities (bad
// input) land outside the grid instead of in an undefined conversion.
int truncated(float value)
{
    return CvarToInt(value, -1000, 1000, -1000);
}

Vec midpoint(const Vec& a, const Vec& b)
{
    return {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f};
}

}  // namespace

// Points are merged into clusters whose squared distance, in grid units of the bounding box, is
// below epsilon. Each cluster keeps one point. Triangles are renumbered, and those left with a
// repeated corner are dropped.
MeshData geomWeldMesh(const MeshData& mesh, float epsilon)
{
    // A negative pointCount counts as 0. Fewer than 3 * count floats yields an empty result, not a
    // partial one.
    const size_t count = size_t(std::max(mesh.pointCount, 0));
    MeshData result;
    if (count == 0 || mesh.points.size() < count * 3)
        return result;

    // Points in grid units: 20 cells per axis over the bounding box.
    float low[3] = {mesh.points[0], mesh.points[1], mesh.points[2]};
    float high[3] = {low[0], low[1], low[2]};
    for (size_t p = 1; p < count; ++p) {
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], mesh.points[p * 3 + c]);
            high[c] = std::max(high[c], mesh.points[p * 3 + c]);
        }
    }
    float scale[3];
    for (int c = 0; c < 3; ++c) {
        const float extent = high[c] - low[c];
        // Maps each axis from low..high onto 0..19. For x from -1 to 1, the scale is 9.5, so x = 0
        // becomes 9.5 and falls in cell 9. A flat axis uses scale 1, which puts every point at 0.
        scale[c] = extent != 0.0f ? float(kWeldCells - 1) / extent : 1.0f;
    }
    auto gridPoint = [&](size_t p) {
        const float* point = &mesh.points[p * 3];
        return Vec{(point[0] - low[0]) * scale[0], (point[1] - low[1]) * scale[1], (point[2] - low[2]) * scale[2]};
    };
    std::vector<uint32_t> keys(count);
    auto cell = [](float value) { return std::clamp(truncated(value), 0, kWeldCells - 1); };
    for (size_t p = 0; p < count; ++p) {
        const Vec g = gridPoint(p);
        // The key is x + 20y + 400z, ranging from 0 to 7999.
        keys[p] = uint32_t(cell(g[0]) + kWeldCells * cell(g[1]) + kWeldCells * kWeldCells * cell(g[2]));
    }

    // Sorted by cell key (a counting sort, ties in point order); `order[s]` is
    // the original point at sorted position s.
    constexpr size_t kCellCount = size_t(kWeldCells) * kWeldCells * kWeldCells;
    // Counts go one slot past each key, then a prefix sum turns them into start offsets. For keys
    // {5, 5, 2}, cell 2 starts at 0 and cell 5 starts at 1, so order becomes [2, 0, 1]. The
    // rewrite to the "1 + start" form runs upward, so firstInCell[cell + 1] is still read before
    // it is rewritten.
    std::vector<uint32_t> firstInCell(kCellCount + 1, 0);
    for (size_t p = 0; p < count; ++p)
        ++firstInCell[keys[p] + 1];
    for (size_t cell = 1; cell <= kCellCount; ++cell)
        firstInCell[cell] += firstInCell[cell - 1];
    std::vector<uint32_t> order(count);
    {
        // A per-cell write cursor. Points are placed in ascending p, so ties stay in point order.
        std::vector<uint32_t> next(firstInCell.begin(), firstInCell.end() - 1);
        for (size_t p = 0; p < count; ++p)
            order[next[keys[p]]++] = uint32_t(p);
    }
    // From here on: 1 + sorted position of the first point of each non-empty cell, 0 for empty.
    for (size_t cell = 0; cell < kCellCount; ++cell)
        firstInCell[cell] = firstInCell[cell] == firstInCell[cell + 1] ? 0 : firstInCell[cell] + 1;

    // Representative of each sorted position (a sorted position itself).
    std::vector<uint32_t> representative(count);
    for (size_t s = 0; s < count; ++s)
        representative[s] = uint32_t(s);
    // Greedy clustering. A position that is still its own representative claims every unclaimed
    // position within range in the nearby cells, including positions before it.
    for (size_t s = 0; s < count; ++s) {
        if (representative[s] != s)
            continue;
        bool reported = false;
        const Vec p = gridPoint(order[s]);
        int from[3], to[3];
        for (int c = 0; c < 3; ++c) {
            // Covers cells within epsilon on each axis. The cell range is taken before clamping,
            // so cells outside 0..19 are skipped below.
            from[c] = truncated(p[c] - epsilon);
            to[c] = truncated(p[c] + epsilon);
        }
        uint32_t cells[kWeldMaxNeighbourCells];
        int found = 0;
        for (int z = from[2]; z <= to[2]; ++z) {
            for (int y = from[1]; y <= to[1]; ++y) {
                for (int x = from[0]; x <= to[0]; ++x) {
                    if (x < 0 || y < 0 || z < 0 || x >= kWeldCells || y >= kWeldCells || z >= kWeldCells)
                        continue;
                    const uint32_t key = uint32_t(x + kWeldCells * y + kWeldCells * kWeldCells * z);
                    if (!firstInCell[key])
                        continue;
                    // Cells beyond the eighth are not searched, and the message prints once per
                    // point.
                    if (found == kWeldMaxNeighbourCells) {
                        if (!reported)
                            std::printf("Epsilon value is too large.\n");
                        reported = true;
                        continue;
                    }
                    cells[found++] = key;
                }
            }
        }
        for (int i = 0; i < found; ++i) {
            // Walks the cell's run of sorted positions. The `q < count` test stops at the end of
            // the last cell.
            for (size_t q = firstInCell[cells[i]] - 1; q < count && keys[order[q]] == cells[i]; ++q) {
                if (q == s || representative[q] != q)
                    continue;
                const Vec other = gridPoint(order[q]);
                const float dx = other[0] - p[0];
                const float dy = other[1] - p[1];
                const float dz = other[2] - p[2];
                if (dx * dx + dy * dy + dz * dz < epsilon)
                    representative[q] = uint32_t(s);
            }
        }
    }

    // Representatives keep their sorted order and their original coordinates.
    // A representative can itself be merged into a later one: follow the chain.
    auto rootOf = [&representative](uint32_t s) {
        // Follows the chain of merges until it reaches a position that represents itself.
        while (representative[s] != s)
            s = representative[s];
        return s;
    };
    std::vector<uint32_t> number(count, 0);
    for (size_t s = 0; s < count; ++s) {
        if (representative[s] != s)
            continue;
        // New numbers are handed out in sorted cell order, not in the input's point order.
        number[s] = uint32_t(result.pointCount++);
        const float* point = &mesh.points[size_t(order[s]) * 3];
        result.points.insert(result.points.end(), point, point + 3);
    }
    // `keys` is no longer needed: it becomes the new number of each original point.
    std::vector<uint32_t>& newIndex = keys;
    // The original point order[s] takes the number of its cluster's root.
    for (size_t s = 0; s < count; ++s)
        newIndex[order[s]] = number[rootOf(uint32_t(s))];
    // The triangle count is capped by the array. A corner naming a point past `count` drops the
    // triangle.
    const size_t triangles = std::min(size_t(std::max(mesh.triangleCount, 0)), mesh.triangles.size() / 3);
    for (size_t t = 0; t < triangles; ++t) {
        uint16_t corner[3];
        bool valid = true;
        for (int c = 0; c < 3; ++c) {
            const uint32_t point = mesh.triangles[t * 3 + c];
            if (point >= count) {
                valid = false;
                break;
            }
            corner[c] = uint16_t(newIndex[point]);
        }
        // Welding can make two corners of a triangle equal, and such a collapsed triangle is
        // dropped.
        if (!valid || corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2])
            continue;
        result.triangles.insert(result.triangles.end(), corner, corner + 3);
        ++result.triangleCount;
    }
    return result;
}

MeshData geomIcosphereMesh(int32_t subdivisions)
{
    // finalPoints is 60 · 4^subdivisions: 20 triangles, 3 points each, with four times as many
    // after each level. Two levels give 960 points and 320 triangles.
    subdivisions =
        clampCount("Icosphere subdivisions", subdivisions, kIcosphereMinSubdivisions, kIcosphereMaxSubdivisions);

    // Unwelded: every triangle owns its three points. The last level writes
    // its points, normalised, straight into the mesh.
    const size_t finalPoints = size_t(60) << (2 * subdivisions);
    std::vector<Vec> points;
    std::vector<Vec> finer;
    // finalPoints / 4 is the size of the second-to-last level, the largest that either vector
    // holds, because the last level goes straight into the mesh.
    points.reserve(finalPoints / 4);
    finer.reserve(finalPoints / 4);
    for (const auto& triangle : kIcosahedronTriangles) {
        for (uint16_t corner : triangle)
            points.push_back({kIcosahedronPoints[corner][0], kIcosahedronPoints[corner][1],
                              kIcosahedronPoints[corner][2]});
    }
    MeshData unwelded;
    unwelded.pointCount = int32_t(finalPoints);
    unwelded.triangleCount = int32_t(finalPoints / 3);
    unwelded.points.resize(finalPoints * 3);
    unwelded.triangles.resize(finalPoints);
    float* out = unwelded.points.data();
    // A point of length 0 is left as it is.
    auto emitNormalised = [&out](const Vec& point) {
        // Writes at `out` and advances it. The last level writes exactly finalPoints points,
        // filling the resized array.
        const float length = std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]);
        const float divisor = length > 0.0f ? length : 1.0f;
        for (int c = 0; c < 3; ++c)
            out[c] = point[c] / divisor;
        out += 3;
    };
    for (int32_t level = 0; level < subdivisions; ++level) {
        const bool last = level == subdivisions - 1;
        finer.clear();
        for (size_t t = 0; t < points.size(); t += 3) {
            const Vec a = points[t];
            const Vec b = points[t + 1];
            const Vec c = points[t + 2];
            const Vec ab = midpoint(a, b);
            const Vec bc = midpoint(b, c);
            const Vec ac = midpoint(a, c);
            // Each triangle a b c becomes four: (ab, bc, ac), (a, ab, ac), (ab, b, bc) and (ac,
            // bc, c). Only the last level projects points onto the unit sphere.
            for (const Vec& p : {ab, bc, ac, a, ab, ac, ab, b, bc, ac, bc, c}) {
                if (last)
                    emitNormalised(p);
                else
                    finer.push_back(p);
            }
        }
        points.swap(finer);
    }
    // Identity corners: every point belongs to exactly one triangle corner until the weld merges
    // them.
    for (size_t p = 0; p < finalPoints; ++p)
        unwelded.triangles[p] = uint16_t(p);

    // Neighbouring triangles hold copies of the same corners, and a weld with epsilon 0.01 merges
    // them.
    MeshData mesh = geomWeldMesh(unwelded, 0.01f);
    // Unnormalised cross products, which grow with triangle area, are summed per point and
    // normalised afterwards. A zero sum stays zero.
    mesh.normals.assign(mesh.points.size(), 0.0f);
    for (int32_t t = 0; t < mesh.triangleCount; ++t) {
        const uint16_t* corner = &mesh.triangles[size_t(t) * 3];
        const float* p0 = &mesh.points[size_t(corner[0]) * 3];
        const float* p1 = &mesh.points[size_t(corner[1]) * 3];
        const float* p2 = &mesh.points[size_t(corner[2]) * 3];
        const Vec e1 = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const Vec e2 = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const Vec n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        for (int c = 0; c < 3; ++c) {
            float* normal = &mesh.normals[size_t(corner[c]) * 3];
            normal[0] += n[0];
            normal[1] += n[1];
            normal[2] += n[2];
        }
    }
    for (size_t p = 0; p < mesh.normals.size(); p += 3) {
        float* normal = &mesh.normals[p];
        const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        if (length > 0.0f) {
            normal[0] /= length;
            normal[1] /= length;
            normal[2] /= length;
        }
    }
    return mesh;
}

// ---- From a triangle mesh ----

Geometry* geomFromMeshData(const MeshData& mesh)
{
    // Counts larger than the arrays behind them are read as far as the arrays go.
    const uint32_t points = uint32_t(std::min(size_t(std::max(mesh.pointCount, 0)), mesh.points.size() / 3));
    // Counts larger than the arrays are cut down to them. Negative counts become 0.
    const size_t triangles = std::min(size_t(std::max(mesh.triangleCount, 0)), mesh.triangles.size() / 3);
    // Normals are copied only if there are at least three floats per point. Otherwise they are
    // computed from the triangles at the end.
    const bool hasNormals = mesh.normals.size() >= size_t(points) * 3;

    Geometry* geometry = geomCreate(points, 1, {geomAttrCoords, geomAttrNormals});
    if (points > 0) {
        // 12 bytes is the three floats of one point.
        std::memcpy(geomFindAttributeBuffer(geometry, "VTXCoords"), mesh.points.data(), size_t(points) * 12);
        if (hasNormals)
            std::memcpy(geomFindAttributeBuffer(geometry, "VTXNormals"), mesh.normals.data(), size_t(points) * 12);
    }
    GeometrySlot* slot = geometry->slots[0].get();
    reserveTriangles(slot, uint32_t(triangles));
    size_t dropped = 0;
    for (size_t t = 0; t < triangles; ++t) {
        const uint16_t* corner = &mesh.triangles[t * 3];
        // A triangle with any corner at or past `points` is skipped and counted, and one warning
        // reports the total.
        if (corner[0] >= points || corner[1] >= points || corner[2] >= points) {
            ++dropped;
            continue;
        }
        geomAppendTriangle(slot, corner[0], corner[1], corner[2]);
    }
    if (dropped > 0)
        LOG_WARNING("Dropped %zu triangles naming points past the mesh's %u points", dropped, points);
    // This runs after every triangle has been appended, so computed normals see the whole mesh.
    if (!hasNormals)
        geomComputeNormals(geometry);
    markAttributesDirty(geometry);
    return geometry;
}
