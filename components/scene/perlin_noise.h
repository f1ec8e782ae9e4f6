#pragma once
// Classic 3D gradient noise over a fixed table. The table comes from MT19937
// seeded with 2016 through our own uniform draw and shuffle (the standard
// library's distributions differ between implementations), so every build
// and every process gets the same noise.

#include <array>
#include <cstdint>

class PerlinNoise {
public:
    PerlinNoise();
    virtual ~PerlinNoise();

    // The process-wide table, made on first use.
    static const PerlinNoise& Instance();

    // 0 at every lattice point.
    float noise(float x, float y, float z) const;

    std::array<std::array<float, 3>, 256> gradients;
    std::array<int32_t, 512> permutation;
};
