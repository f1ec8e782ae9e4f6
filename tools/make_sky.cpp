// Writes the sample production's environment maps: a 256 x 128
// equirectangular Radiance picture (flat RGBE scanlines, top row first, +Y up)
// of a clear sky. The zenith is a deep blue that fades to a pale warm horizon;
// below the horizon lies an even grey-brown ground; a small sun sits 35
// degrees above the horizon. Radiances are in linear units, the sun's
// core well above 1 so the image-based lighting has a direction.
// With -dusk, the same sky after sunset: a dark violet-blue zenith over an
// orange-red glow along the horizon, a dim dark ground, and the sun 3 degrees
// up, its glow wide and red.
//
// Usage: make_sky [-dusk] <output.hdr>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 128;
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

Rgb mix(const Rgb& a, const Rgb& b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

struct Palette {
    Rgb zenith, horizon, ground;
    double gradient;         // the horizon's colour reaches up as dy^gradient
    double sunElevation;     // degrees
    double glowExponent, glowStrength;
    Rgb glowTint;
};

const Palette kDay = {{0.10, 0.22, 0.55}, {0.85, 0.80, 0.70}, {0.22, 0.19, 0.16}, 0.6, 35.0, 64.0, 2.0, {1.0, 0.95, 0.85}};
const Palette kDusk = {{0.03, 0.035, 0.12}, {0.90, 0.36, 0.12}, {0.05, 0.035, 0.03}, 0.3, 3.0, 8.0, 1.2, {1.0, 0.45, 0.18}};

Rgb sky(const Palette& p, double dx, double dy, double dz)
{
    Rgb c = dy >= 0.0 ? mix(p.horizon, p.zenith, std::pow(dy, p.gradient)) : mix(p.horizon, p.ground, std::min(1.0, -dy * 8.0));
    // The sun, towards +x +z.
    const double elevation = p.sunElevation * kPi / 180.0;
    const double sx = std::cos(elevation) * std::sqrt(0.5);
    const double sy = std::sin(elevation);
    const double sz = std::cos(elevation) * std::sqrt(0.5);
    const double cosine = dx * sx + dy * sy + dz * sz;
    const double glow = std::pow(std::max(cosine, 0.0), p.glowExponent) * p.glowStrength + (cosine > 0.9995 ? 40.0 : 0.0);
    return {c.r + glow * p.glowTint.r, c.g + glow * p.glowTint.g, c.b + glow * p.glowTint.b};
}

void rgbe(const Rgb& c, uint8_t* out)
{
    const double largest = std::max({c.r, c.g, c.b});
    if (largest < 1e-32) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int exponent = 0;
    const double mantissa = std::frexp(largest, &exponent) * 256.0 / largest;
    out[0] = uint8_t(c.r * mantissa);
    out[1] = uint8_t(c.g * mantissa);
    out[2] = uint8_t(c.b * mantissa);
    out[3] = uint8_t(exponent + 128);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool dusk = argc == 3 && std::string(argv[1]) == "-dusk";
    if (argc != 2 && !dusk) {
        std::fprintf(stderr, "usage: make_sky [-dusk] <output.hdr>\n");
        return 1;
    }
    const Palette& palette = dusk ? kDusk : kDay;
    const char* path = argv[argc - 1];
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        const double theta = (double(y) + 0.5) / kHeight * kPi;  // 0 at the top
        for (int x = 0; x < kWidth; ++x) {
            const double phi = (double(x) + 0.5) / kWidth * 2.0 * kPi;
            const double dx = std::sin(theta) * std::cos(phi);
            const double dy = std::cos(theta);
            const double dz = std::sin(theta) * std::sin(phi);
            uint8_t* out = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
            rgbe(sky(palette, dx, dy, dz), out);
        }
        // A flat scanline must not begin like a run-length one (2, 2, ...).
        uint8_t* first = &pixels[size_t(y) * kWidth * 4];
        if (first[0] == 2 && first[1] == 2)
            first[1] = 3;
    }
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::perror(path);
        return 1;
    }
    std::fprintf(file, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n", kHeight, kWidth);
    const bool written = std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
