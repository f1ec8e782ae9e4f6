#pragma once
// Triangulates the face of one glyph contour: the region inside an outer
// polyline and outside its holes. Kept apart from the component because the
// triangulation library is slow to compile.

#include <cstdint>
#include <vector>

struct TextCapPoint {
    double x = 0.0;
    double y = 0.0;
};

using TextCapPolyline = std::vector<TextCapPoint>;

struct TextCapMesh {
    // In the order the triangles first use them; crossing edges may add
    // points that are in no polyline.
    std::vector<TextCapPoint> points;
    // Three indices into `points` per triangle, counter-clockwise.
    std::vector<uint32_t> triangles;
};

// False, with `mesh` empty, when the polylines cannot be triangulated; never throws.
bool textCapTriangulate(const TextCapPolyline& outer, const std::vector<TextCapPolyline>& holes, TextCapMesh& mesh);
