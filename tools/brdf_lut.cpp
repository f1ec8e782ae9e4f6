// Writes the split-sum table of the GGX specular BRDF: for each view angle and
// roughness, the scale A and bias B such that the BRDF integrated against a
// constant environment is F0 * A + B.
//
//   brdf_lut <output.raw>
//
// Output: 256 x 256 texels, row after row, two little-endian half floats
// (A, B) per texel. Column i holds n.v = (i + 0.5) / 256, row j the perceptual
// roughness (j + 0.5) / 256 (alpha = roughness^2). The BRDF is GGX with the
// height-correlated Smith masking term and Schlick's Fresnel; the integral is
// importance-sampled over the GGX normal distribution with a Hammersley set.

#include "engine/api/half_float.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int kSize = 256;
constexpr uint32_t kSamples = 1u << 20;

float radicalInverse(uint32_t bits)
{
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return float(double(bits) * 2.3283064365386963e-10);
}

// Height-correlated Smith visibility G2 / (4 n.l n.v).
double smithVisibility(double nv, double nl, double alpha)
{
    const double a2 = alpha * alpha;
    const double lambdaV = nl * std::sqrt(nv * nv * (1.0 - a2) + a2);
    const double lambdaL = nv * std::sqrt(nl * nl * (1.0 - a2) + a2);
    return 0.5 / (lambdaV + lambdaL);
}

void integrate(double nv, double roughness, double& scale, double& bias)
{
    const double alpha = roughness * roughness;
    const double v[3] = {std::sqrt(1.0 - nv * nv), 0.0, nv};
    double a = 0.0;
    double b = 0.0;
    for (uint32_t i = 0; i < kSamples; ++i) {
        const double u1 = (double(i) + 0.5) / kSamples;
        const double u2 = radicalInverse(i);
        // GGX half vector, pdf(h) = D(h) (n.h).
        const double phi = 2.0 * std::numbers::pi * u2;
        const double cosTheta = std::sqrt((1.0 - u1) / (1.0 + (alpha * alpha - 1.0) * u1));
        const double sinTheta = std::sqrt(1.0 - cosTheta * cosTheta);
        const double h[3] = {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
        const double vh = v[0] * h[0] + v[1] * h[1] + v[2] * h[2];
        const double nl = 2.0 * vh * h[2] - v[2];
        if (nl <= 0.0 || vh <= 0.0)
            continue;
        // f cos / pdf(l) with pdf(l) = D (n.h) / (4 v.h): D cancels.
        const double weight = smithVisibility(nv, nl, alpha) * nl * 4.0 * vh / cosTheta;
        const double fresnel = std::pow(1.0 - vh, 5.0);
        a += weight * (1.0 - fresnel);
        b += weight * fresnel;
    }
    scale = a / kSamples;
    bias = b / kSamples;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: brdf_lut <output.raw>\n");
        return 2;
    }
    std::vector<uint16_t> texels(size_t(kSize) * kSize * 2);
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&texels, t, threads] {
            for (int row = int(t); row < kSize; row += int(threads)) {
                for (int column = 0; column < kSize; ++column) {
                    double scale = 0.0, bias = 0.0;
                    integrate((column + 0.5) / kSize, (row + 0.5) / kSize, scale, bias);
                    const size_t texel = size_t(row) * kSize + size_t(column);
                    texels[texel * 2] = floatToHalf(float(scale));
                    texels[texel * 2 + 1] = floatToHalf(float(bias));
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    // Little-endian halves, as the texture upload reads them.
    for (uint16_t half : texels) {
        const unsigned char bytes[2] = {uint8_t(half & 0xFF), uint8_t(half >> 8)};
        std::fwrite(bytes, 1, 2, file);
    }
    const bool ok = std::fclose(file) == 0;
    return ok ? 0 : 1;
}
