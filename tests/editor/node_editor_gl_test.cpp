// The node editor drawn for real through Dear ImGui's OpenGL 3 back end into
// a small framebuffer: the picture is written as a PNG artefact and compared
// with a committed reference.

#include "editor/node_editor.h"

#include "editor_fixtures.h"
#include "engine/api/image.h"
#include "engine/api/image_file.h"
#include "engine/api/texture.h"
#include "gl_picture.h"
#include "graph/resource_storage.h"

#include <gtest/gtest.h>
#include <imgui_impl_opengl3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Size of the framebuffer and of the window drawn into it. The reference PNG must have exactly
// these dimensions, which the test asserts before comparing pixels.
constexpr int kWidth = 900;
constexpr int kHeight = 520;

// A texture node: its output carries a previewed 4 x 2 texture.
class PreviewComponent : public EditorTestComponent {
public:
    explicit PreviewComponent(std::string name) : EditorTestComponent(std::move(name))
    {
        texture = GFXAPI::txtCreate("preview", GFXAPI::TEXTURE_2D, 4, 2, GFXAPI::RGBA8);
        uint8_t* pixels = texture->images[0]->levels[0];
        // The eight texels of the 4 x 2 texture in row order: red is 250 on the top row (i < 4)
        // and 20 on the bottom, green is 200 on odd columns and 40 on even ones. For example,
        // texel 5 (bottom row, column 1) gets 20, 200, 60, 255.
        for (int i = 0; i < 8; ++i) {
            pixels[i * 4 + 0] = uint8_t(i < 4 ? 250 : 20);
            pixels[i * 4 + 1] = uint8_t(i % 2 ? 200 : 40);
            pixels[i * 4 + 2] = 60;
            pixels[i * 4 + 3] = 255;
        }
        // The pixels are written into the image's first level in memory, so they only reach the
        // texture with this update.
        GFXAPI::txtUpdate(texture, texture->images[0]);
        record.kind = PinType::Texture;
        record.name = "preview";
        // The record names the texture, and the output pin points at the record. Both are members,
        // so the pin's payload stays valid as long as the component does.
        record.object = texture;
        OutputPin* out = AddOutput("txt color", PinType::Texture);
        out->payload = &record;
        out->flags = PinFlagPreview;
    }
    // The texture is made in the constructor and destroyed here, so its lifetime is that of the
    // component.
    ~PreviewComponent() override { GFXAPI::txtDestroy(texture); }

    GFXAPI::Texture* texture = nullptr;
    ResourceRecord record;
};

class NodeEditorGLTest : public ImGuiPictureTest {
protected:
    NodeEditorGLTest() : ImGuiPictureTest(kWidth, kHeight) {}

    void SetUp() override
    {
        ImGuiPictureTest::SetUp();
        // Init on both sides of each test, so nodes from one picture do not carry into the next.
        NodeGraphWidget::Init();
    }
    void TearDown() override
    {
        NodeGraphWidget::Init();
        ImGuiPictureTest::TearDown();
    }

    void frame()
    {
        // The OpenGL back end's frame is started before each UI frame.
        ImGui_ImplOpenGL3_NewFrame();
        ui.frame([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
            DrawNodeEditorWindow(&editor);
        });
    }

    EditorProject project;
    NodeEditor editor;
};

TEST_F(NodeEditorGLTest, ScreenshotOfAGraph)
{
    EditorTestComponent* wave = project.add("Wave", 40, 40);
    // The preview node is built by hand rather than through project.add, because it needs its own
    // output pin. It is then pushed into the project's components, so the editor draws it.
    auto* ramp = new PreviewComponent("Ramp");
    ramp->editorPosition = {40, 230};
    project.project->components->push_back(ramp);
    EditorTestComponent* mix = project.add("Mix", 330, 110);
    EditorTestComponent* group = project.add("Group", 620, 60);
    EditorTestComponent* hidden = project.add("Hidden", 620, 300);
    // Hidden is the child of a collapsed group, so the picture holds the group collapsed.
    hidden->parentId = group->id;
    group->collapsed = true;
    // Mix's multi input is fed by Wave's value output and by Ramp's preview output, the last
    // output Ramp added.
    mix->multi->connections = {wave->value->id, ramp->allOutputs.back()->id};
    mix->single->connections = {wave->value->id};
    group->reference->connections = {mix->texture->id};
    mix->selected = true;

    // Two frames: nodes take their size from the frame before.
    frame();
    frame();
    const std::vector<uint8_t> picture = this->picture();
    writeArtefact("node_editor.png", picture);

    std::ifstream file(std::string(DEMOTOOL_TEST_DATA_DIR "/data/node_editor_reference.png"), std::ios::binary);
    ASSERT_TRUE(file) << "no reference picture; the artefact is in " << DEMOTOOL_ARTEFACT_DIR;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    GFXAPI::Image* reference = GFXAPI::imgLoadPNGMemory(bytes.data(), bytes.size());
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(reference->width, uint32_t(kWidth));
    ASSERT_EQ(reference->height, uint32_t(kHeight));
    // Rasterisers differ in the odd edge pixel; the picture must not.
    int differing = 0;
    // Four bytes per pixel, and only red, green and blue are compared. A pixel counts once,
    // however many of its channels differ by more than 24.
    for (size_t i = 0; i < picture.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            if (std::abs(int(picture[i + c]) - int(reference->levels[0][i + c])) > 24) {
                ++differing;
                break;
            }
        }
    }
    GFXAPI::imgDestroy(reference);
    // At most 900 × 520 / 200 = 2340 differing pixels, half a percent of the picture.
    EXPECT_LT(differing, kWidth * kHeight / 200) << "see " << DEMOTOOL_ARTEFACT_DIR << "/node_editor.png";
}

}  // namespace
