#include "graph/resource_storage.h"

#include "engine/api/png_fixture.h"
#include "engine/api/texture.h"
#include "graph_fixtures.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <glbinding/gl/gl.h>
#include <png.h>

#include <gtest/gtest.h>

#include <string>

using namespace gl;

namespace {

std::string label(GLuint texture)
{
    char text[256] = {};
    GLsizei length = 0;
    glGetObjectLabel(GL_TEXTURE, texture, GLsizei(sizeof text), &length, text);
    return std::string(text, size_t(length));
}

}  // namespace

class ResourcesFileGLTest : public GLTest {};

TEST_F(ResourcesFileGLTest, ATexturePathIsLoadedOnceAndSharedByEveryRecordThatNamesIt)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    PngFixture png;
    png.width = 4;
    png.height = 4;
    png.colorType = PNG_COLOR_TYPE_RGBA;
    for (unsigned i = 0; i < 16; ++i) {
        for (unsigned channel : {i * 16, 255 - i * 16, 7u, 255u})
            png.samples.push_back(channel);
    }
    dir.write("textures/shared.png", encodePng(png));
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
    EXPECT_EQ(label(texture->glName), "albedo");
    // The whole mip chain was made: 4 x 4 down to 1 x 1.
    EXPECT_EQ(textureLevelWidth(texture->glName, 2), 1);
    std::vector<uint32_t> texels = readTextureRGBA8(texture->glName);
    ASSERT_EQ(texels.size(), 16u);
    EXPECT_EQ(texels[0], rgba(0, 255, 7, 255));
    EXPECT_EQ(texels[15], rgba(240, 15, 7, 255));

    ScopedProject b;
    LogCapture log;
    ASSERT_TRUE(ResourceManagerStorage::LoadJson("projects/b/resources.json"));
    auto* second = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type("other", 15));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->object, texture);
    EXPECT_EQ(label(texture->glName), "albedo");
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}
