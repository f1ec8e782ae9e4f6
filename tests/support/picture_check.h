#pragma once
// Pictures of render tests: float texels turned into a small RGB picture,
// written as a PNG artefact a person can look at, and compared with a
// reference committed under the test folder's data/. A reference is written
// (instead of compared) only when DEMOTOOL_UPDATE_REFERENCES=1 is set, so it
// changes on purpose only.

#include "engine/api/png_fixture.h"
#include "engine/api/image.h"
#include "engine/api/image_file.h"

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // top row first
};

inline uint8_t pictureEncodeSRGB(float linear)
{
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float s = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return uint8_t(std::lround(s * 255.0f));
}

// `rgba`: four floats per texel, bottom row first; each output pixel averages
// a factor x factor block.
inline Picture pictureFromLinear(const std::vector<float>& rgba, uint32_t width, uint32_t height, uint32_t factor)
{
    Picture picture;
    picture.width = width / factor;
    picture.height = height / factor;
    picture.rgb.resize(size_t(picture.width) * picture.height * 3);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            float sum[3] = {};
            for (uint32_t j = 0; j < factor; ++j)
                for (uint32_t i = 0; i < factor; ++i)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += rgba[((size_t(y) * factor + j) * width + size_t(x) * factor + i) * 4 + size_t(c)];
            const size_t out = (size_t(picture.height - 1 - y) * picture.width + x) * 3;
            for (int c = 0; c < 3; ++c)
                picture.rgb[out + size_t(c)] = pictureEncodeSRGB(sum[c] / float(factor * factor));
        }
    }
    return picture;
}

// `rgba`: four floats per texel, bottom row first, already display values;
// they are scaled by `gain` and clamped to 0..1.
inline Picture pictureFromTexels(const std::vector<float>& rgba, uint32_t width, uint32_t height, float gain = 1.0f)
{
    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t in = (size_t(y) * width + x) * 4;
            const size_t out = (size_t(height - 1 - y) * width + x) * 3;
            for (size_t c = 0; c < 3; ++c)
                picture.rgb[out + c] = uint8_t(std::lround(std::clamp(rgba[in + c] * gain, 0.0f, 1.0f) * 255.0f));
        }
    }
    return picture;
}

inline bool pictureWrite(const Picture& picture, const std::string& path)
{
    PngFixture png;
    png.width = picture.width;
    png.height = picture.height;
    png.colorType = PNG_COLOR_TYPE_RGB;
    png.samples.assign(picture.rgb.begin(), picture.rgb.end());
    const std::string bytes = encodePng(png);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file);
}

inline bool pictureRead(const std::string& path, Picture& picture)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    GFXAPI::Image* image = bytes.empty() ? nullptr : GFXAPI::imgLoadPNGMemory(bytes.data(), bytes.size());
    if (!image || image->type != GFXAPI::RGBA8 || !image->levels[0]) {
        GFXAPI::imgDestroy(image);
        return false;
    }
    picture.width = image->width;
    picture.height = image->height;
    picture.rgb.resize(size_t(image->width) * image->height * 3);
    for (size_t i = 0; i < size_t(image->width) * image->height; ++i)
        for (size_t c = 0; c < 3; ++c)
            picture.rgb[i * 3 + c] = image->levels[0][i * 4 + c];
    GFXAPI::imgDestroy(image);
    return true;
}

// Writes "<name>.png" to the artefact folder, then compares it with
// "data/<name>.png": every sample within `maximum`, the mean difference
// within `mean` (small differences of rasterisation and rounding pass).
inline void expectMatchesReference(const Picture& picture, const std::string& name, int maximum = 12,
                                   double mean = 0.6)
{
    const std::string artefact = std::string(DEMOTOOL_ARTEFACT_DIR "/") + name + ".png";
    EXPECT_TRUE(pictureWrite(picture, artefact)) << artefact;
    const std::string reference = std::string(DEMOTOOL_TEST_DATA_DIR "/data/") + name + ".png";
    const char* update = std::getenv("DEMOTOOL_UPDATE_REFERENCES");
    if (update && std::string(update) == "1") {
        EXPECT_TRUE(pictureWrite(picture, reference)) << reference;
        return;
    }
    Picture expected;
    ASSERT_TRUE(pictureRead(reference, expected)) << "missing reference " << reference;
    ASSERT_EQ(expected.width, picture.width);
    ASSERT_EQ(expected.height, picture.height);
    int largest = 0;
    double total = 0.0;
    for (size_t i = 0; i < picture.rgb.size(); ++i) {
        const int difference = std::abs(int(picture.rgb[i]) - int(expected.rgb[i]));
        largest = std::max(largest, difference);
        total += difference;
    }
    const double average = total / double(picture.rgb.size());
    EXPECT_LE(largest, maximum) << "see " << artefact << " against " << reference;
    EXPECT_LE(average, mean) << "see " << artefact << " against " << reference;
}
