/*
 * Checks, against the GL context that GLTest provides, that ResourceManagerStorage::LoadJson turns
 * the texture and environment map entries of a project's resources file into GL textures. Pictures
 * are written into a temporary assets folder and loaded. They are then read back from GL by label,
 * mip level count and texel values. Each picture path is loaded once per process, so a later
 * project that names the same path gets the same texture object, keeps the first record's label
 * and adds no log output. Captured log lines are counted to prove how often each conversion and
 * failure step ran.
 */
#include "graph/resource_storage.h"

#include "engine/api/cubemap.h"
#include "engine/api/png_fixture.h"
#include "engine/api/texture.h"
#include "graph_fixtures.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <glbinding/gl/gl.h>
#include <png.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace gl;

namespace {

std::string label(GLuint texture)
{
    // The buffer is zeroed and length starts at 0, so an unlabelled texture gives an empty string;
    // GL writes at most 255 characters plus the terminator, so a longer label comes back cut.
    char text[256] = {};
    GLsizei length = 0;
    glGetObjectLabel(GL_TEXTURE, texture, GLsizei(sizeof text), &length, text);
    // The returned length excludes the terminator, so the string holds exactly the label's
    // characters.
    return std::string(text, size_t(length));
}

// A flat Radiance picture: every pixel (128, 64, 32, 129), that is (1, 0.5, 0.25).
std::string radiance(int width, int height)
{
    // The header gives the height before the width ("-Y rows +X columns"), so radiance(64, 32)
    // describes 32 rows of 64 pixels; the blank line ends the header lines.
    std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                       std::to_string(width) + "\n";
    // Pixels follow as plain four-byte groups, one per pixel, with no run-length packing: 64 x 32
    // gives 8192 bytes.
    for (int i = 0; i < width * height; ++i)
        text += std::string{char(128), char(64), char(32), char(129)};
    return text;
}

}  // namespace

class ResourcesFileGLTest : public GLTest {
protected:
    // Reads one face of one mip level as RGB floats. The bytes are copied with memcpy rather than
    // reinterpreted through a cast. Every three floats are one texel, which callers match with i %
    // 3.
    static std::vector<float> cubeLevelRGB(GLuint cube, int level, int face)
    {
        std::vector<uint8_t> bytes = readTexture(cube, level, face, 1, GL_RGB, GL_FLOAT, 12);
        std::vector<float> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }
};

