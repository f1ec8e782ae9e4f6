#pragma once
// 32-bit float to IEEE half float, round half up on the dropped mantissa bits.
// Inline: image conversions call it for every channel of every pixel.

#include <cstdint>
#include <cstring>

inline uint16_t floatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint32_t sign = (bits >> 16) & 0x8000u;
    uint32_t exponent = (bits >> 23) & 0xFFu;
    uint32_t mantissa = bits & 0x7FFFFFu;

    if (exponent == 255)
        return uint16_t(sign | (mantissa ? 0x7E00u : 0x7C00u));
    if (exponent > 142)
        return uint16_t(sign | 0x7C00u);
    if (exponent >= 113) {
        uint32_t half = sign | ((exponent - 112) << 10) | (mantissa >> 13);
        // A carry out of the mantissa raises the exponent, up to infinity.
        if (mantissa & 0x1000u)
            half += 1;
        return uint16_t(half);
    }
    if (exponent < 102)
        return uint16_t(sign);
    mantissa |= 0x800000u;
    uint32_t shift = 126 - exponent;
    uint32_t half = sign | ((mantissa >> shift) & 0x3FFu);
    if ((mantissa >> (shift - 1)) & 1u)
        half += 1;
    return uint16_t(half);
}
