/*
 * Tests the Vectoriser, which reads a FreeType glyph slot's outline into contours of points, each
 * with bounds and a clockwise flag. TestOutline builds the points, tags and contour-end arrays in
 * the form FreeType leaves in a slot, and the Vectoriser is built straight from that slot. The
 * cases cover duplicate points being dropped, orientation being decided by nesting rather than by
 * the stored direction, conic and cubic segments being sampled in tenths, and outlines that are
 * null, empty or that end past their last point.
 */
#include "components/scene/vectoriser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// FreeType point tags: on-curve, quadratic (conic) control and cubic control.
constexpr char kOn = FT_CURVE_TAG_ON;
constexpr char kConic = FT_CURVE_TAG_CONIC;
constexpr char kCubic = FT_CURVE_TAG_CUBIC;

struct OutlinePoint {
    long x;
    long y;
    // Points are on-curve unless a tag is given.
    char tag = kOn;
};

// An FT_Outline over arrays it owns, as FreeType leaves one in a glyph slot.
struct TestOutline {
    // All contours share one points array; each contour's entry in ends is the index of its last
    // point. For example, two four-point contours give ends 3 and 7. The outline points into this
    // object's vectors, so a copy would still point at the original's arrays.
    explicit TestOutline(const std::vector<std::vector<OutlinePoint>>& contours)
    {
        for (const auto& contour : contours) {
            for (const OutlinePoint& p : contour) {
                points.push_back({p.x, p.y});
                tags.push_back(p.tag);
            }
            ends.push_back(short(points.size() - 1));
        }
        outline.n_contours = short(ends.size());
        outline.n_points = short(points.size());
        outline.points = points.data();
        outline.tags = tags.data();
        outline.contours = ends.data();
        // The slot takes a copy of the outline struct here. Later changes to the outline member
        // never reach the slot, which is why the broken case patches slot.outline directly.
        slot.outline = outline;
    }

    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> ends;
    FT_Outline outline{};
    FT_GlyphSlotRec slot{};
};

std::vector<OutlinePoint> reversed(std::vector<OutlinePoint> contour)
{
    return {contour.rbegin(), contour.rend()};
}

// Clockwise in y-up outline coordinates.
std::vector<OutlinePoint> squareClockwise(long left, long bottom, long size)
{
    // Runs up the left side, across the top, then down the right side, which is clockwise when y
    // points up.
    return {{left, bottom}, {left, bottom + size}, {left + size, bottom + size}, {left + size, bottom}};
}

