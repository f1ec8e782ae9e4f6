// The resource and gradient managers drawn for real: dropped image files are
// loaded, uploaded and shown as two thumbnails (without and with alpha
// blending), an image is replaced in the components that name it, and a new
// gradient gets its row of the gradient texture. The picture is an artefact.

#include "editor/gradient_manager.h"
#include "editor/model_import_seam.h"
#include "editor/resource_manager.h"

#include "draw_data_inspection.h"
#include "engine/api/texture.h"
#include "engine/log.h"
#include "gl_picture.h"
#include "graph/graph_fixtures.h"
#include "graph/resource_storage.h"
#include "scene/gradient_texture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 640;

std::string png(uint32_t width, uint32_t height, unsigned r, unsigned g, unsigned b, unsigned a)
{
    PngFixture file;
    file.width = width;
    file.height = height;
    file.colorType = PNG_COLOR_TYPE_RGBA;
    for (uint32_t i = 0; i < width * height; ++i)
        file.samples.insert(file.samples.end(), {r, g, b, a});
    return encodePng(file);
}

class ResourceManagerGLTest : public ImGuiPictureTest {
protected:
    ResourceManagerGLTest() : ImGuiPictureTest(kWidth, kHeight) {}

    void SetUp() override
    {
        ImGuiPictureTest::SetUp();
        assets = std::make_unique<ScopedAssetsBase>(dir.path());
        project = std::make_unique<ScopedProject>();
        resources.dropped = &dropped;
        gradients.updateTexture = gradientTextureUpdate;
    }
    void TearDown() override
    {
        project.reset();
        assets.reset();
        ImGuiPictureTest::TearDown();
    }

    void frame()
    {
        ImGui_ImplOpenGL3_NewFrame();
        ui.frame([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kWidth, 440));
            DrawResourceManagerWindow(&resources);
            ImGui::SetNextWindowPos(ImVec2(0, 440));
            ImGui::SetNextWindowSize(ImVec2(kWidth, 200));
            DrawGradientManagerWindow(&gradients);
        });
    }

    ResourceRecord* image(const std::string& name) const
    {
        ResourceHead* head = CurrentStorage->Find(name);
        return head && head->kind == PinType::Texture ? static_cast<ResourceRecord*>(head) : nullptr;
    }

    TempDir dir;
    std::unique_ptr<ScopedAssetsBase> assets;
    std::unique_ptr<ScopedProject> project;
    std::vector<std::string> dropped;
    ResourceManagerState resources;
    GradientManagerState gradients;
};

