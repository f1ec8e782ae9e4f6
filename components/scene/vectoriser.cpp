/*
 * Turns FreeType outline contours into point lists. buildContour walks each contour with
 * wrap-around indexing, emits on-curve points as they are, samples conic and cubic arcs at steps
 * of a tenth, and sums the turning angles to find its winding. Build splits the outline at the end
 * indices in its contours array. CorrectParity then counts, for each contour's leftmost point, the
 * edges of the other contours that cross to its left, and reverses the contour when its winding
 * disagrees with that nesting parity.
 */
#include "components/scene/vectoriser.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The endpoint of each arc is not sampled; it comes from the next on-curve point.
constexpr int kCurveSteps = 10;

struct Point2 {
    double x;
    double y;
};

Point2 operator+(Point2 a, Point2 b) { return {a.x + b.x, a.y + b.y}; }
Point2 operator*(double s, Point2 a) { return {s * a.x, s * a.y}; }

double directionOf(Point2 from, Point2 to) { return std::atan2(to.y - from.y, to.x - from.x); }

// The step values are single-precision tenths, used in double precision.
double stepAt(int j) { return double(float(j) / float(kCurveSteps)); }

void addQuadratic(VectoriserContour& contour, Point2 a, Point2 b, Point2 c)
{
    // j starts at 1 because t = 0 is the start point a, which the previous step has already
    // emitted.
    for (int j = 1; j < kCurveSteps; ++j) {
        const double t = stepAt(j);
        const double u = 1.0 - t;
        const Point2 p = u * u * a + 2.0 * u * t * b + t * t * c;
        contour.AddPoint(p.x, p.y, 0.0);
    }
}

// De Casteljau.
void addCubic(VectoriserContour& contour, Point2 a, Point2 b, Point2 c, Point2 d)
{
    // j starts at 0, so the cubic's start point is offered again; AddPoint drops it when it equals
    // the last point.
    for (int j = 0; j < kCurveSteps; ++j) {
        const double t = stepAt(j);
        const double u = 1.0 - t;
        const Point2 ab = u * a + t * b;
        const Point2 bc = u * b + t * c;
        const Point2 cd = u * c + t * d;
        const Point2 abc = u * ab + t * bc;
        const Point2 bcd = u * bc + t * cd;
        const Point2 p = u * abc + t * bcd;
        contour.AddPoint(p.x, p.y, 0.0);
    }
}

std::unique_ptr<VectoriserContour> buildContour(const FT_Vector* points, const char* tags, int n)
{
    auto contour = std::make_unique<VectoriserContour>();
    const auto at = [&](int i) {
        // The double modulo maps negative and past-the-end indices into 0..n-1: with n = 4, index
        // -1 reads point 3 and index 5 reads point 1.
        const FT_Vector& p = points[((i % n) + n) % n];
        return Point2{double(p.x), double(p.y)};
    };
    const auto tag = [&](int i) { return FT_CURVE_TAG(tags[((i % n) + n) % n]); };

    Point2 cur = at(n - 1);
    Point2 next = at(0);
    // dir starts as the heading of the closing edge from the last point to the first, so the first
    // turn measured is the one at point 0.
    double dir = directionOf(cur, next);
    double angle = 0.0;
    for (int i = 0; i < n; ++i) {
        const Point2 prev = cur;
        cur = next;
        next = at(i + 1);
        const double oldDir = dir;
        dir = directionOf(cur, next);
        // Folding each turn into -pi..pi makes the turns of a closed contour add up to about plus
        // or minus 2pi; with y up, a negative total means clockwise.
        double turn = dir - oldDir;
        if (turn < -kPi)
            turn += 2.0 * kPi;
        else if (turn > kPi)
            turn -= 2.0 * kPi;
        angle += turn;

        // With fewer than two points, every point is treated as on-curve.
        if (n < 2 || tag(i) == FT_CURVE_TAG_ON) {
            contour->AddPoint(cur.x, cur.y, 0.0);
        } else if (tag(i) == FT_CURVE_TAG_CONIC) {
            Point2 prev2 = prev;
            Point2 next2 = next;
            // Two conic points in a row imply an on-curve point halfway.
            if (tag(i - 1) == FT_CURVE_TAG_CONIC) {
                prev2 = 0.5 * (cur + prev);
                contour->AddPoint(prev2.x, prev2.y, 0.0);
            }
            if (tag(i + 1) == FT_CURVE_TAG_CONIC)
                next2 = 0.5 * (cur + next);
            addQuadratic(*contour, prev2, cur, next2);
        } else if (tag(i) == FT_CURVE_TAG_CUBIC && tag(i + 1) == FT_CURVE_TAG_CUBIC) {
            addCubic(*contour, prev, cur, next, at(i + 2));
        }
    }
    contour->clockwise = angle < 0.0;
    return contour;
}

