// Draws the loading screen's picture: 1920 x 1080, a dark blue field with a
// lattice of thin rings and a bright horizon band, written as an RGB PNG.
// Deterministic: the same file every run.
//
//   make_loader_picture <output.png>


#include "png_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

uint8_t toByte(double value)
{
    return uint8_t(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5);
}

void shade(int x, int y, uint8_t* rgb)
{
    const double u = double(x) / kWidth;
    const double v = double(y) / kHeight;
    // Background: deep blue to violet, darker at the edges.
    const double vignette = 1.0 - 0.6 * ((u - 0.5) * (u - 0.5) + (v - 0.45) * (v - 0.45)) * 2.5;
    double r = (0.04 + 0.10 * u) * vignette;
    double g = (0.05 + 0.04 * v) * vignette;
    double b = (0.12 + 0.16 * (1.0 - v)) * vignette;

    // Rings around three centres, thin and soft.
    const double centres[3][3] = {{0.30, 0.42, 0.21}, {0.68, 0.38, 0.29}, {0.52, 0.62, 0.14}};
    for (const auto& c : centres) {
        const double dx = (u - c[0]) * 16.0 / 9.0;
        const double dy = v - c[1];
        const double d = std::sqrt(dx * dx + dy * dy);
        const double ring = std::abs(std::sin(d / c[2] * 18.0));
        const double line = std::exp(-ring * 40.0) * std::exp(-d * 3.0);
        r += 0.25 * line;
        g += 0.45 * line;
        b += 0.70 * line;
    }

    // Horizon band where the progress strip sits below.
    const double band = std::exp(-std::pow((v - 0.78) * 28.0, 2.0));
    r += 0.35 * band;
    g += 0.30 * band;
    b += 0.45 * band;

    rgb[0] = toByte(r);
    rgb[1] = toByte(g);
    rgb[2] = toByte(b);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_loader_picture <output.png>\n");
        return 2;
    }
    return pngWriteFile(argv[1], kWidth, kHeight, 3, shade) ? 0 : 1;
}
