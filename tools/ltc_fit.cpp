// Fits the two 64 x 64 look-up tables of linearly transformed cosines (LTC)
// for the GGX specular BRDF and writes them as C++ source.
//
//   ltc_fit <output.cpp>
//
// Method (linearly transformed cosines, the published area-light technique):
// for every roughness and view angle, find the 3 x 3 matrix M that turns the
// clamped cosine distribution D_o(w) = max(0, w.z) / pi into the best match
// of the normalised lobe f(v, l) (n.l) / norm, where
//     D(l) = D_o(normalize(M^-1 l)) |det M^-1| / |M^-1 l|^3.
// The lobe is symmetric about the plane of incidence. M is fitted in the frame
// of the lobe's mean direction Z (X in the plane of incidence, Y across it):
//     M = [X Y Z] | m11  0  m13 |
//                 |  0  m22  0  |
//                 |  0   0   1  |
// (M and kM give the same distribution), with the parameters log m11,
// log m22 and m13 / m11, which keep the search well scaled from mirror-like
// lobes to rough ones. At normal incidence the lobe is rotationally
// symmetric: m11 = m22 and m13 = 0. The error is the integral of
// |D - target|^3, estimated with stratified samples drawn from both
// distributions (balance heuristic) so that it is a smooth deterministic
// function of the parameters; it is minimised with Nelder-Mead, each fit
// starting from its neighbour's solution (normal incidence from the rougher
// neighbour, every other angle from the previous angle).
//
// Table layout, texel (column i, row j), rows after each other:
//   roughness r = i / 63, alpha = max(r^2, 1e-5);
//   view angle from cos(theta) = 1 - (j / 63)^2, theta at most 1.57.
//   LTC1 = (m00, m02, m20, m22) of M^-1 divided by its m11, so
//          M^-1 = | x 0 y |
//                 | 0 1 0 |  with LTC1 = (x, y, z, w), up to a scale;
//                 | z 0 w |
//   LTC2 = (norm, fresnel, 0, 0): the lobe's integral with Fresnel 1, and
//          its integral weighted by Schlick's (1 - v.h)^5, so that a
//          material with reflectance F0 reflects F0 norm + (1 - F0) fresnel.
// The BRDF is GGX with the height-correlated Smith masking term.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSize = 64;
constexpr double kMinAlpha = 0.00001;
constexpr int kSampleSide = 32;  // stratified samples per distribution: 32 x 32

using Vec = std::array<double, 3>;
using Mat = std::array<double, 9>;  // row-major

