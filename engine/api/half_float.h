#pragma once
// 32-bit float to IEEE half float, round half up on the dropped mantissa bits.

#include <cstdint>

uint16_t floatToHalf(float value);
