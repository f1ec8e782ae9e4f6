#include "engine/api/cubemap.h"

#include "engine/api/half_float.h"
#include "engine/log.h"

#include "gfx_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/bundled_assets.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

float halfToFloat(uint16_t half)
{
    int exponent = (half >> 10) & 0x1F;
    float mantissa = float(half & 0x3FF);
    float magnitude = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15);
    return (half & 0x8000) ? -magnitude : magnitude;
}

// An image whose every pixel is the given channels.
Image* constantImage(uint32_t width, uint32_t height, ImageType type, const std::vector<float>& channels)
{
    Image* image = imgCreate(width, height, type);
    bool bytes = type == RGBA8 || type == RGB8;
    for (size_t pixel = 0; pixel < size_t(width) * height; ++pixel) {
        for (size_t c = 0; c < channels.size(); ++c) {
            size_t index = pixel * channels.size() + c;
            if (bytes)
                image->levels[0][index] = uint8_t(channels[c]);
            else
                std::memcpy(image->levels[0] + index * 4, &channels[c], 4);
        }
    }
    return image;
}

// Red and green hold the pixel's own column and row.
Image* positionImage(uint32_t width, uint32_t height)
{
    Image* image = imgCreate(width, height, RGB32F);
    float* pixels = reinterpret_cast<float*>(image->levels[0]);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            float* pixel = pixels + (size_t(y) * width + x) * 3;
            pixel[0] = float(x);
            pixel[1] = float(y);
            pixel[2] = 0.0f;
        }
    return image;
}

std::array<float, 3> faceTexelRGB16F(const Texture* cube, int face, uint32_t column, uint32_t row)
{
    const Image& image = *cube->images[size_t(face)];
    const uint16_t* texel = reinterpret_cast<const uint16_t*>(image.levels[0]) + (size_t(row) * image.width + column) * 3;
    return {halfToFloat(texel[0]), halfToFloat(texel[1]), halfToFloat(texel[2])};
}

// The unit direction of texel (s, t) of a face, as the GL's cube-map face
// layout has it.
std::array<double, 3> faceDirection(int face, double s, double t)
{
    const double a = 2.0 * s - 1.0;
    const double b = 2.0 * t - 1.0;
    std::array<double, 3> d;
    switch (face) {
    case 0: d = {1.0, -b, -a}; break;
    case 1: d = {-1.0, -b, a}; break;
    case 2: d = {a, 1.0, b}; break;
    case 3: d = {a, -1.0, -b}; break;
    case 4: d = {a, -b, 1.0}; break;
    default: d = {-a, -b, -1.0}; break;
    }
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return {d[0] / length, d[1] / length, d[2] / length};
}

constexpr float kPositionTolerance = 0.01f;

}  // namespace

// ---- Resampling (no GL) ----

TEST(CubemapResample, FaceCentresLookAlongTheirAxes)
{
    struct Case {
        int face;
        float x, y;
    };
    // 1025 x 513: (W - 1) x 0.5 = 512, (H - 1) x 0.5 = 256.
    const Case cases[] = {
        {0, 512.0f, 256.0f},   // +X: longitude 0, latitude 0
        {1, 1024.0f, 256.0f},  // -X: the right edge
        {2, 512.0f, 0.0f},     // +Y: the top row
        {3, 512.0f, 512.0f},   // -Y: the bottom row
        {4, 256.0f, 256.0f},   // +Z
        {5, 768.0f, 256.0f},   // -Z
    };
    for (const Case& c : cases) {
        CubemapSamplePosition position = cubemapFaceSamplePosition(c.face, 512, 512, 1024, 1025, 513);
        EXPECT_NEAR(position.x, c.x, 1e-3f) << c.face;
        EXPECT_NEAR(position.y, c.y, 1e-3f) << c.face;
    }
}

