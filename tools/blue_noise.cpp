// Writes sixteen 128 x 128 RGBA8 blue-noise pictures, every channel its own
// threshold map made with the void-and-cluster method: a random initial
// pattern is relaxed by moving its tightest cluster into its largest void
// until stable, then every pixel is ranked by removing clusters (ranks below
// the initial count) and filling voids (the rest). Energies are sums of a
// toroidal Gaussian (sigma 1.5) kept up to date incrementally. A channel's
// value is its rank scaled to 0..255.
//
//   blue_noise <output folder>    writes <folder>/LDR_RGBA_0.png ... LDR_RGBA_15.png
//
// The same program always writes the same pictures.

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSide = 128;
constexpr int kPixels = kSide * kSide;
constexpr int kPictures = 16;
constexpr int kMasks = kPictures * 4;
constexpr double kSigma = 1.5;
constexpr int kRadius = 7;  // the Gaussian is below 2e-5 beyond
constexpr int kInitialOnes = kPixels / 10;

struct Random {
    uint32_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

class Mask {
public:
    explicit Mask(uint32_t seed) : m_random{seed * 2654435761u + 12345u}
    {
        for (int dy = -kRadius; dy <= kRadius; ++dy)
            for (int dx = -kRadius; dx <= kRadius; ++dx)
                m_kernel.push_back(float(std::exp(-(dx * dx + dy * dy) / (2.0 * kSigma * kSigma))));
    }

    // Rank of every pixel, 0 .. kPixels - 1.
    std::vector<int> rank()
    {
        initialPattern();
        const std::vector<uint8_t> initial = m_bits;
        std::vector<int> ranks(kPixels, -1);

        // Phase 1: ranks below the initial count, removing the tightest clusters.
        int ones = kInitialOnes;
        while (ones > 0) {
            const int cluster = tightestCluster();
            set(cluster, 0);
            ranks[size_t(cluster)] = --ones;
        }
        // Phase 2 and 3: from the initial pattern, filling the largest voids.
        m_bits = initial;
        rebuildEnergy();
        for (int next = kInitialOnes; next < kPixels; ++next) {
            const int voidPixel = largestVoid();
            set(voidPixel, 1);
            ranks[size_t(voidPixel)] = next;
        }
        return ranks;
    }

private:
    void initialPattern()
    {
        m_bits.assign(kPixels, 0);
        for (int placed = 0; placed < kInitialOnes;) {
            const int pixel = int(m_random.next() % kPixels);
            if (!m_bits[size_t(pixel)]) {
                m_bits[size_t(pixel)] = 1;
                ++placed;
            }
        }
        rebuildEnergy();
        for (;;) {
            const int cluster = tightestCluster();
            set(cluster, 0);
            const int voidPixel = largestVoid();
            set(voidPixel, 1);
            if (voidPixel == cluster)
                break;
        }
    }

    void rebuildEnergy()
    {
        m_energy.assign(kPixels, 0.0f);
        for (int pixel = 0; pixel < kPixels; ++pixel) {
            if (m_bits[size_t(pixel)])
                splat(pixel, 1.0f);
        }
    }

    void splat(int pixel, float sign)
    {
        const int x = pixel % kSide;
        const int y = pixel / kSide;
        size_t k = 0;
        for (int dy = -kRadius; dy <= kRadius; ++dy) {
            const int row = ((y + dy + kSide) % kSide) * kSide;
            for (int dx = -kRadius; dx <= kRadius; ++dx, ++k)
                m_energy[size_t(row + (x + dx + kSide) % kSide)] += sign * m_kernel[k];
        }
    }

    void set(int pixel, uint8_t value)
    {
        if (m_bits[size_t(pixel)] == value)
            return;
        m_bits[size_t(pixel)] = value;
        splat(pixel, value ? 1.0f : -1.0f);
    }

    // The set pixel with the highest energy (first in row order among equals).
    int tightestCluster() const
    {
        int best = -1;
        for (int pixel = 0; pixel < kPixels; ++pixel) {
            if (m_bits[size_t(pixel)] && (best < 0 || m_energy[size_t(pixel)] > m_energy[size_t(best)]))
                best = pixel;
        }
        return best;
    }

    // The empty pixel with the lowest energy.
    int largestVoid() const
    {
        int best = -1;
        for (int pixel = 0; pixel < kPixels; ++pixel) {
            if (!m_bits[size_t(pixel)] && (best < 0 || m_energy[size_t(pixel)] < m_energy[size_t(best)]))
                best = pixel;
        }
        return best;
    }

    Random m_random;
    std::vector<float> m_kernel;
    std::vector<uint8_t> m_bits;
    std::vector<float> m_energy;
};

bool writePng(const std::string& path, const std::vector<uint8_t>& rgba)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = 0; row < kSide; ++row)
        png_write_row(png, rgba.data() + size_t(row) * kSide * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: blue_noise <output folder>\n");
        return 2;
    }
    std::vector<std::vector<int>> ranks(kMasks);
    std::atomic<int> nextMask{0};
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int mask = nextMask++; mask < kMasks; mask = nextMask++)
                ranks[size_t(mask)] = Mask(uint32_t(mask) + 1).rank();
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    for (int picture = 0; picture < kPictures; ++picture) {
        std::vector<uint8_t> rgba(size_t(kPixels) * 4);
        for (int pixel = 0; pixel < kPixels; ++pixel) {
            for (int channel = 0; channel < 4; ++channel)
                rgba[size_t(pixel) * 4 + size_t(channel)] =
                    uint8_t(ranks[size_t(picture * 4 + channel)][size_t(pixel)] * 256 / kPixels);
        }
        const std::string path = std::string(argv[1]) + "/LDR_RGBA_" + std::to_string(picture) + ".png";
        if (!writePng(path, rgba)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