TEST_F(ResourceManagerGLTest, DroppedImagesShowTwoThumbnailsAndAreReplaced)
{
    dir.write("images/Half.PNG", png(8, 4, 255, 0, 0, 0));
    dir.write("images/replacement.png", png(4, 4, 0, 255, 0, 255));
    dir.write("images/x.png.bak", png(4, 4, 0, 0, 255, 255));
    dropped = {dir.path() + "images/Half.PNG", dir.path() + "images/x.png.bak"};
    auto gradient = std::make_unique<ColorGradient>();
    gradient->entries = {{1, 0, 0, 1, 0.0f}, {0, 0, 1, 1, 1.0f}};
    gradient->interpolation = 1;
    ColorGradient* ramp = gradient.get();
    ResourceManagerStorage::AddGradient(CurrentStorage, "Ramp", std::move(gradient));

    // Without a model importer: "x.png.bak" waits for one.
    const ModelImportSeam importers = modelImportSeam();
    modelImportSeam() = ModelImportSeam{};
    LogCapture log;
    frame();
    frame();
    modelImportSeam() = importers;
    // The upper-case extension is an image; "x.png.bak" is none and waits
    // for the model importer.
    ResourceRecord* half = image("images/Half.PNG");
    ASSERT_NE(half, nullptr) << log.dump();
    EXPECT_EQ(half->path, "images/Half.PNG");
    auto* texture = static_cast<GFXAPI::Texture*>(half->object);
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->glName, 0u);
    EXPECT_EQ(image("images/x.png.bak"), nullptr);
    EXPECT_TRUE(log.contains("the model importer is not available")) << log.dump();
    // Dropped again, and an environment map under a name the project holds:
    // the records held stay, with their textures, and the drops say nothing.
    // The conversion blurs the cube's levels with the assets' own program.
    for (const char* shader : {"shaders/basic.vsh", "shaders/composite_blurcube.fsh"}) {
        std::ifstream source(std::string(DEMOTOOL_SOURCE_DIR "/assets/") + shader, std::ios::binary);
        dir.write(shader, std::string(std::istreambuf_iterator<char>(source), {}));
    }
    GFXAPI::Texture heldSky;
    ResourceRecord* sky = ResourceManagerStorage::AddEnvmap(CurrentStorage, "env/sky.hdr", &heldSky);
    dir.write("env/sky.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n" +
                                 std::string{char(128), char(64), char(32), char(129), char(128), char(64), char(32),
                                             char(129)});
    log.clear();
    EXPECT_TRUE(resourceAddDroppedFile(dir.path() + "images/Half.PNG"));
    EXPECT_TRUE(resourceAddDroppedFile(dir.path() + "env/sky.hdr"));
    EXPECT_EQ(image("images/Half.PNG"), half);
    EXPECT_EQ(half->object, texture);
    EXPECT_EQ(CurrentStorage->Find("env/sky.hdr"), sky);
    EXPECT_EQ(sky->object, &heldSky);
    EXPECT_EQ(log.count(LOG_ESC_YELLOW) + log.count(LOG_ESC_RED), 0) << log.dump();
    // The new gradient was baked into the texture's first row.
    EXPECT_EQ(ramp->textureRow, 0);

    const std::vector<uint8_t> picture = this->picture();
    const std::string path = writeArtefact("resource_managers.png", picture);
    std::vector<DrawnImage> thumbnails;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const DrawnImage& drawn : drawnImages(data->CmdLists[i]->_OwnerName)) {
            if (drawn.texture == intptr_t(texture->glName))
                thumbnails.push_back(drawn);
        }
    }
    ASSERT_EQ(thumbnails.size(), 2u) << path;
    EXPECT_FLOAT_EQ(thumbnails[0].max.x - thumbnails[0].min.x, 128.0f);  // 8 x 4: aspect 2
    // The image is red with alpha 0: the first thumbnail shows the colour, the
    // second lets the window show through.
    auto centre = [&](const DrawnImage& drawn) {
        const int x = int((drawn.min.x + drawn.max.x) / 2.0f);
        const int y = int((drawn.min.y + drawn.max.y) / 2.0f);
        return &picture[size_t((y * kWidth + x) * 4)];
    };
    EXPECT_GT(centre(thumbnails[0])[0], 250) << path;
    EXPECT_LT(centre(thumbnails[0])[1], 5) << path;
    EXPECT_LT(centre(thumbnails[1])[0], 100) << path;

    // "Replace...": the component naming the image now names the new file,
    // and the old record leaves the storage.
    TestComponent* user = project->add("user");
    user->texture.text = "images/Half.PNG";
    EXPECT_FALSE(resourceReplaceImage(CurrentStorage, half, "images/none.png"));
    EXPECT_EQ(image("images/Half.PNG"), half);
    EXPECT_EQ(user->texture.text, "images/Half.PNG");

    // A name another kind of resource holds would give the components no
    // image: refused before anything changes.
    ResourceManagerStorage::AddImageBuffer("images/replacement.png");
    EXPECT_FALSE(resourceReplaceImage(CurrentStorage, half, "images/replacement.png"));
    EXPECT_EQ(image("images/Half.PNG"), half);
    EXPECT_EQ(user->texture.text, "images/Half.PNG");
    ResourceManagerStorage::Remove(CurrentStorage, CurrentStorage->Find("images/replacement.png"));

    ASSERT_TRUE(resourceReplaceImage(CurrentStorage, half, "images/replacement.png"));
    EXPECT_EQ(user->texture.text, "images/replacement.png");
    EXPECT_EQ(image("images/Half.PNG"), nullptr);
    ResourceRecord* replacement = image("images/replacement.png");
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->path, "images/replacement.png");
    EXPECT_EQ(log.count("Replacing resource in <user> : <Texture>"), 1) << log.dump();

    // With its own file the image is loaded again and stays where it is.
    const void* before = replacement->object;
    ASSERT_TRUE(resourceReplaceImage(CurrentStorage, replacement, "images/replacement.png"));
    EXPECT_EQ(image("images/replacement.png"), replacement);
    EXPECT_NE(replacement->object, before);
    EXPECT_EQ(user->texture.text, "images/replacement.png");
    frame();
}

}  // namespace