// Off-centre texels pin each face's orientation: a mirrored face keeps its
// centre but not these. The expected directions come from the cube-map face
// layout of the GL (texel (s, t) of a face to its direction), turned into the
// picture's longitude (0 at +X, +90 degrees at -Z) and latitude (-90 degrees
// at +Y, the top row).
TEST(CubemapResample, EveryFaceLooksWhereTheCubeMapLayoutSays)
{
    const uint32_t size = 64, width = 1025, height = 513;
    const double pi = 3.14159265358979323846;
    for (int face = 0; face < 6; ++face) {
        for (uint32_t column : {8u, 23u, 40u, 57u}) {
            for (uint32_t row : {5u, 24u, 41u, 60u}) {
                SCOPED_TRACE(testing::Message() << "face " << face << " at " << column << ", " << row);
                std::array<double, 3> d = faceDirection(face, double(column) / size, double(row) / size);
                const double longitude = std::atan2(-d[2], d[0]);
                const double latitude = std::atan2(-d[1], std::hypot(d[0], d[2]));
                const double x = (width - 1) * (longitude / pi * 0.5 + 0.5);
                const double y = (height - 1) * (latitude / (pi / 2) * 0.5 + 0.5);
                CubemapSamplePosition position = cubemapFaceSamplePosition(face, column, row, size, width, height);
                // Longitude -180 and +180 degrees are the same column of the picture.
                const double dx = std::fabs(position.x - x);
                EXPECT_LT(std::min(dx, std::fabs(dx - (width - 1))), 0.05) << position.x << " against " << x;
                EXPECT_NEAR(position.y, y, 0.05);
            }
        }
    }
}

TEST(CubemapResample, FaceTypesFollowTheSource)
{
    struct Case {
        ImageType source;
        bool supported;
        ImageType face;
    };
    for (const Case& c : {Case{RGB32F, true, RGB16F}, Case{RGBA32F, true, RGBA16F}, Case{RGBA8, true, RGBA8},
                          Case{RGB8, true, RGB8}, Case{R8, false, R8}, Case{RGB16F, false, RGB16F},
                          Case{DEPTH_COMPONENT32F, false, R8}}) {
        ImageType face = R8;
        EXPECT_EQ(cubemapFaceType(c.source, &face), c.supported) << c.source;
        if (c.supported) {
            EXPECT_EQ(face, c.face) << c.source;
        }
    }
}

TEST(CubemapResample, AConstantSourceGivesConstantFacesWhateverTheThreadCount)
{
    Image* source = constantImage(64, 32, RGB32F, {2.0f, 0.5f, 0.25f});
    const uint16_t expected[3] = {0x4000, 0x3800, 0x3400};
    for (uint32_t workers : {1u, 3u, 0u, 64u}) {
        SCOPED_TRACE(workers);
        Texture* cube = txtResampleEquirectangularToCubemap(*source, {32, workers});
        ASSERT_NE(cube, nullptr);
        EXPECT_EQ(cube->type, TEXTURE_CUBE);
        EXPECT_EQ(cube->glName, 0u);
        EXPECT_TRUE(cube->name.empty());
        ASSERT_EQ(cube->images.size(), 6u);
        for (const Image* face : cube->images) {
            ASSERT_EQ(face->type, RGB16F);
            ASSERT_EQ(face->width, 32u);
            ASSERT_EQ(face->height, 32u);
            const uint16_t* texels = reinterpret_cast<const uint16_t*>(face->levels[0]);
            for (size_t i = 0; i < 32 * 32 * 3; ++i)
                ASSERT_EQ(texels[i], expected[i % 3]) << i;
        }
        txtDestroy(cube);
    }
    imgDestroy(source);
}

