/*
 * Checks floatToHalf against a table of floats and their half-precision bit patterns, covering
 * signed zero, rounding, overflow to infinity, NaN and subnormals.
 */
#include "engine/api/half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(HalfFloat, RoundsAndSaturatesLikeTheReferenceTable)
{
    struct Case {
        float value;
        uint16_t half;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // 65504 is the largest finite half; 65519 still rounds down to it, while 65520 is the halfway
    // point to the next step and, as a tie, becomes infinity.
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.5f, 0x3800},
        {0.1f, 0x2E66},
        {1.0f / 3.0f, 0x3555},
        {-2.5f, 0xC100},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00},  // rounds up into infinity
        {1.0f + std::ldexp(1.0f, -11), 0x3C01},  // a tie goes away from zero
        {1e6f, 0x7C00},
        {-1e6f, 0xFC00},
        {inf, 0x7C00},
        {-inf, 0xFC00},
        {std::nanf(""), 0x7E00},
        {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
        {std::ldexp(1.0f, -24), 0x0001},  // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0001},  // half of it rounds up
        {std::ldexp(1.0f, -26), 0x0000},
        {std::ldexp(3.0f, -16), 0x0300},
        {32768.0f / 65535.0f, 0x3800},
    };
    // SCOPED_TRACE adds the input to each mismatch, since every case shares one EXPECT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(floatToHalf(c.value), c.half);
    }
}
