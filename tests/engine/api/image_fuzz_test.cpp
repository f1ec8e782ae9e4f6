// A deterministic mutation fuzzer for the PNG and Radiance readers: seeds from
// corpus/ are mutated with a fixed random sequence for a bounded time; every
// result must be a refusal or a well-formed image (the sanitizer build checks
// that no read or write leaves its buffer).

#include "engine/api/image_file.h"

#include "engine/log.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace GFXAPI;

namespace {

using Bytes = std::vector<uint8_t>;

// Each test stops at the time budget or the iteration cap, whichever comes first. The random
// sequence is fixed, so a slower machine runs a shorter prefix of the same inputs.
constexpr auto kTimeBudget = std::chrono::seconds(3);
constexpr int kMaxIterations = 200000;

// Reads every file in the corpus directory whose extension matches, such as ".png", whole and
// unmodified. The tests assert a minimum count, so a corpus with too few seeds fails instead of
// passing without exercising anything.
std::vector<Bytes> loadSeeds(const char* extension)
{
    std::vector<Bytes> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(DEMOTOOL_TEST_DATA_DIR "/corpus")) {
        if (entry.path().extension() != extension)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Wraps a fixed-seed Mersenne Twister so every run produces the same mutations. The tests also
// draw their seed choices from it, so all randomness in a test comes from this one stream.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : m_random(seed) {}

    // Returns a uniform value in [0, n-1], and 0 when n is 0 rather than building a distribution
    // over an empty range.
    uint32_t below(uint32_t n) { return n ? std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random) : 0; }

    // Copies the seed and applies one to four random edits; other only supplies bytes for
    // splicing.
    Bytes mutate(const Bytes& seed, const Bytes& other)
    {
        Bytes data = seed;
        int steps = 1 + int(below(4));
        for (int i = 0; i < steps; ++i)
            mutateOnce(data, other);
        return data;
    }

private:
    // Picks one of seven edits at a random offset: flip a bit, set a random byte, set a byte from
    // the list below, insert 1 to 8 copies of a random byte, erase 1 to 16 bytes clamped to the
    // end, truncate at the offset, or splice 1 to 32 bytes from other. Truncation can leave data
    // empty, and the next edit then appends one random byte instead.
    void mutateOnce(Bytes& data, const Bytes& other)
    {
        static const uint8_t interesting[] = {0, 1, 2, 0x7f, 0x80, 0x81, 0xfe, 0xff, '\n', ' ', '-', '+'};
        if (data.empty()) {
            data.push_back(uint8_t(below(256)));
            return;
        }
        size_t at = below(uint32_t(data.size()));
        switch (below(7)) {
        case 0:
            data[at] ^= uint8_t(1u << below(8));
            break;
        case 1:
            data[at] = uint8_t(below(256));
            break;
        case 2:
            data[at] = interesting[below(sizeof interesting)];
            break;
        case 3:
            data.insert(data.begin() + long(at), size_t(1 + below(8)), uint8_t(below(256)));
            break;
        case 4:
            data.erase(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 1 + below(16))));
            break;
        case 5:
            data.resize(at);
            break;
        case 6:
            if (!other.empty()) {
                size_t from = below(uint32_t(other.size()));
                // Clamps the splice so it never reads past other. For example, with a 10-byte
                // other, from 7 and a draw of 20 give a length of 3.
                size_t length = std::min<size_t>(1 + below(32), other.size() - from);
                data.insert(data.begin() + long(at), other.begin() + long(from), other.begin() + long(from + length));
            }
            break;
        }
    }

    std::mt19937 m_random;
};