// Log lines with the thread that logged each.
class ThreadedLog {
public:
    ThreadedLog()
    {
        logSetListener(
            [](std::string_view line, void* user) {
                static_cast<ThreadedLog*>(user)->lines.push_back({std::string(line), std::this_thread::get_id()});
            },
            this);
    }
    ~ThreadedLog() { logSetListener(nullptr, nullptr); }
    int count(const std::string& text) const
    {
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const auto& line) { return line.first.find(text) != std::string::npos; }));
    }
    std::string dump() const
    {
        std::string all;
        for (const auto& line : lines)
            all += line.first + "\n";
        return all;
    }
    std::vector<std::pair<std::string, std::thread::id>> lines;
};

// One task a face: a line naming the thread and the face's range, a timer of
// the face and one of its resampling. The calling thread is thread 0 and
// takes faces too; no thread runs beyond those asked for.
TEST(CubemapResample, EachFaceIsOneTaskWithItsTimers)
{
    Image* source = constantImage(64, 32, RGB32F, {2.0f, 0.5f, 0.25f});
    for (uint32_t workers : {1u, 3u, 64u}) {
        SCOPED_TRACE(workers);
        ThreadedLog log;
        Texture* cube = txtResampleEquirectangularToCubemap(*source, {128, workers});
        ASSERT_NE(cube, nullptr);
        txtDestroy(cube);
        EXPECT_EQ(log.count("]\"Thread:"), 6) << log.dump();
        EXPECT_EQ(log.count("]\"Mapping : "), 6) << log.dump();
        EXPECT_EQ(log.count("]\"ConvertEqurectToCubemap:128x128 Face:"), 6) << log.dump();
        for (int face = 0; face < 6; ++face) {
            const std::string f = std::to_string(face);
            EXPECT_EQ(log.count(" , range:" + f + " : " + std::to_string(face + 1) + "\""), 1) << log.dump();
            EXPECT_EQ(log.count("]\"ConvertEqurectToCubemap:128x128 Face:" + f + "\n : "), 1) << log.dump();
        }
        // Each thread number stands for one thread, 0 for the caller.
        std::map<int, std::thread::id> threads;
        for (const auto& [line, id] : log.lines) {
            const size_t at = line.find("]\"Thread:");
            if (at == std::string::npos)
                continue;
            const int number = std::atoi(line.c_str() + at + 9);
            EXPECT_LT(number, int(workers)) << line;
            EXPECT_EQ(threads.emplace(number, id).first->second, id) << line;
        }
        std::set<std::thread::id> distinct;
        for (const auto& [number, id] : threads)
            distinct.insert(id);
        EXPECT_EQ(distinct.size(), threads.size()) << log.dump();
        if (threads.count(0)) {
            EXPECT_EQ(threads[0], std::this_thread::get_id());
        }
        if (workers == 1) {
            // The calling thread alone: one face after the other, each one's
            // resampling timed inside the face's own timer.
            std::string order;
            for (const auto& [line, id] : log.lines) {
                if (line.find("\"Thread:0 , range:") != std::string::npos)
                    order += "T" + line.substr(line.find("range:") + 6, 1);
                else if (line.find("\"Mapping : ") != std::string::npos)
                    order += "M";
                else if (line.find(" Face:") != std::string::npos)
                    order += "F" + line.substr(line.find(" Face:") + 6, 1);
            }
            EXPECT_EQ(order, "T0MF0T1MF1T2MF2T3MF3T4MF4T5MF5") << log.dump();
        }
    }
    imgDestroy(source);
}