// Twice the signed area: positive for counter-clockwise (y up).
double signedArea(const VectoriserContour& contour)
{
    // Shoelace sum, with the modulo adding the closing edge. For example, the 64-unit clockwise
    // square gives -8192.
    double area = 0.0;
    const auto& p = contour.points;
    for (size_t i = 0; i < p.size(); ++i) {
        const VectoriserPoint& a = p[i];
        const VectoriserPoint& b = p[(i + 1) % p.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return area;
}

void expectPoint(const VectoriserPoint& actual, double x, double y)
{
    EXPECT_NEAR(actual.x, x, 1e-9);
    EXPECT_NEAR(actual.y, y, 1e-9);
    // The vectoriser's points are planar, so z must be exactly 0.
    EXPECT_EQ(actual.z, 0.0);
}

}  // namespace

TEST(Vectoriser, StraightContoursKeepTheirCornersOnceAndTheirBounds)
{
    struct Case {
        const char* what;
        std::vector<OutlinePoint> contour;
    };
    // The same square stored three ways: plain, with its first point repeated at the end, and with
    // a corner repeated. Each must come out as four corners.
    const Case cases[] = {
        {"square", squareClockwise(64, 128, 640)},
        {"repeated last point", {{64, 128}, {64, 768}, {704, 768}, {704, 128}, {64, 128}}},
        {"repeated middle point", {{64, 128}, {64, 768}, {64, 768}, {704, 768}, {704, 128}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestOutline outline({c.contour});
        const Vectoriser vectoriser(&outline.slot);
        ASSERT_EQ(vectoriser.ContourCount(), 1);
        const VectoriserContour* contour = vectoriser.Contour(0);
        ASSERT_NE(contour, nullptr);
        ASSERT_EQ(contour->points.size(), 4u);
        expectPoint(contour->points[0], 64, 128);
        expectPoint(contour->points[2], 704, 768);
        EXPECT_TRUE(contour->clockwise);
        EXPECT_EQ(contour->bounds[0], 64.0f);
        EXPECT_EQ(contour->bounds[1], 128.0f);
        EXPECT_EQ(contour->bounds[2], 704.0f);
        EXPECT_EQ(contour->bounds[3], 768.0f);
        // Indices outside 0..count-1 give nullptr rather than failing.
        EXPECT_EQ(vectoriser.Contour(1), nullptr);
        EXPECT_EQ(vectoriser.Contour(-1), nullptr);
    }
}

TEST(VectoriserContour, SkippedDuplicatesStillWidenTheBounds)
{
    VectoriserContour contour;
    // The bounds start at the extremes of ±65000, so the first added point sets all four.
    EXPECT_EQ(contour.bounds[0], 65000.0f);
    EXPECT_EQ(contour.bounds[2], -65000.0f);
    contour.AddPoint(1, 2, 0);
    contour.AddPoint(1, 2, 0);
    contour.AddPoint(5, -3, 0);
    // A repeat of the previous point is dropped, and so is a point equal to the first. Every point
    // still widens the bounds, giving x from 1 to 5 and y from -3 to 2.
    contour.AddPoint(1, 2, 0);  // equals the first point
    ASSERT_EQ(contour.points.size(), 2u);
    EXPECT_EQ(contour.bounds[0], 1.0f);
    EXPECT_EQ(contour.bounds[1], -3.0f);
    EXPECT_EQ(contour.bounds[2], 5.0f);
    EXPECT_EQ(contour.bounds[3], 2.0f);
}

// An outer contour with a hole, stored in every pair of orientations: the
// outer one ends clockwise, the hole counter-clockwise, each keeping its
// points (reversed when it was stored the other way). The diamond's slanted
// edges pass left of the hole without lying wholly left of it, whichever
// way they run.
TEST(Vectoriser, NestingDecidesTheOrientation)
{
    const std::vector<OutlinePoint> squareOuter = squareClockwise(0, 0, 1000);
    const std::vector<OutlinePoint> squareHole = reversed(squareClockwise(300, 300, 400));
    // The slanted edges run from (0,-1000) to (1000,0) and so on, so every edge spans the hole's y
    // range without lying wholly left of the hole.
    const std::vector<OutlinePoint> diamondOuter = {{0, -1000}, {-1000, 0}, {0, 1000}, {1000, 0}};
    const std::vector<OutlinePoint> diamondHole = reversed(squareClockwise(-100, -100, 200));
    struct Case {
        const char* what;
        std::vector<OutlinePoint> outer;
        std::vector<OutlinePoint> hole;
    };
    const Case cases[] = {
        {"O as stored by fonts", squareOuter, squareHole},
        {"outer stored counter-clockwise", reversed(squareOuter), squareHole},
        {"hole stored clockwise", squareOuter, reversed(squareHole)},
        {"both the wrong way", reversed(squareOuter), reversed(squareHole)},
        {"diamond", diamondOuter, diamondHole},
        {"diamond stored counter-clockwise", reversed(diamondOuter), diamondHole},
        {"diamond, both the wrong way", reversed(diamondOuter), reversed(diamondHole)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool holeFirst : {false, true}) {
            SCOPED_TRACE(holeFirst ? "hole first" : "outer first");
            // Storing the hole first as well shows that the orientation does not come from a
            // contour's position in the outline.
            TestOutline outline(holeFirst ? std::vector{c.hole, c.outer} : std::vector{c.outer, c.hole});
            const Vectoriser vectoriser(&outline.slot);
            ASSERT_EQ(vectoriser.ContourCount(), 2);
            const VectoriserContour& outer = *vectoriser.Contour(holeFirst ? 1 : 0);
            const VectoriserContour& hole = *vectoriser.Contour(holeFirst ? 0 : 1);
            EXPECT_TRUE(outer.clockwise);
            EXPECT_FALSE(hole.clockwise);
            EXPECT_LT(signedArea(outer), 0.0);
            EXPECT_GT(signedArea(hole), 0.0);
            ASSERT_EQ(outer.points.size(), 4u);
            ASSERT_EQ(hole.points.size(), 4u);
            // Only membership is checked, since a reversed hole reads its points back in the other
            // order.
            for (const OutlinePoint& p : c.hole) {
                EXPECT_TRUE(std::any_of(hole.points.begin(), hole.points.end(), [&](const VectoriserPoint& q) {
                    return q.x == double(p.x) && q.y == double(p.y);
                }));
            }
        }
    }
}

// A single contour is outer whatever its stored direction.
TEST(Vectoriser, ALoneContourStoredCounterClockwiseIsReversed)
{
    // The clockwise 64-unit square reversed: stored as (64,0), (64,64), (0,64), (0,0).
    TestOutline outline({reversed(squareClockwise(0, 0, 64))});
    const Vectoriser vectoriser(&outline.slot);
    const VectoriserContour& contour = *vectoriser.Contour(0);
    EXPECT_TRUE(contour.clockwise);
    ASSERT_EQ(contour.points.size(), 4u);
    // Stored (64,0) (64,64) (0,64) (0,0): read back in the other order.
    expectPoint(contour.points[0], 0, 0);
    expectPoint(contour.points[1], 0, 64);
    expectPoint(contour.points[3], 64, 0);
}

TEST(Vectoriser, CurvesAreSampledInTenths)
{
    // Quadratic Bézier: (1-t)²A + 2(1-t)tB + t²C.
    const auto quadratic = [](OutlinePoint a, OutlinePoint b, OutlinePoint c, double t) {
        const double u = 1.0 - t;
        return std::pair{u * u * a.x + 2 * u * t * b.x + t * t * c.x, u * u * a.y + 2 * u * t * b.y + t * t * c.y};
    };
    {
        SCOPED_TRACE("on A, conic B, on C");
        const OutlinePoint a{0, 0}, b{320, 640, kConic}, c{640, 0};
        TestOutline outline({{a, b, c}});
        const Vectoriser vectoriser(&outline.slot);
        const VectoriserContour& contour = *vectoriser.Contour(0);
        // Eleven points: A, nine samples at t = 0.1 … 0.9, then C. Each expected t is formed in
        // float and then widened, so it matches a t built the same way.
        ASSERT_EQ(contour.points.size(), 11u);
        expectPoint(contour.points[0], 0, 0);
        for (int j = 1; j <= 9; ++j) {
            const auto [x, y] = quadratic(a, b, c, double(float(j) / 10.0f));
            expectPoint(contour.points[size_t(j)], x, y);
        }
        expectPoint(contour.points[10], 640, 0);
    }
    {
        SCOPED_TRACE("two conics imply the on-curve point between them");
        const OutlinePoint a{0, 0}, b1{0, 640, kConic}, b2{640, 640, kConic}, c{640, 0};
        TestOutline outline({{a, b1, b2, c}});
        const Vectoriser vectoriser(&outline.slot);
        const VectoriserContour& contour = *vectoriser.Contour(0);
        // Two conics in a row imply an on-curve point at their midpoint, here (320,640). That
        // gives A plus ten points for each half, 21 in all, with the midpoint at index 10.
        ASSERT_EQ(contour.points.size(), 21u);
        const OutlinePoint middle{320, 640};
        expectPoint(contour.points[0], 0, 0);
        const auto [x1, y1] = quadratic(a, b1, middle, 0.5);
        expectPoint(contour.points[5], x1, y1);
        expectPoint(contour.points[10], 320, 640);
        const auto [x2, y2] = quadratic(middle, b2, c, 0.5);
        expectPoint(contour.points[15], x2, y2);
        expectPoint(contour.points[20], 640, 0);
    }
    {
        SCOPED_TRACE("on A, cubic B, cubic C, on D");
        const OutlinePoint a{0, 0}, b{0, 640, kCubic}, c{640, 640, kCubic}, d{640, 0};
        TestOutline outline({{a, b, c, d}});
        const Vectoriser vectoriser(&outline.slot);
        const VectoriserContour& contour = *vectoriser.Contour(0);
        // The curve's first sample is A itself, skipped as a repeat.
        ASSERT_EQ(contour.points.size(), 11u);
        // At t = 0.5 a cubic is (A + 3B + 3C + D)/8, which here is (2560/8, 3840/8) = (320, 480).
        expectPoint(contour.points[5], (a.x + 3.0 * b.x + 3.0 * c.x + d.x) / 8.0,
                    (a.y + 3.0 * b.y + 3.0 * c.y + d.y) / 8.0);
        expectPoint(contour.points[10], 640, 0);
    }
}

TEST(Vectoriser, NoOutlineOrABrokenOneGivesWhatCanBeRead)
{
    // A null slot yields no contours.
    EXPECT_EQ(Vectoriser(static_cast<const FT_GlyphSlotRec*>(nullptr)).ContourCount(), 0);
    TestOutline empty({});
    EXPECT_EQ(Vectoriser(&empty.slot).ContourCount(), 0);

    TestOutline broken({squareClockwise(0, 0, 64), squareClockwise(100, 0, 64)});
    // The second contour ends at index 50, but only 8 points exist. It is left out, while the
    // first contour, which can be read, is kept whole.
    broken.ends[1] = 50;  // past the last point
    broken.slot.outline.contours = broken.ends.data();
    const Vectoriser vectoriser(&broken.slot);
    ASSERT_EQ(vectoriser.ContourCount(), 1);
    EXPECT_EQ(vectoriser.Contour(0)->points.size(), 4u);
}