TEST_F(ResourcesFileGLTest, ATexturePathIsLoadedOnceAndSharedByEveryRecordThatNamesIt)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    PngFixture png;
    png.width = 4;
    png.height = 4;
    png.colorType = PNG_COLOR_TYPE_RGBA;
    // Texel i gets red i * 16, green 255 - i * 16, blue 7 and alpha 255. Texel 0 is (0, 255, 7,
    // 255) and texel 15 is (240, 15, 7, 255); the reads below check both corners.
    for (unsigned i = 0; i < 16; ++i) {
        for (unsigned channel : {i * 16, 255 - i * 16, 7u, 255u})
            png.samples.push_back(channel);
    }
    dir.write("textures/shared.png", encodePng(png));
    // Two projects name the same picture under different record names, so the second load must
    // reuse the first texture.
    dir.write("projects/a/resources.json",
              R"({"texture_resources": [{"name": "albedo", "path": "textures/shared.png"}]})");
    dir.write("projects/b/resources.json",
              R"({"texture_resources": [{"name": "other", "path": "textures/shared.png"}]})");

    ScopedProject a;
    ASSERT_TRUE(ResourceManagerStorage::LoadJson("projects/a/resources.json"));
    auto* first = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type("albedo", 15));
    ASSERT_NE(first, nullptr);
    auto* texture = static_cast<GFXAPI::Texture*>(first->object);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->glName, 0u);
    EXPECT_EQ(first->path, "textures/shared.png");
    // The GL label is the name of the record whose load created the texture.
    EXPECT_EQ(label(texture->glName), "albedo");
    // The whole mip chain was made: 4 x 4 down to 1 x 1.
    EXPECT_EQ(textureLevelWidth(texture->glName, 2), 1);
    std::vector<uint32_t> texels = readTextureRGBA8(texture->glName);
    ASSERT_EQ(texels.size(), 16u);
    EXPECT_EQ(texels[0], rgba(0, 255, 7, 255));
    EXPECT_EQ(texels[15], rgba(240, 15, 7, 255));

    ScopedProject b;
    // Captured from here on, so any load or warning caused by project b's file fails the final
    // assertion.
    LogCapture log;
    ASSERT_TRUE(ResourceManagerStorage::LoadJson("projects/b/resources.json"));
    auto* second = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type("other", 15));
    ASSERT_NE(second, nullptr);
    // The same Texture pointer means no second texture was made for the shared path; the label
    // stays "albedo" rather than becoming "other".
    EXPECT_EQ(second->object, texture);
    EXPECT_EQ(label(texture->glName), "albedo");
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(ResourcesFileGLTest, TexturesAndEnvironmentMapsLoadLabelledAndEachPathOnce)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    // The cone filter of the environment map reads its program from the assets folder.
    std::filesystem::create_directories(dir.path() + "shaders");
    for (const char* shader : {"shaders/basic.vsh", "shaders/composite_blurcube.fsh"})
        std::filesystem::copy_file(std::string(DEMOTOOL_SOURCE_DIR "/assets/") + shader, dir.path() + shader);
    // Reset before the load so the blur program is built from the shaders copied into this assets
    // folder, and reset again at the end so no later test keeps it.
    skyboxBlurProgramReset();
    PngFixture png;
    png.width = 8;
    png.height = 2;
    png.colorType = PNG_COLOR_TYPE_RGB;
    // Texel i is (200, i * 10, 50), so texel 9 is (200, 90, 50); the RGB picture reads back with
    // alpha 255.
    for (unsigned i = 0; i < 16; ++i) {
        for (unsigned channel : {200u, i * 10, 50u})
            png.samples.push_back(channel);
    }
    dir.write("textures/ground.png", encodePng(png));
    // A 64 x 32 sky of one flat colour, so every cube face and level should come out the same
    // colour.
    dir.write("env/sky.hdr", radiance(64, 32));
    // Two envmap records share a path with no file behind it.
    dir.write("projects/env/resources.json", R"({
        "envmap_resources": [{"name": "sky", "path": "env/sky.hdr"},
                             {"name": "lost", "path": "env/lost.hdr"},
                             {"name": "lost again", "path": "env/lost.hdr"}],
        "texture_resources": [{"name": "ground", "path": "textures/ground.png"}]
    })");

    ScopedProject project;
    LogCapture log;
    ASSERT_TRUE(ResourceManagerStorage::LoadJson("projects/env/resources.json"));

    auto* ground = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type("ground", 15));
    ASSERT_NE(ground, nullptr);
    auto* texture = static_cast<GFXAPI::Texture*>(ground->object);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(label(texture->glName), "ground");
    EXPECT_TRUE(texture->fromFile);
    // 8 x 2 halves to 4 x 1, 2 x 1 and 1 x 1, so level 3 is the last level and has width 1.
    EXPECT_EQ(textureLevelWidth(texture->glName, 3), 1);
    EXPECT_EQ(readTextureRGBA8(texture->glName)[9], rgba(200, 90, 50, 255));

    auto* sky = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type("sky", 2));
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->path, "env/sky.hdr");
    auto* cube = static_cast<GFXAPI::Texture*>(sky->object);
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(cube->glName, 0u);
    EXPECT_EQ(cube->type, GFXAPI::TEXTURE_CUBE);
    EXPECT_EQ(label(cube->glName), "sky");
    GLint levels = 0;
    glGetTextureParameteriv(cube->glName, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    // 1024 halves ten times to reach 1, giving levels 0 to 10; the loop below reads the first and
    // the last of them on every face.
    EXPECT_EQ(levels, 11);
    EXPECT_EQ(textureLevelWidth(cube->glName, 0), 1024);
    for (int face = 0; face < 6; ++face) {
        for (int level : {0, 10}) {
            std::vector<float> values = cubeLevelRGB(cube->glName, level, face);
            const float expected[3] = {1.0f, 0.5f, 0.25f};
            // A flat input stays flat through conversion, filtering and blurring, so each channel
            // is compared within 0.01 of the colour stated at radiance().
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_NEAR(values[i], expected[i % 3], 0.01f) << face << " " << level << " " << i;
        }
    }
    // Converted, filtered and blurred at load, one face a task; no copy of
    // the result is kept on disk for a later run.
    EXPECT_EQ(log.count("\"Converter env texture " + std::to_string(cube->glName) + "\""), 1) << log.dump();
    EXPECT_EQ(log.count("]\"ConvertEqurectToCubemap:1024x1024 : "), 1) << log.dump();
    EXPECT_EQ(log.count("]\"ConvertEqurectToCubemap:1024x1024 Face:"), 6) << log.dump();
    EXPECT_EQ(log.count("not available"), 0) << log.dump();
    // Only these top-level names may exist after the load: the test's own inputs plus the shader
    // cache folder.
    const std::set<std::string> written = {"env", "projects", "shaders", "shaders_cache_ogl", "textures"};
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(written.count(entry.path().filename().string()), 1u) << entry.path() << " written";

    // A missing picture: one attempt, and both records hold no texture.
    EXPECT_EQ(log.count("\"Unable to read <env/lost.hdr> \""), 1) << log.dump();
    // Both records are kept, each with its path and no object.
    for (const char* name : {"lost", "lost again"}) {
        auto* record = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type(name, 2));
        ASSERT_NE(record, nullptr) << name;
        EXPECT_EQ(record->object, nullptr) << name;
        EXPECT_EQ(record->path, "env/lost.hdr") << name;
    }

    // Another project naming the same picture shares the cube without converting again.
    ScopedProject other;
    // Cleared so that the counts below cover only the third project's load.
    log.clear();
    dir.write("projects/other/resources.json", R"({"envmap_resources": [{"name": "same sky", "path": "env/sky.hdr"}]})");
    ASSERT_TRUE(ResourceManagerStorage::LoadJson("projects/other/resources.json"));
    auto* shared = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type("same sky", 2));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->object, cube);
    // No converter line means the cube came from the per-path cache and was not built again.
    EXPECT_EQ(log.count("Converter env texture"), 0) << log.dump();
    skyboxBlurProgramReset();
}