// Each source pixel holds the unit direction it stands for; every pixel of
// every face must then hold (about) the direction of its cube-map texel, as
// the GL's face layout gives it: worked out here in double precision, apart
// from the conversion's own formula.
TEST(CubemapResample, EveryFacePixelHoldsTheSkyInItsDirection)
{
    const uint32_t width = 257, height = 129, size = 48;
    const double pi = 3.14159265358979323846;
    Image* source = imgCreate(width, height, RGB32F);
    float* pixels = reinterpret_cast<float*>(source->levels[0]);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double longitude = (double(x) / (width - 1) * 2.0 - 1.0) * pi;
            const double latitude = (double(y) / (height - 1) * 2.0 - 1.0) * pi / 2.0;
            float* pixel = pixels + (size_t(y) * width + x) * 3;
            pixel[0] = float(std::cos(latitude) * std::cos(longitude));
            pixel[1] = float(-std::sin(latitude));
            pixel[2] = float(-std::cos(latitude) * std::sin(longitude));
        }
    }
    Texture* cube = txtResampleEquirectangularToCubemap(*source, {size, 4});
    ASSERT_NE(cube, nullptr);
    for (int face = 0; face < 6; ++face) {
        double worst = 0.0;
        uint32_t worstColumn = 0, worstRow = 0;
        for (uint32_t row = 0; row < size; ++row) {
            for (uint32_t column = 0; column < size; ++column) {
                const std::array<double, 3> expected = faceDirection(face, double(column) / size, double(row) / size);
                const std::array<float, 3> texel = faceTexelRGB16F(cube, face, column, row);
                for (int c = 0; c < 3; ++c) {
                    const double error = std::fabs(texel[size_t(c)] - expected[size_t(c)]);
                    if (error > worst) {
                        worst = error;
                        worstColumn = column;
                        worstRow = row;
                    }
                }
            }
        }
        EXPECT_LT(worst, 0.01) << "face " << face << ", worst at " << worstColumn << ", " << worstRow;
    }
    txtDestroy(cube);
    imgDestroy(source);
}

TEST(CubemapResample, FacePixelsHoldTheSourceAtTheirSamplePositions)
{
    const uint32_t width = 129, height = 65, size = 64;
    Image* source = positionImage(width, height);
    Texture* cube = txtResampleEquirectangularToCubemap(*source, {size, 2});
    ASSERT_NE(cube, nullptr);
    for (int face = 0; face < 6; ++face) {
        for (auto [column, row] : {std::pair{32u, 32u}, std::pair{0u, 0u}, std::pair{63u, 17u}, std::pair{5u, 63u}}) {
            SCOPED_TRACE(testing::Message() << "face " << face << " at " << column << ", " << row);
            CubemapSamplePosition position = cubemapFaceSamplePosition(face, column, row, size, width, height);
            std::array<float, 3> texel = faceTexelRGB16F(cube, face, column, row);
            // Bilinear sampling of a linear ramp answers the position itself (in half precision).
            EXPECT_NEAR(texel[0], position.x, std::max(kPositionTolerance, position.x / 1024.0f));
            EXPECT_NEAR(texel[1], position.y, std::max(kPositionTolerance, position.y / 1024.0f));
        }
    }
    // The -X centre sits on the last column and the -Y centre on the last row:
    // their missing neighbours are clamped, not read past the picture.
    EXPECT_EQ(faceTexelRGB16F(cube, 1, 32, 32)[0], float(width - 1));
    EXPECT_EQ(faceTexelRGB16F(cube, 3, 32, 32)[1], float(height - 1));
    txtDestroy(cube);
    imgDestroy(source);
}