// Mutations would otherwise stop at the first chunk checksum.
void fixPngChecksums(Bytes& data)
{
    // Chunks start after the 8-byte PNG signature. Each has a 4-byte big-endian length, a 4-byte
    // type, the data and a 4-byte CRC over type plus data, so 12 bytes of framing.
    size_t at = 8;
    while (at + 12 <= data.size()) {
        uint32_t length = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                          data[at + 3];
        // Stops at the first chunk whose declared length runs past the buffer and leaves the rest
        // as mutated. Example: at 8 with length 13, the CRC covers bytes 12 to 28, is written to
        // 29 to 32, and the next chunk starts at 33.
        if (length > data.size() - at - 12)
            break;
        uint32_t crc = uint32_t(crc32(0, data.data() + at + 4, uInt(length + 4)));
        size_t end = at + 8 + length;
        for (int i = 0; i < 4; ++i)
            data[end + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        at = end + 4;
    }
}

// Volatile, so the sum in touch cannot be discarded and every byte is really read.
volatile uint32_t g_sink;

// Reads every byte the decoder claims to have written.
void touch(const uint8_t* bytes, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += bytes[i];
    g_sink = sum;
}

// Turns console logging off for its lifetime and restores the previous setting on destruction, so
// thousands of refusals do not flood the output.
struct QuietLog {
    QuietLog() : wasOn(logConsoleEnabled()) { logSetConsole(false); }
    ~QuietLog() { logSetConsole(wasOn); }
    bool wasOn;
};

}  // namespace

TEST(ImageFileFuzz, MutatedPngFilesAreRefusedOrDecodedWhole)
{
    std::vector<Bytes> seeds = loadSeeds(".png");
    ASSERT_GE(seeds.size(), 8u);
    QuietLog quiet;
    Mutator mutator(0x5eed0001);
    auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
    int decoded = 0, refused = 0;
    for (int i = 0; i < kMaxIterations && std::chrono::steady_clock::now() < deadline; ++i) {
        Bytes data = mutator.mutate(seeds[mutator.below(uint32_t(seeds.size()))],
                                    seeds[mutator.below(uint32_t(seeds.size()))]);
        // Seven in eight inputs get repaired checksums so mutations reach the decoder. The rest
        // keep stale ones so the checksum refusal path is exercised too.
        if (mutator.below(8) != 0)
            fixPngChecksums(data);
        Image* image = imgLoadPNGMemory(data.data(), data.size());
        if (!image) {
            ++refused;
            continue;
        }
        ++decoded;
        // A decoded image must be one of the three types this reader produces and within the side
        // limits before its pixel bytes are read.
        ASSERT_TRUE(image->type == R8 || image->type == R16F || image->type == RGBA8);
        ASSERT_GE(image->width, 1u);
        ASSERT_GE(image->height, 1u);
        ASSERT_LE(image->width, kImageFileMaxSide);
        ASSERT_LE(image->height, kImageFileMaxSide);
        touch(image->levels[0], imgLevel0Bytes(*image));
        imgDestroy(image);
    }
    // Both outcomes must be reached for the run to mean anything.
    RecordProperty("decoded", decoded);
    RecordProperty("refused", refused);
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}

TEST(ImageFileFuzz, MutatedRadianceFilesAreRefusedOrDecodedWhole)
{
    std::vector<Bytes> seeds = loadSeeds(".hdr");
    ASSERT_GE(seeds.size(), 4u);
    Mutator mutator(0x5eed0002);
    auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
    int decoded = 0, refused = 0;
    for (int i = 0; i < kMaxIterations && std::chrono::steady_clock::now() < deadline; ++i) {
        Bytes data = mutator.mutate(seeds[mutator.below(uint32_t(seeds.size()))],
                                    seeds[mutator.below(uint32_t(seeds.size()))]);
        HdrImage result;
        if (!hdrDecodeRGBE(data.data(), data.size(), &result)) {
            // A refusal must leave no allocation behind for the caller to free.
            ASSERT_EQ(result.pixels, nullptr);
            ++refused;
            continue;
        }
        ++decoded;
        ASSERT_GE(result.width, 1u);
        ASSERT_GE(result.height, 1u);
        // Twelve bytes per pixel; the decoder's buffer is released with std::free.
        touch(reinterpret_cast<const uint8_t*>(result.pixels), size_t(result.width) * result.height * 12);
        std::free(result.pixels);
    }
    RecordProperty("decoded", decoded);
    RecordProperty("refused", refused);
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}
