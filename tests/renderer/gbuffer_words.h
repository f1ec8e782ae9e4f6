#pragma once
// The G-buffer's packed normal word worked on the processor, for tests that
// write a G-buffer by hand or read one back: the unit normal in octahedral
// form, 12 bits per coordinate, attribute bits 24-31.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

inline uint32_t gbufferWordFromNormal(std::array<double, 3> n, uint32_t attributes = 0)
{
    const double l1 = std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2]);
    double x = n[0] / l1, y = n[1] / l1;
    if (n[2] < 0.0) {
        const double fx = (1.0 - std::abs(y)) * (x >= 0.0 ? 1.0 : -1.0);
        const double fy = (1.0 - std::abs(x)) * (y >= 0.0 ? 1.0 : -1.0);
        x = fx;
        y = fy;
    }
    const auto quantise = [](double f) { return uint32_t(std::lround(std::clamp(f * 0.5 + 0.5, 0.0, 1.0) * 4095.0)); };
    uint32_t qx = quantise(x), qy = quantise(y);
    if ((qx | qy) == 0)
        qx = qy = 4095;
    return qx | (qy << 12) | ((attributes & 0xFFu) << 24);
}

inline std::array<double, 3> gbufferNormalFromWord(uint32_t word)
{
    const double fx = double(word & 0xFFFu) / 4095.0 * 2.0 - 1.0;
    const double fy = double((word >> 12) & 0xFFFu) / 4095.0 * 2.0 - 1.0;
    std::array<double, 3> n{fx, fy, 1.0 - std::abs(fx) - std::abs(fy)};
    if (n[2] < 0.0) {
        n[0] = (1.0 - std::abs(fy)) * (fx >= 0.0 ? 1.0 : -1.0);
        n[1] = (1.0 - std::abs(fx)) * (fy >= 0.0 ? 1.0 : -1.0);
    }
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return {n[0] / length, n[1] / length, n[2] / length};
}
