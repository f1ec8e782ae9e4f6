/*
 * Builds a fixed table of 256 unit gradients and a doubled permutation of 0..255 from a seeded
 * Mersenne Twister, so every run yields the same 3D gradient noise. Instance shares one such
 * table, and noise hashes the eight lattice corners around a point through the permutation, dots
 * each corner's gradient with the offset from that corner, and blends the eight with the quintic
 * fade.
 */
#include "components/scene/perlin_noise.h"

#include <cmath>
#include <random>
#include <utility>

namespace {

// [0, 1) from two 32-bit outputs, low word first.
double uniformDraw(std::mt19937& generator)
{
    const double low = double(generator());
    const double high = double(generator());
    const double u = (low + high * 4294967296.0) / 18446744073709551616.0;
    // The sum rounds up to 2^64 for the largest outputs; keep the interval open.
    return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

float signedDraw(std::mt19937& generator)
{
    // Maps [0, 1) onto [-1, 1).
    return float(2.0 * uniformDraw(generator) - 1.0);
}

float fade(float t)
{
    // 6t^5 - 15t^4 + 10t^3: 0 at 0 and 1 at 1, with flat first and second derivatives at both
    // ends.
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

float lerp(float a, float b, float t)
{
    return a + t * (b - a);
}

}  // namespace

PerlinNoise::PerlinNoise()
{
    constexpr uint32_t kSeed = 2016;
    std::mt19937 generator(kSeed);
    for (int32_t j = 0; j < 256; ++j) {
        float x, y, z, lengthSquared;
        // Rejection sampling: only points inside the unit ball are kept, so the normalised
        // directions spread evenly over the sphere.
        do {
            z = signedDraw(generator);
            y = signedDraw(generator);
            x = signedDraw(generator);
            lengthSquared = x * x + y * y + z * z;
        } while (lengthSquared > 1.0f);
        const float length = std::sqrt(lengthSquared);
        gradients[size_t(j)] = {x / length, y / length, z / length};
        permutation[size_t(j)] = j;
    }
    // A separate generator with the same seed, so the shuffle's draws do not depend on how many
    // points the rejection loop discarded.
    std::mt19937 shuffle(kSeed);
    for (size_t k = 0; k < 256; ++k)
        std::swap(permutation[k], permutation[shuffle() & 255u]);
    // The copy into 256..511 lets the nested sums, at most 255 + 255 = 510, index the table
    // without another wrap.
    for (size_t k = 0; k < 256; ++k)
        permutation[k + 256] = permutation[k];
}

PerlinNoise::~PerlinNoise() = default;

const PerlinNoise& PerlinNoise::Instance()
{
    // Built once on first use; C++ initialises function-local statics thread-safely.
    static const PerlinNoise instance;
    return instance;
}

float PerlinNoise::noise(float x, float y, float z) const
{
    // NaN or infinite coordinates give 0 instead of reaching the casts.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return 0.0f;
    const float floorX = std::floor(x);
    const float floorY = std::floor(y);
    const float floorZ = std::floor(z);
    const float fx = x - floorX;
    const float fy = y - floorY;
    const float fz = z - floorZ;
    // Through int64 so that far coordinates wrap instead of overflowing.
    const int32_t X = int32_t(int64_t(floorX) & 255);
    const int32_t Y = int32_t(int64_t(floorY) & 255);
    const int32_t Z = int32_t(int64_t(floorZ) & 255);
    const int32_t cells[3][2] = {{X, (X + 1) & 255}, {Y, (Y + 1) & 255}, {Z, (Z + 1) & 255}};

    auto corner = [&](int i, int j, int k) {
        const int32_t h = permutation[size_t(
            cells[2][k] + permutation[size_t(cells[1][j] + permutation[size_t(cells[0][i])])])];
        const std::array<float, 3>& g = gradients[size_t(h)];
        return g[0] * (fx - float(i)) + g[1] * (fy - float(j)) + g[2] * (fz - float(k));
    };

    const float u = fade(fx);
    const float v = fade(fy);
    const float w = fade(fz);
    const float y0 = lerp(lerp(corner(0, 0, 0), corner(1, 0, 0), u), lerp(corner(0, 1, 0), corner(1, 1, 0), u), v);
    const float y1 = lerp(lerp(corner(0, 0, 1), corner(1, 0, 1), u), lerp(corner(0, 1, 1), corner(1, 1, 1), u), v);
    // At a lattice point every offset is 0, so the result is 0 there: for (3, 0, 0), fx = fy = fz
    // = 0 and u = v = w = 0, leaving only corner(0, 0, 0), which is 0.
    return lerp(y0, y1, w);
}
