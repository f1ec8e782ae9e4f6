#pragma once
// Conversions between RGB, CIE XYZ and CIE L*a*b* (sRGB primaries, D65 white
// 95.047, 100, 108.883). RGB is on the 0..255 scale: 255 is full intensity;
// XYZ is on the 0..100 scale of the white point.

struct ColorRgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

struct ColorXyz {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct ColorLab {
    double l = 0.0;
    double a = 0.0;
    double b = 0.0;
};

ColorXyz colorRgbToXyz(const ColorRgb& rgb);
ColorRgb colorXyzToRgb(const ColorXyz& xyz);
ColorLab colorXyzToLab(const ColorXyz& xyz);
ColorXyz colorLabToXyz(const ColorLab& lab);
ColorLab colorRgbToLab(const ColorRgb& rgb);
ColorRgb colorLabToRgb(const ColorLab& lab);