// Whether the segment q1-q2 crosses the horizontal line through `l` left of it.
bool crossesLeftOf(const VectoriserPoint& q1, const VectoriserPoint& q2, const VectoriserPoint& l)
{
    // The y tests are half-open, with one end below the line and the other at or above it, so a
    // vertex lying exactly on the line is counted for only one of its two edges.
    if (q1.y < l.y && q2.y < l.y)
        return false;
    if (q1.y >= l.y && q2.y >= l.y)
        return false;
    if (q1.x > l.x && q2.x > l.x)
        return false;
    if (q1.x < l.x && q2.x < l.x)
        return true;
    // Which side of the segment `l` lies on depends on the segment's direction.
    const double cross = (q1.x - l.x) * (q2.y - l.y) - (q1.y - l.y) * (q2.x - l.x);
    return q2.y > q1.y ? cross < 0.0 : cross > 0.0;
}

}  // namespace

void VectoriserContour::AddPoint(double x, double y, double z)
{
    bounds[0] = std::min(bounds[0], float(x));
    bounds[1] = std::min(bounds[1], float(y));
    bounds[2] = std::max(bounds[2], float(x));
    bounds[3] = std::max(bounds[3], float(y));
    if (!points.empty()) {
        const VectoriserPoint& last = points.back();
        const VectoriserPoint& first = points.front();
        // Comparing with the first point as well keeps a point that closes the ring from repeating
        // its start.
        if ((last.x == x && last.y == y && last.z == z) || (first.x == x && first.y == y && first.z == z))
            return;
    }
    points.push_back({x, y, z});
}

void VectoriserContour::Reverse()
{
    std::reverse(points.begin(), points.end());
    clockwise = !clockwise;
}

Vectoriser::Vectoriser(const FT_GlyphSlotRec* slot)
{
    if (slot)
        Build(slot->outline);
}

Vectoriser::Vectoriser(const FT_Outline& outline)
{
    Build(outline);
}

Vectoriser::~Vectoriser() = default;

const VectoriserContour* Vectoriser::Contour(int32_t index) const
{
    if (index < 0 || size_t(index) >= m_contours.size())
        return nullptr;
    return m_contours[size_t(index)].get();
}

void Vectoriser::Build(const FT_Outline& outline)
{
    // An empty or incomplete outline leaves no contours.
    if (outline.n_contours <= 0 || outline.n_points <= 0 || !outline.points || !outline.tags || !outline.contours)
        return;
    int start = 0;
    for (int c = 0; c < outline.n_contours; ++c) {
        const int end = outline.contours[c];
        // A malformed outline keeps the contours read so far.
        if (end < start || end >= outline.n_points)
            break;
        // contours[c] is the inclusive index of contour c's last point: ends {3, 9} give contours
        // of 4 and 6 points.
        m_contours.push_back(buildContour(outline.points + start, outline.tags + start, end - start + 1));
        start = end + 1;
    }
    CorrectParity();
}

void Vectoriser::CorrectParity()
{
    for (size_t c = 0; c < m_contours.size(); ++c) {
        VectoriserContour& contour = *m_contours[c];
        // The start value only gives way to a point with a smaller x, so an empty contour keeps
        // it.
        VectoriserPoint leftmost{65536.0, 0.0, 0.0};
        for (const VectoriserPoint& p : contour.points) {
            if (p.x < leftmost.x)
                leftmost = p;
        }
        int parity = 0;
        for (size_t d = 0; d < m_contours.size(); ++d) {
            if (d == c)
                continue;
            const std::vector<VectoriserPoint>& other = m_contours[d]->points;
            for (size_t k = 0; k < other.size(); ++k) {
                // Edge k runs to point k+1 with wrap-around, so the closing edge back to point 0
                // is tested too.
                if (crossesLeftOf(other[k], other[(k + 1) % other.size()], leftmost))
                    ++parity;
            }
        }
        // Even nesting: an outer contour, clockwise; odd: a hole.
        if (((parity & 1) != 0) == contour.clockwise)
            contour.Reverse();
    }
}
