/*
 * Builds wire outline geometries as lists of coloured line vertices, two per segment. square adds
 * the four closed edges of a quad, and each shape builder fills a vector and passes it to
 * lineGeometry. lineGeometry copies the vertices into the coordinate and albedo attributes of a
 * new geometry, then uploads it.
 */
#include "scene/wire_shapes.h"

#include "engine/api/buffer.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using Vec = std::array<float, 3>;

constexpr Vec kWhite = {1.0f, 1.0f, 1.0f};
constexpr Vec kGreen = {0.2f, 1.0f, 0.2f};

struct LineVertex {
    Vec position;
    Vec colour;
};

// Both attribute buffers are filled with three floats per vertex, looked up by name. Every buffer
// is flagged dirty before geomUpload, so the freshly written data is treated as changed.
Geometry* lineGeometry(const std::vector<LineVertex>& vertices)
{
    Geometry* geometry = geomCreate(uint32_t(vertices.size()), 1, {geomAttrCoords, geomAttrAlbedo});
    auto* coords = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXCoords"));
    auto* colours = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXAlbedo"));
    for (size_t v = 0; v < vertices.size(); ++v) {
        for (int c = 0; c < 3; ++c) {
            coords[v * 3 + c] = vertices[v].position[c];
            colours[v * 3 + c] = vertices[v].colour[c];
        }
    }
    for (GFXAPI::Buffer* buffer : geometry->buffers)
        buffer->dirty = 1;
    geomUpload(geometry);
    return geometry;
}

// The four segments of a square (corners in order, closed).
void square(std::vector<LineVertex>& out, const Vec (&corners)[4])
{
    for (int i = 0; i < 4; ++i) {
        out.push_back({corners[i], kWhite});
        out.push_back({corners[(i + 1) % 4], kWhite});
    }
}

}  // namespace

// A cube of side 1 centred on the origin. It has 12 edges in 24 vertices: 8 from the bottom
// square, 8 from the top square and 8 for the verticals joining corner i of each.
Geometry* geomCreateWireBox()
{
    std::vector<LineVertex> lines;
    const Vec bottom[4] = {{-.5f, -.5f, -.5f}, {.5f, -.5f, -.5f}, {.5f, .5f, -.5f}, {-.5f, .5f, -.5f}};
    const Vec top[4] = {{-.5f, -.5f, .5f}, {.5f, -.5f, .5f}, {.5f, .5f, .5f}, {-.5f, .5f, .5f}};
    square(lines, bottom);
    square(lines, top);
    for (int i = 0; i < 4; ++i) {
        lines.push_back({bottom[i], kWhite});
        lines.push_back({top[i], kWhite});
    }
    return lineGeometry(lines);
}

// The base of side 1 lies at z = 1, and its four side edges meet at the origin, giving 16
// vertices.
Geometry* geomCreateWirePyramid()
{
    std::vector<LineVertex> lines;
    const Vec base[4] = {{-.5f, -.5f, 1.0f}, {.5f, -.5f, 1.0f}, {.5f, .5f, 1.0f}, {-.5f, .5f, 1.0f}};
    square(lines, base);
    for (const Vec& corner : base) {
        lines.push_back({corner, kWhite});
        lines.push_back({{0.0f, 0.0f, 0.0f}, kWhite});
    }
    return lineGeometry(lines);
}

// Each of the 10 sectors adds three segments: a rim arc, an apex arc and a side edge, for 60
// vertices. Angle 0 lies on +Y, since sin drives x and cos drives y, and angle(10) equals 2π,
// which closes both rings.
Geometry* geomCreateWireCone()
{
    constexpr int kSectors = 10;
    auto angle = [](int i) { return float(double(i) * 2.0 * std::numbers::pi / kSectors); };
    auto rim = [](float a) { return Vec{0.5f * std::sin(a), 0.5f * std::cos(a), 1.0f}; };
    // The apex is a tiny ring: the rim scaled by 0.001 at z = 0.
    auto apex = [](float a) { return Vec{0.0005f * std::sin(a), 0.0005f * std::cos(a), 0.0f}; };
    std::vector<LineVertex> lines;
    for (int i = 0; i < kSectors; ++i) {
        const float a0 = angle(i);
        const float a1 = angle(i + 1);
        lines.push_back({rim(a0), kGreen});
        lines.push_back({rim(a1), kGreen});
        lines.push_back({apex(a0), kWhite});
        lines.push_back({apex(a1), kWhite});
        lines.push_back({rim(a0), kGreen});
        lines.push_back({apex(a0), kWhite});
    }
    return lineGeometry(lines);
}

// Three circles of radius 0.5, with 64 segments each: XZ in green, XY in blue and YZ in red.
// Circle k takes vertices 2 * 64 * k onward, and segment j uses vertices 2j and 2j + 1, so its end
// points are computed again for the next segment. That makes 384 vertices in all.
Geometry* geomCreateWireSphere()
{
    constexpr int kSegments = 64;
    std::vector<LineVertex> lines(3 * 2 * kSegments);
    const float step = 2.0f * std::numbers::pi_v<float> / float(kSegments);
    for (int j = 0; j < kSegments; ++j) {
        const float angles[2] = {float(j) * step, float(j + 1) * step};
        for (int end = 0; end < 2; ++end) {
            const float s = 0.5f * std::sin(angles[end]);
            const float c = 0.5f * std::cos(angles[end]);
            const size_t v = size_t(2 * j + end);
            lines[v] = {{s, 0.0f, c}, {0.0f, 1.0f, 0.0f}};
            lines[2 * kSegments + v] = {{s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
            lines[4 * kSegments + v] = {{0.0f, s, c}, {1.0f, 0.0f, 0.0f}};
        }
    }
    return lineGeometry(lines);
}
