// Draws the sample production's logo: 512 x 256, an emblem of two crossed
// rings and three bars of different lengths beside it, white with a soft
// warm edge on a transparent field, written as an RGBA PNG. Shapes are signed
// distances, so edges are smooth at any position. Deterministic: the same
// file every run. With -height it writes the same shapes as an opaque grey
// height map instead (rounded ridges on black), for displacement, which reads
// the red channel.
//
//   make_logo [-height] <output.png>


#include "png_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

constexpr int kWidth = 512;
constexpr int kHeight = 256;

uint8_t toByte(double value)
{
    return uint8_t(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5);
}

double ring(double x, double y, double cx, double cy, double radius, double thickness)
{
    return std::abs(std::hypot(x - cx, y - cy) - radius) - thickness;
}

// A bar with round ends from (x0, y) to (x1, y).
double bar(double x, double y, double x0, double x1, double cy, double thickness)
{
    const double px = std::clamp(x, x0, x1);
    return std::hypot(x - px, y - cy) - thickness;
}

// Distance to the nearest shape, in pixels; negative inside.
double distance(double x, double y)
{
    double d = ring(x, y, 112.0, 128.0, 70.0, 9.0);
    d = std::min(d, ring(x, y, 152.0, 128.0, 46.0, 7.0));
    d = std::min(d, bar(x, y, 240.0, 460.0, 88.0, 12.0));
    d = std::min(d, bar(x, y, 240.0, 400.0, 128.0, 12.0));
    d = std::min(d, bar(x, y, 240.0, 430.0, 168.0, 12.0));
    return d;
}

void shade(int x, int y, uint8_t* rgba)
{
    const double d = distance(double(x) + 0.5, double(y) + 0.5);
    const double body = std::clamp(0.5 - d, 0.0, 1.0);
    // A glow of a few pixels around the shapes.
    const double glow = std::exp(-std::max(d, 0.0) / 5.0) * 0.55;
    const double alpha = std::max(body, glow);
    const double warm = alpha > 0.0 ? body / alpha : 0.0;
    rgba[0] = toByte(1.0);
    rgba[1] = toByte(0.70 + 0.30 * warm);
    rgba[2] = toByte(0.35 + 0.65 * warm);
    rgba[3] = toByte(alpha);
}

// Rounded ridges: the height rises over the first eight pixels inside a shape.
void shadeHeight(int x, int y, uint8_t* rgba)
{
    const double d = distance(double(x) + 0.5, double(y) + 0.5);
    const double inside = std::clamp(-d / 8.0, 0.0, 1.0);
    const uint8_t height = toByte(std::sqrt(inside * (2.0 - inside)));
    rgba[0] = rgba[1] = rgba[2] = height;
    rgba[3] = 255;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool height = argc == 3 && std::string_view(argv[1]) == "-height";
    if (argc != 2 && !height) {
        std::fprintf(stderr, "usage: make_logo [-height] <output.png>\n");
        return 2;
    }
    return pngWriteFile(argv[argc - 1], kWidth, kHeight, 4, height ? shadeHeight : shade) ? 0 : 1;
}
