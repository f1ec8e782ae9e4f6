/*
 * Turns one outer polyline and its holes into triangles with a constrained Delaunay triangulation.
 * Every polyline edge becomes a constraint; faces then get a nesting depth by flood filling from
 * the infinite face, one level deeper across each constraint, and faces at odd depth are emitted.
 * Vertices are numbered in the order the kept triangles reach them, so triangulation points that
 * no kept triangle uses are left out. Non-finite input and any exception from the library give
 * false with an empty mesh.
 */
#include "components/scene/text_caps.h"

#define CGAL_NO_CDT_2_WARNING
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cmath>
#include <deque>
#include <utility>

namespace {

struct VertexInfo {
    int64_t index = -1;  // in TextCapMesh::points once a triangle used it
};

struct FaceInfo {
    int nesting = -1;  // -1 until the domain is marked
    // Odd depth means inside the outer line (1) or inside an island within a hole (3); depth 0 is
    // outside everything and 2 is inside a hole.
    bool InDomain() const { return nesting % 2 == 1; }
};

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<VertexInfo, Kernel>;
using FaceBase = CGAL::Triangulation_face_base_with_info_2<FaceInfo, Kernel,
                                                           CGAL::Constrained_triangulation_face_base_2<Kernel>>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// Glyph outlines may overlap themselves: crossing constraints are split at
// exactly computed points instead of throwing.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_intersections_tag>;

// Flood fill from `start` over edges that are not constraints, giving every
// reached face `level`; faces across a constraint are queued one level deeper.
void markLevel(Cdt& cdt, Cdt::Face_handle start, int level, std::deque<Cdt::Edge>& border)
{
    // Faces already marked keep their depth.
    if (start->info().nesting != -1)
        return;
    std::deque<Cdt::Face_handle> queue{start};
    start->info().nesting = level;
    while (!queue.empty()) {
        const Cdt::Face_handle face = queue.front();
        queue.pop_front();
        for (int i = 0; i < 3; ++i) {
            const Cdt::Edge edge(face, i);
            const Cdt::Face_handle neighbour = face->neighbor(i);
            if (neighbour->info().nesting != -1)
                continue;
            if (cdt.is_constrained(edge)) {
                // The constrained edge is kept, so markDomain can start the next depth on its far
                // side.
                border.push_back(edge);
            } else {
                neighbour->info().nesting = level;
                queue.push_back(neighbour);
            }
        }
    }
}

// Faces inside an odd number of polylines are the glyph's face.
void markDomain(Cdt& cdt)
{
    std::deque<Cdt::Edge> border;
    // The infinite face lies outside every polyline, so it starts at depth 0.
    markLevel(cdt, cdt.infinite_face(), 0, border);
    while (!border.empty()) {
        const Cdt::Edge edge = border.front();
        border.pop_front();
        const Cdt::Face_handle neighbour = edge.first->neighbor(edge.second);
        if (neighbour->info().nesting == -1)
            markLevel(cdt, neighbour, edge.first->info().nesting + 1, border);
    }
}

bool finite(const TextCapPoint& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

void addPolyline(const TextCapPolyline& polyline, std::vector<Kernel::Point_2>& points,
                 std::vector<std::pair<size_t, size_t>>& segments)
{
    // A polyline of fewer than three points encloses no area and adds neither points nor edges.
    if (polyline.size() < 3)
        return;
    const size_t first = points.size();
    for (const TextCapPoint& p : polyline)
        points.emplace_back(p.x, p.y);
    for (size_t i = 0; i < polyline.size(); ++i) {
        const size_t a = first + i;
        // The modulo closes the loop, joining the last point to the first.
        const size_t b = first + (i + 1) % polyline.size();
        // A repeated point makes no edge.
        if (points[a] != points[b])
            segments.emplace_back(a, b);
    }
}

}  // namespace

bool textCapTriangulate(const TextCapPolyline& outer, const std::vector<TextCapPolyline>& holes, TextCapMesh& mesh)
{
    mesh.points.clear();
    mesh.triangles.clear();
    // Coordinates that are not finite are refused before the library sees them.
    for (const TextCapPoint& p : outer) {
        if (!finite(p))
            return false;
    }
    for (const TextCapPolyline& hole : holes) {
        for (const TextCapPoint& p : hole) {
            if (!finite(p))
                return false;
        }
    }
    try {
        std::vector<Kernel::Point_2> points;
        std::vector<std::pair<size_t, size_t>> segments;
        addPolyline(outer, points, segments);
        for (const TextCapPolyline& hole : holes)
            addPolyline(hole, points, segments);
        // Having nothing to triangulate counts as success with an empty mesh; a dropped outer line
        // ends here even when holes remain.
        if (outer.size() < 3 || segments.empty())
            return true;
        Cdt cdt;
        // One spatially sorted insertion of every point, then the edges.
        cdt.insert_constraints(points.begin(), points.end(), segments.begin(), segments.end());
        // Points in a line cover no area.
        if (cdt.dimension() < 2)
            return true;
        markDomain(cdt);
        for (Cdt::Finite_faces_iterator face = cdt.finite_faces_begin(); face != cdt.finite_faces_end(); ++face) {
            if (!face->info().InDomain())
                continue;
            for (int corner = 0; corner < 3; ++corner) {
                VertexInfo& info = face->vertex(corner)->info();
                // A negative index means the vertex has not been emitted yet. For example, a
                // square split into two triangles gives four points and six indices.
                if (info.index < 0) {
                    info.index = int64_t(mesh.points.size());
                    const Kernel::Point_2& p = face->vertex(corner)->point();
                    mesh.points.push_back({p.x(), p.y()});
                }
                mesh.triangles.push_back(uint32_t(info.index));
            }
        }
    } catch (...) {
        mesh.points.clear();
        mesh.triangles.clear();
        return false;
    }
    return true;
}
