/*
 * Tests textCapTriangulate, which fills a TextCapMesh with shared points and counter-clockwise
 * index triples covering an outer polyline minus its holes. The first test checks covered area,
 * winding, point count and first-use numbering on well-formed outlines. The second checks that
 * broken outlines do not throw, that non-finite input is refused, and that a refusal leaves the
 * mesh empty.
 */
#include "components/scene/text_caps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

TextCapPolyline square(double left, double bottom, double size)
{
    // Corners run right, then up, so with y up the square is counter-clockwise and its signed area
    // is +size².
    return {{left, bottom}, {left + size, bottom}, {left + size, bottom + size}, {left, bottom + size}};
}

TextCapPolyline reversed(TextCapPolyline line)
{
    // Flips the winding: square(0, 0, 10) becomes clockwise, with signed area -100.
    return {line.rbegin(), line.rend()};
}

double triangleArea(const TextCapMesh& mesh, size_t t)
{
    const TextCapPoint& a = mesh.points[mesh.triangles[t]];
    const TextCapPoint& b = mesh.points[mesh.triangles[t + 1]];
    const TextCapPoint& c = mesh.points[mesh.triangles[t + 2]];
    // Half the cross product of two edges, positive only for counter-clockwise corners;
    // (0,0),(10,0),(10,10) gives 0.5 * (10 * 10 - 10 * 0) = 50.
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

}  // namespace

// The caps cover the region inside the outer polyline and outside its holes,
// whichever way the polylines run; every triangle is counter-clockwise and
// points are shared, numbered in the order the triangles first use them.
TEST(TextCaps, TrianglesCoverTheOuterPolylineMinusItsHoles)
{
    struct Case {
        const char* what;
        TextCapPolyline outer;
        std::vector<TextCapPolyline> holes;
        double area;
        size_t points;
    };
    // Areas and point counts follow from the inputs: 100 - 16 = 84 with 4 + 4 points; 100 - 4 - 9
    // = 87 with 12 points; the L is 4 + 3 = 7; the repeated corner is merged, leaving 4 points.
    const Case cases[] = {
        {"square", square(0, 0, 10), {}, 100.0, 4},
        {"clockwise square", reversed(square(0, 0, 10)), {}, 100.0, 4},
        {"square with a hole", square(0, 0, 10), {reversed(square(3, 3, 4))}, 84.0, 8},
        {"hole stored clockwise", square(0, 0, 10), {square(3, 3, 4)}, 84.0, 8},
        {"two holes", square(0, 0, 10), {square(1, 1, 2), square(6, 6, 3)}, 87.0, 12},
        {"L shape", {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}}, {}, 7.0, 6},
        {"repeated point", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}, {}, 100.0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextCapMesh mesh;
        ASSERT_TRUE(textCapTriangulate(c.outer, c.holes, mesh));
        ASSERT_EQ(mesh.triangles.size() % 3, 0u);
        EXPECT_EQ(mesh.points.size(), c.points);
        double area = 0.0;
        uint32_t next = 0;
        for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
            EXPECT_GT(triangleArea(mesh, t), 0.0);
            area += triangleArea(mesh, t);
            for (size_t k = t; k < t + 3; ++k) {
                // The next unseen index must be exactly one past the highest seen so far, so first
                // uses read 0, 1, 2, and so on.
                ASSERT_LE(mesh.triangles[k], next) << "points are numbered by first use";
                if (mesh.triangles[k] == next)
                    ++next;
            }
        }
        EXPECT_NEAR(area, c.area, 1e-9);
    }
}

// Broken outlines: a self-crossing polyline is split where it crosses, a
// hole crossing its outer polyline is cut out where it overlaps; nothing
// throws. Numbers that are not finite are refused.
TEST(TextCaps, BrokenPolylinesNeverThrow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        TextCapPolyline outer;
        std::vector<TextCapPolyline> holes;
        bool triangulated;
        double area;  // when triangulated
    };
    // The bow tie splits into two triangles of 25. square(8, 8, 4) overlaps the outer square by 4,
    // so 100 - 4 + (16 - 4) = 108.
    const Case cases[] = {
        {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, {}, true, 50.0},
        {"hole partly outside: what one polyline covers", square(0, 0, 10), {square(8, 8, 4)}, true, 108.0},
        {"all points in a line", {{0, 0}, {5, 0}, {10, 0}}, {}, true, 0.0},
        {"two points", {{0, 0}, {5, 5}}, {}, true, 0.0},
        {"every point the same", {{3, 3}, {3, 3}, {3, 3}}, {}, true, 0.0},
        {"hole of two points", square(0, 0, 10), {{{1, 1}, {2, 2}}}, true, 100.0},
        {"not a number", {{0, 0}, {nan, 0}, {0, 10}}, {}, false, 0.0},
        {"infinite hole point", square(0, 0, 10), {{{1, 1}, {2, 1}, {1, INFINITY}}}, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextCapMesh mesh;
        // A stale point checks that success rebuilds the mesh and failure clears it.
        mesh.points.push_back({1, 1});  // left from an earlier use
        bool triangulated = false;
        EXPECT_NO_THROW(triangulated = textCapTriangulate(c.outer, c.holes, mesh));
        EXPECT_EQ(triangulated, c.triangulated);
        double area = 0.0;
        // Stepping with t + 2 keeps reads in range even if the index count is not a multiple of 3.
        for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
            for (size_t k = t; k < t + 3; ++k)
                ASSERT_LT(mesh.triangles[k], mesh.points.size());
            area += triangleArea(mesh, t);
        }
        EXPECT_NEAR(area, c.area, 1e-9);
        if (!triangulated) {
            EXPECT_TRUE(mesh.points.empty() && mesh.triangles.empty());
        }
    }
}
