// Draws the loading screen's picture: 1920 x 1080, a dark blue field with a
// lattice of thin rings and a bright horizon band, written as an RGB PNG.
// Deterministic: the same file every run.
//
//   make_loader_picture <output.png>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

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
    FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "PNG encoder failed\n");
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return 1;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            shade(x, y, &row[size_t(x) * 3]);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 ? 0 : 1;
}
