#pragma once
// Pictures of post-effect tests: float texels turned into a small RGB picture,
// written as a PNG artefact a person can look at, and compared with a
// reference committed under tests/components/data. A reference is written
// (instead of compared) only when DEMOTOOL_UPDATE_REFERENCES=1 is set.

#include "engine/api/image.h"
#include "engine/api/image_file.h"
#include "engine/api/png_fixture.h"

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

// `rgba`: four floats per texel, bottom row first; values are scaled by
// `gain` and clamped to 0..1.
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
    picture = {image->width, image->height, std::vector<uint8_t>(size_t(image->width) * image->height * 3)};
    const uint8_t* pixels = image->levels[0];
    for (size_t i = 0; i < size_t(image->width) * image->height; ++i)
        std::copy(pixels + i * 4, pixels + i * 4 + 3, picture.rgb.begin() + std::ptrdiff_t(i * 3));
    GFXAPI::imgDestroy(image);
    return true;
}

// Writes "<name>.png" to the artefact folder, then compares it with the
// reference of that name: every sample within `tolerance`.
inline void expectPictureMatchesReference(const Picture& picture, const std::string& name, int tolerance)
{
    const std::string artefact = std::string(DEMOTOOL_ARTEFACT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(pictureWrite(picture, artefact)) << artefact;
    const std::string reference = std::string(DEMOTOOL_TEST_DATA_DIR) + "/data/" + name + ".png";
    const char* update = std::getenv("DEMOTOOL_UPDATE_REFERENCES");
    if (update && std::string(update) == "1") {
        EXPECT_TRUE(pictureWrite(picture, reference)) << reference;
        return;
    }
    Picture expected;
    ASSERT_TRUE(pictureRead(reference, expected)) << "no reference " << reference << " (see " << artefact << ")";
    ASSERT_EQ(expected.width, picture.width);
    ASSERT_EQ(expected.height, picture.height);
    int largest = 0;
    for (size_t i = 0; i < picture.rgb.size(); ++i)
        largest = std::max(largest, std::abs(int(picture.rgb[i]) - int(expected.rgb[i])));
    EXPECT_LE(largest, tolerance) << "see " << artefact << " against " << reference;
}