double dot(const Vec& a, const Vec& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec normalize(const Vec& v)
{
    const double length = std::sqrt(dot(v, v));
    return {v[0] / length, v[1] / length, v[2] / length};
}

Vec multiply(const Mat& m, const Vec& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

double determinant(const Mat& m)
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

Mat inverse(const Mat& m)
{
    const double det = determinant(m);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

// ---- GGX ----

struct Ggx {
    double alpha;

    double distribution(double nh) const
    {
        const double a2 = alpha * alpha;
        const double d = nh * nh * (a2 - 1.0) + 1.0;
        return a2 / (std::numbers::pi * d * d);
    }

    // G2 / (4 n.v n.l), height-correlated.
    double visibility(double nv, double nl) const
    {
        const double a2 = alpha * alpha;
        const double lambdaV = nl * std::sqrt(nv * nv * (1.0 - a2) + a2);
        const double lambdaL = nv * std::sqrt(nl * nl * (1.0 - a2) + a2);
        return 0.5 / (lambdaV + lambdaL);
    }

    // f(v, l) (n.l) with Fresnel 1; 0 below the horizon.
    double lobe(const Vec& v, const Vec& l) const
    {
        if (l[2] <= 0.0 || v[2] <= 0.0)
            return 0.0;
        const Vec h = normalize({v[0] + l[0], v[1] + l[1], v[2] + l[2]});
        return distribution(h[2]) * visibility(v[2], l[2]) * l[2];
    }

    // A direction from the distribution of normals (D(h) n.h), reflected about
    // h; its density in l.
    Vec sample(const Vec& v, double u1, double u2, double& pdf) const
    {
        const double phi = 2.0 * std::numbers::pi * u2;
        const double cosTheta = std::sqrt((1.0 - u1) / (1.0 + (alpha * alpha - 1.0) * u1));
        const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
        const Vec h = {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
        const double vh = dot(v, h);
        const Vec l = {2.0 * vh * h[0] - v[0], 2.0 * vh * h[1] - v[1], 2.0 * vh * h[2] - v[2]};
        pdf = vh > 0.0 ? distribution(cosTheta) * cosTheta / (4.0 * vh) : 0.0;
        return l;
    }
};

// ---- LTC ----

struct Ltc {
    Mat m;
    Mat inv;
    double invDet;

    explicit Ltc(const Mat& matrix) : m(matrix), inv(inverse(matrix)), invDet(std::fabs(determinant(inv))) {}

    double density(const Vec& l) const
    {
        const Vec o = multiply(inv, l);
        const double length = std::sqrt(dot(o, o));
        const double z = o[2] / length;
        if (z <= 0.0)
            return 0.0;
        return z / std::numbers::pi * invDet / (length * length * length);
    }

    Vec sample(double u1, double u2) const
    {
        const double r = std::sqrt(u1);
        const double phi = 2.0 * std::numbers::pi * u2;
        const Vec o = {r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.0, 1.0 - u1))};
        return normalize(multiply(m, o));
    }
};

struct Target {
    Ggx ggx;
    Vec v;
    double norm = 0.0;
    double fresnel = 0.0;
    Vec mean{0.0, 0.0, 1.0};  // mean direction of the lobe, in the plane of incidence
};

// Parameters: log m11, log m22, m13 / m11.
using Parameters = std::array<double, 3>;

Mat matrixOf(const Parameters& p, const Vec& z)
{
    const double m11 = std::exp(p[0]);
    const double m22 = std::exp(p[1]);
    const double m13 = p[2] * m11;
    const Vec x = {z[2], 0.0, -z[0]};
    // Columns: X m11, Y m22, X m13 + Z.
    return {x[0] * m11, 0.0, x[0] * m13 + z[0], 0.0, m22, 0.0, x[2] * m11, 0.0, x[2] * m13 + z[2]};
}

double stratum(int i)
{
    return (double(i) + 0.5) / kSampleSide;
}

Target makeTarget(double alpha, double theta)
{
    Target target{Ggx{alpha}, {std::sin(theta), 0.0, std::cos(theta)}};
    // Integrals of the lobe, importance-sampled; 1024 x 1024 strata (fewer
    // leave the grazing lobes' integrals low).
    const int side = 1024;
    double norm = 0.0, fresnel = 0.0;
    Vec mean{0.0, 0.0, 0.0};
    for (int i = 0; i < side; ++i) {
        for (int k = 0; k < side; ++k) {
            double pdf = 0.0;
            const Vec l = target.ggx.sample(target.v, (i + 0.5) / side, (k + 0.5) / side, pdf);
            if (pdf <= 0.0)
                continue;
            const double value = target.ggx.lobe(target.v, l) / pdf;
            const Vec h = normalize({target.v[0] + l[0], target.v[1] + l[1], target.v[2] + l[2]});
            norm += value;
            fresnel += value * std::pow(1.0 - std::max(0.0, dot(target.v, h)), 5.0);
            for (int c = 0; c < 3; ++c)
                mean[c] += value * l[c];
        }
    }
    target.norm = norm / (side * side);
    target.fresnel = fresnel / (side * side);
    if (theta > 0.0) {
        mean[1] = 0.0;
        target.mean = normalize(mean);
    }
    return target;
}

double fitError(const Target& target, const Mat& matrix)
{
    if (!(std::fabs(determinant(matrix)) > 1e-30))
        return 1e300;
    const Ltc ltc(matrix);
    double error = 0.0;
    auto add = [&](const Vec& l, double pdfThis) {
        const double p = target.ggx.lobe(target.v, l) / target.norm;
        const double q = ltc.density(l);
        const double mixture = 0.5 * (p + q);
        if (!(mixture > 0.0) || pdfThis <= 0.0)
            return;
        const double difference = std::fabs(p - q);
        error += difference * difference * difference / mixture;
    };
    for (int i = 0; i < kSampleSide; ++i) {
        for (int k = 0; k < kSampleSide; ++k) {
            double pdf = 0.0;
            const Vec l = target.ggx.sample(target.v, stratum(i), stratum(k), pdf);
            add(l, pdf);
            const Vec m = ltc.sample(stratum(i), stratum(k));
            add(m, ltc.density(m));
        }
    }
    return std::isfinite(error) ? error : 1e300;
}

// ---- Nelder-Mead ----

template <size_t N, typename F>
std::array<double, N> minimise(F error, std::array<double, N> start, double step, int iterations)
{
    using Point = std::array<double, N>;
    std::array<Point, N + 1> simplex;
    std::array<double, N + 1> values;
    simplex[0] = start;
    for (size_t i = 0; i < N; ++i) {
        simplex[i + 1] = start;
        simplex[i + 1][i] += step;
    }
    for (size_t i = 0; i <= N; ++i)
        values[i] = error(simplex[i]);

    for (int iteration = 0; iteration < iterations; ++iteration) {
        std::array<size_t, N + 1> order;
        for (size_t i = 0; i <= N; ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
        const size_t best = order[0], worst = order[N], second = order[N - 1];
        if (values[worst] - values[best] <= 1e-7 * std::fabs(values[best]))
            break;
        double size = 0.0;
        for (size_t i = 0; i <= N; ++i)
            for (size_t c = 0; c < N; ++c)
                size = std::max(size, std::fabs(simplex[i][c] - simplex[best][c]));
        if (size < 1e-7)
            break;
        Point centroid{};
        for (size_t i = 0; i <= N; ++i) {
            if (i == worst)
                continue;
            for (size_t c = 0; c < N; ++c)
                centroid[c] += simplex[i][c] / double(N);
        }
        auto along = [&](double t) {
            Point p;
            for (size_t c = 0; c < N; ++c)
                p[c] = centroid[c] + t * (simplex[worst][c] - centroid[c]);
            return p;
        };
        const Point reflected = along(-1.0);
        const double reflectedValue = error(reflected);
        if (reflectedValue < values[best]) {
            const Point expanded = along(-2.0);
            const double expandedValue = error(expanded);
            if (expandedValue < reflectedValue) {
                simplex[worst] = expanded;
                values[worst] = expandedValue;
            } else {
                simplex[worst] = reflected;
                values[worst] = reflectedValue;
            }
            continue;
        }
        if (reflectedValue < values[second]) {
            simplex[worst] = reflected;
            values[worst] = reflectedValue;
            continue;
        }
        const bool outside = reflectedValue < values[worst];
        const Point contracted = along(outside ? -0.5 : 0.5);
        const double contractedValue = error(contracted);
        if (contractedValue < std::min(reflectedValue, values[worst])) {
            simplex[worst] = contracted;
            values[worst] = contractedValue;
            continue;
        }
        for (size_t i = 0; i <= N; ++i) {
            if (i == best)
                continue;
            for (size_t c = 0; c < N; ++c)
                simplex[i][c] = simplex[best][c] + 0.5 * (simplex[i][c] - simplex[best][c]);
            values[i] = error(simplex[i]);
        }
    }
    size_t best = 0;
    for (size_t i = 1; i <= N; ++i)
        if (values[i] < values[best])
            best = i;
    return simplex[best];
}

// ---- The tables ----

struct Entry {
    Parameters parameters{};
    Mat matrix{};
    double norm = 0.0;
    double fresnel = 0.0;
};

double alphaOf(int column)
{
    const double roughness = double(column) / (kSize - 1);
    return std::max(roughness * roughness, kMinAlpha);
}

double thetaOf(int row)
{
    const double x = double(row) / (kSize - 1);
    return std::min(1.57, std::acos(1.0 - x * x));
}

// Normal incidence: one parameter (m11 = m22, m13 = 0).
Entry fitNormalIncidence(int column, double startLog)
{
    const Target target = makeTarget(alphaOf(column), 0.0);
    auto error = [&](const std::array<double, 1>& p) {
        return fitError(target, matrixOf({p[0], p[0], 0.0}, target.mean));
    };
    const auto best = minimise<1>(error, {startLog}, 0.2, 400);
    Entry entry;
    entry.parameters = {best[0], best[0], 0.0};
    entry.matrix = matrixOf(entry.parameters, target.mean);
    entry.norm = target.norm;
    entry.fresnel = target.fresnel;
    return entry;
}

Entry fitOblique(int column, int row, const Parameters& start)
{
    const Target target = makeTarget(alphaOf(column), thetaOf(row));
    auto error = [&](const Parameters& p) { return fitError(target, matrixOf(p, target.mean)); };
    Parameters best = start;
    // A restart lets the simplex leave a collapsed shape.
    for (int restart = 0; restart < 2; ++restart)
        best = minimise<3>(error, best, 0.1, 300);
    Entry entry;
    entry.parameters = best;
    entry.matrix = matrixOf(best, target.mean);
    entry.norm = target.norm;
    entry.fresnel = target.fresnel;
    return entry;
}

void writeTable(FILE* file, const char* name, const std::vector<std::array<float, 4>>& texels)
{
    std::fprintf(file, "const float %s[%d] = {\n", name, kSize * kSize * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
        std::fprintf(file, "    %.9g, %.9g, %.9g, %.9g,\n", double(texels[i][0]), double(texels[i][1]),
                     double(texels[i][2]), double(texels[i][3]));
    }
    std::fprintf(file, "};\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ltc_fit <output.cpp>\n");
        return 2;
    }
    // Normal incidence first, from the roughest column down (each starts from
    // its rougher neighbour), then every column along the view angle.
    std::vector<Entry> table(size_t(kSize) * kSize);
    double start = 0.0;
    for (int column = kSize - 1; column >= 0; --column) {
        table[size_t(column)] = fitNormalIncidence(column, start);
        start = table[size_t(column)].parameters[0];
    }
    std::atomic<int> nextColumn{0};
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int column = nextColumn++; column < kSize; column = nextColumn++) {
                for (int row = 1; row < kSize; ++row) {
                    const Entry& previous = table[size_t(row - 1) * kSize + size_t(column)];
                    table[size_t(row) * kSize + size_t(column)] = fitOblique(column, row, previous.parameters);
                }
                std::fprintf(stderr, "column %d done\n", column);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    std::vector<std::array<float, 4>> ltc1(table.size()), ltc2(table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const Mat inv = inverse(table[i].matrix);
        const double scale = inv[4];
        ltc1[i] = {float(inv[0] / scale), float(inv[2] / scale), float(inv[6] / scale), float(inv[8] / scale)};
        ltc2[i] = {float(table[i].norm), float(table[i].fresnel), 0.0f, 0.0f};
    }

    FILE* file = std::fopen(argv[1], "w");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(file,
                 "// Generated by tools/ltc_fit (see its header for the method and the layout); do not edit.\n\n"
                 "#include \"scene/ltc_tables.h\"\n\n");
    writeTable(file, "ltcTable1", ltc1);
    std::fprintf(file, "\n");
    writeTable(file, "ltcTable2", ltc2);
    return std::fclose(file) == 0 ? 0 : 1;
}