TEST(CubemapResample, ByteAndFourChannelSourcesKeepTheirLayoutAndAlpha)
{
    struct Case {
        ImageType source;
        std::vector<float> channels;
        ImageType face;
        std::vector<uint8_t> texel;
    };
    auto halves = [](std::initializer_list<float> values) {
        std::vector<uint8_t> bytes;
        for (float value : values) {
            uint16_t half = floatToHalf(value);
            bytes.push_back(uint8_t(half & 0xFF));
            bytes.push_back(uint8_t(half >> 8));
        }
        return bytes;
    };
    const Case cases[] = {
        {RGBA8, {10, 20, 30, 40}, RGBA8, {10, 20, 30, 40}},
        {RGB8, {200, 100, 50}, RGB8, {200, 100, 50}},
        {RGBA32F, {1.0f, 0.5f, 0.25f, 0.75f}, RGBA16F, halves({1.0f, 0.5f, 0.25f, 0.75f})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Odd sizes: no row of the source is a multiple of four bytes.
        Image* source = constantImage(33, 17, c.source, c.channels);
        Texture* cube = txtResampleEquirectangularToCubemap(*source, {16, 4});
        ASSERT_NE(cube, nullptr);
        for (const Image* face : cube->images) {
            ASSERT_EQ(face->type, c.face);
            size_t bytes = c.texel.size();
            for (size_t pixel = 0; pixel < 16 * 16; ++pixel)
                ASSERT_EQ(std::vector<uint8_t>(face->levels[0] + pixel * bytes, face->levels[0] + (pixel + 1) * bytes),
                          c.texel)
                    << pixel;
        }
        txtDestroy(cube);
        imgDestroy(source);
    }
}

TEST(CubemapResample, SourcesItCannotReadAreRefused)
{
    LogCapture log;
    Image* grey = imgCreate(8, 4, R8);
    EXPECT_EQ(txtResampleEquirectangularToCubemap(*grey, {8, 1}), nullptr);
    EXPECT_EQ(log.count("\"Equirectangular source of image type 0xa (r8) not supported\""), 1) << log.dump();
    imgDestroy(grey);

    Image* empty = imgCreate(8, 4, RGB32F);
    imgFreePixels(empty);
    EXPECT_EQ(txtResampleEquirectangularToCubemap(*empty, {8, 1}), nullptr);
    EXPECT_EQ(log.count("\"Equirectangular source 8 x 4 has no pixels\""), 1) << log.dump();
    imgDestroy(empty);

    EXPECT_EQ(txtConvertEquirectangularToCubemap(nullptr), nullptr);
    EXPECT_EQ(log.count("\"Equirectangular source has no image\""), 1) << log.dump();
}

// ---- Conversion and filtering (GL) ----

namespace {

class CubemapTest : public GfxTest {
protected:
    void SetUp() override
    {
        GfxTest::SetUp();
        skyboxBlurProgramReset();
    }
    void TearDown() override
    {
        skyboxBlurProgramReset();
        GfxTest::TearDown();
    }

    // A 2D texture record around the image, as the resource loader makes one.
    Texture* sourceTexture(Image* image)
    {
        Texture* texture = keep(new Texture);
        texture->images.push_back(image);
        return texture;
    }

    // Each face one pure colour, with a full mip chain made by the GPU.
    Texture* colouredCube(uint32_t size)
    {
        Texture* cube = keep(new Texture);
        cube->type = TEXTURE_CUBE;
        for (int face = 0; face < 6; ++face) {
            Image* image = imgCreate(size, size, RGBA8);
            uint32_t colour = kFaceColours[face];
            for (size_t i = 0; i < size_t(size) * size; ++i)
                std::memcpy(image->levels[0] + i * 4, &colour, 4);
            cube->images.push_back(image);
        }
        txtGenerateMipMaps(cube);
        return cube;
    }

    static std::vector<float> levelRGB(const Texture* cube, int level, int face)
    {
        std::vector<uint8_t> bytes = readTexture(cube->glName, level, face, 1, GL_RGB, GL_FLOAT, 12);
        std::vector<float> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    static constexpr uint32_t kFaceColours[6] = {rgba(255, 0, 0, 255),   rgba(0, 255, 0, 255),
                                                 rgba(0, 0, 255, 255),   rgba(255, 255, 0, 255),
                                                 rgba(0, 255, 255, 255), rgba(255, 0, 255, 255)};

    ScopedAssetsBase base{bundledAssetsCopy()};
};

}  // namespace

TEST_F(CubemapTest, AConstantSourceBecomesAConstantElevenLevelCube)
{
    Texture* source = sourceTexture(constantImage(256, 128, RGB32F, {2.0f, 0.5f, 0.25f}));
    LogCapture log;
    Texture* cube = keep(txtConvertEquirectangularToCubemap(source));
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(cube->glName, 0u);
    EXPECT_EQ(cube->type, TEXTURE_CUBE);
    EXPECT_EQ(cube->width, 1024u);
    EXPECT_EQ(cube->imageType, RGB16F);
    EXPECT_EQ(cube->images[0]->levelCount, 11u);
    GLint levels = 0;
    glGetTextureParameteriv(cube->glName, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    EXPECT_EQ(levels, 11);
    // Every level is sampled again once the filter is done.
    GLint maxLevel = 0;
    glGetTextureParameteriv(cube->glName, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    EXPECT_GE(maxLevel, 10);

    EXPECT_EQ(log.count("\"Converter env texture " + std::to_string(cube->glName) + "\""), 1) << log.dump();
    EXPECT_EQ(log.count("\"ConvertEqurectToCubemap:1024x1024 : "), 1) << log.dump();
    EXPECT_EQ(log.count("]\"Mapping : "), 6) << log.dump();
    EXPECT_EQ(log.count("]\"ConvertEqurectToCubemap:1024x1024 Face:"), 6) << log.dump();
    EXPECT_EQ(log.count("]\"Thread:"), 6) << log.dump();
    EXPECT_EQ(log.count("not valid"), 0) << log.dump();
    EXPECT_EQ(log.count("GLError"), 0) << log.dump();

    for (int face = 0; face < 6; ++face) {
        for (int level : {0, 1, 4, 10}) {
            SCOPED_TRACE(testing::Message() << "face " << face << " level " << level);
            std::vector<float> values = levelRGB(cube, level, face);
            const float expected[3] = {2.0f, 0.5f, 0.25f};
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_NEAR(values[i], expected[i % 3], 0.01f) << i;
        }
    }
    // The caller keeps its source; the faces keep their pixels.
    EXPECT_NE(source->images[0]->levels[0], nullptr);
    EXPECT_NE(cube->images[5]->levels[0], nullptr);
}

// Light only behind -X: the +Z face sees none of it, so a plain mip chain
// leaves its last level dark; the conversion's cone filter reaches over the
// face's edge and brings some in. +X, opposite, stays dark either way.
TEST_F(CubemapTest, TheConversionConeFiltersTheLevelsAcrossFaces)
{
    const uint32_t width = 256, height = 128;
    Image* image = imgCreate(width, height, RGB32F);
    float* pixels = reinterpret_cast<float*>(image->levels[0]);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double longitude = (double(x) / (width - 1) * 2.0 - 1.0) * 180.0;
            const double latitude = (double(y) / (height - 1) * 2.0 - 1.0) * 90.0;
            const float value = std::fabs(longitude) > 140.0 && std::fabs(latitude) < 30.0 ? 4.0f : 0.0f;
            std::fill_n(pixels + (size_t(y) * width + x) * 3, 3, value);
        }
    }
    Texture* cube = keep(txtConvertEquirectangularToCubemap(sourceTexture(image), {16, 0}));
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(cube->images[0]->levelCount, 5u);
    EXPECT_GT(levelRGB(cube, 0, 1)[size_t(8 * 16 + 8) * 3], 1.0f) << "-X holds the light";
    for (float value : levelRGB(cube, 0, 4))
        ASSERT_EQ(value, 0.0f) << "+Z sees none of it";
    EXPECT_GT(levelRGB(cube, 4, 4)[0], 0.01f) << "the cone brings it in";
    EXPECT_LT(levelRGB(cube, 4, 0)[0], 0.001f) << "+X stays dark";
}

TEST_F(CubemapTest, TheFilterBlendsAcrossFaceEdgesAtEveryLevel)
{
    Texture* cube = colouredCube(16);
    ASSERT_EQ(cube->images[0]->levelCount, 5u);
    txtFilterCubemap(cube, 2.0f);

    for (int face = 0; face < 6; ++face) {
        EXPECT_EQ(readTextureRGBA8(cube->glName, 0, face), std::vector<uint32_t>(256, kFaceColours[face])) << face;
        for (int level = 1; level < 5; ++level) {
            SCOPED_TRACE(testing::Message() << "face " << face << " level " << level);
            std::vector<uint32_t> texels = readTextureRGBA8(cube->glName, level, face);
            int size = 16 >> level;
            // A plain mip chain keeps every face pure; the cone reaches over the edge.
            EXPECT_NE(texels[size_t(size / 2) * size], kFaceColours[face]);
            if (level == 1) {
                EXPECT_EQ(texels[size_t(size / 2) * size + size / 2], kFaceColours[face]);
            }
        }
    }
}

TEST_F(CubemapTest, RGBA8SourcesConvertToRGBA8Cubes)
{
    Texture* source = sourceTexture(constantImage(65, 33, RGBA8, {40, 80, 120, 255}));
    Texture* cube = keep(txtConvertEquirectangularToCubemap(source, {32, 0}));
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->imageType, RGBA8);
    EXPECT_EQ(cube->images[0]->levelCount, 6u);
    for (int face = 0; face < 6; ++face)
        for (int level : {0, 3, 5})
            for (uint32_t texel : readTextureRGBA8(cube->glName, level, face))
                ASSERT_EQ(texel, rgba(40, 80, 120, 255)) << face << " " << level;
}

// Each texel holds its own direction; filtered, every texel of every level
// must still show (about) the direction it stands for. A face the blur pass
// reads or writes mirrored shows directions up to the other side of the face.
TEST_F(CubemapTest, TheFilterKeepsEveryFaceLookingItsOwnWay)
{
    const uint32_t size = 16;
    Texture* cube = keep(new Texture);
    cube->type = TEXTURE_CUBE;
    for (int face = 0; face < 6; ++face) {
        Image* image = imgCreate(size, size, RGBA32F);
        float* texels = reinterpret_cast<float*>(image->levels[0]);
        for (uint32_t row = 0; row < size; ++row) {
            for (uint32_t column = 0; column < size; ++column) {
                std::array<double, 3> d = faceDirection(face, (column + 0.5) / size, (row + 0.5) / size);
                float* texel = texels + (size_t(row) * size + column) * 4;
                texel[0] = float(d[0]);
                texel[1] = float(d[1]);
                texel[2] = float(d[2]);
                texel[3] = 1.0f;
            }
        }
        cube->images.push_back(image);
    }
    txtGenerateMipMaps(cube);
    txtFilterCubemap(cube, 2.0f);

    for (int level = 1; level <= 3; ++level) {
        const uint32_t levelSize = size >> level;
        for (int face = 0; face < 6; ++face) {
            std::vector<uint8_t> bytes = readTexture(cube->glName, level, face, 1, GL_RGBA, GL_FLOAT, 16);
            std::vector<float> texels(bytes.size() / 4);
            std::memcpy(texels.data(), bytes.data(), bytes.size());
            float worst = 1.0f;
            for (uint32_t row = 0; row < levelSize; ++row) {
                for (uint32_t column = 0; column < levelSize; ++column) {
                    std::array<double, 3> expected =
                        faceDirection(face, (column + 0.5) / levelSize, (row + 0.5) / levelSize);
                    const float* got = &texels[(size_t(row) * levelSize + column) * 4];
                    const float length = std::sqrt(got[0] * got[0] + got[1] * got[1] + got[2] * got[2]);
                    const float cosine = float(got[0] * expected[0] + got[1] * expected[1] + got[2] * expected[2]) /
                                         std::max(length, 1e-6f);
                    worst = std::min(worst, cosine);
                }
            }
            // Within about 15 degrees, however wide the cone at this level.
            EXPECT_GT(worst, 0.96f) << "face " << face << " level " << level;
        }
    }
}

// The cube's record says one level while the GL texture has more: the
// levels a filter would write keep the plain mip chain.
TEST_F(CubemapTest, AOneLevelCubeIsLeftAloneWithAWarning)
{
    Texture* cube = colouredCube(16);
    cube->images[0]->levelCount = 1;
    LogCapture log;
    txtFilterCubemap(cube, 2.0f);
    EXPECT_EQ(log.count("\"Cubemap didn't have mips assigned to it\""), 1) << log.dump();
    for (int face = 0; face < 6; ++face) {
        for (int level = 0; level < 5; ++level) {
            EXPECT_EQ(readTextureRGBA8(cube->glName, level, face),
                      std::vector<uint32_t>(size_t(16 >> level) * (16 >> level), kFaceColours[face]))
                << "face " << face << " level " << level;
        }
    }
}

// The program whose files are missing exists, failed: its draw scopes do
// not begin.
TEST_F(CubemapTest, AMissingBlurProgramLeavesTheMipChainWithoutAMessage)
{
    TempDir empty;
    ScopedAssetsBase elsewhere(empty.path());
    skyboxBlurProgramReset();
    Texture* cube = colouredCube(8);
    EXPECT_TRUE(skyboxBlurProgramGet());
    LogCapture log;
    txtFilterCubemap(cube, 2.0f);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    // The plain mip chain stays.
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(readTextureRGBA8(cube->glName, 2, face), std::vector<uint32_t>(4, kFaceColours[face]));
}

// A blur program that writes out what it is given: every face and every
// level from 1 down is drawn once, reading the level above it.
TEST_F(CubemapTest, TheFilterHandsEveryFaceAndLevelItsUniforms)
{
    TempDir assets;
    std::filesystem::create_directories(assets.path() + "shaders");
    std::filesystem::copy_file(DEMOTOOL_SOURCE_DIR "/assets/shaders/basic.vsh", assets.path() + "shaders/basic.vsh");
    assets.write("shaders/composite_blurcube.fsh",
                 "#version 460\n"
                 "uniform samplerCube s_texture0;\n"
                 "uniform int cubeFace;\n"
                 "uniform float cone_angle;\n"
                 "uniform float miplevel;\n"
                 "uniform vec4 params;\n"
                 "in vec2 vTexcoord0;\n"
                 "out vec4 outColor;\n"
                 "void main() {\n"
                 "  outColor = vec4(miplevel, float(cubeFace) * 10.0 + params.x, params.y,\n"
                 "                  cone_angle * 10000.0 + params.z * 10.0 + params.w * 100.0)\n"
                 "             + 0.0 * textureLod(s_texture0, vec3(1.0, 0.0, 0.0), 0.0);\n"
                 "}\n");
    ScopedAssetsBase recording(assets.path());
    skyboxBlurProgramReset();

    const uint32_t size = 16;
    Texture* cube = keep(new Texture);
    cube->type = TEXTURE_CUBE;
    for (int face = 0; face < 6; ++face)
        cube->images.push_back(imgCreate(size, size, RGBA32F));
    txtGenerateMipMaps(cube);
    ASSERT_EQ(cube->images[0]->levelCount, 5u);
    txtFilterCubemap(cube, 3.0f);

    for (int face = 0; face < 6; ++face) {
        for (int level = 0; level < 5; ++level) {
            SCOPED_TRACE(testing::Message() << "face " << face << " level " << level);
            std::vector<uint8_t> bytes = readTexture(cube->glName, level, face, 1, GL_RGBA, GL_FLOAT, 16);
            std::vector<float> texels(bytes.size() / 4);
            std::memcpy(texels.data(), bytes.data(), bytes.size());
            // Level 0 is the picture; below it (source level, face twice, cone
            // scale times the level, 1 + 10 x 1.0 + 100 x 0).
            const std::array<float, 4> expected =
                level == 0 ? std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}
                           : std::array<float, 4>{float(level - 1), float(face) * 11.0f, 3.0f * float(level), 11.0f};
            for (size_t i = 0; i < texels.size(); ++i)
                ASSERT_NEAR(texels[i], expected[i % 4], 1e-3f) << i;
        }
    }
}
