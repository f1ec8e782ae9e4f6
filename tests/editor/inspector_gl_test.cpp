// The inspector drawn for real through Dear ImGui's OpenGL 3 back end over a
// selection of a post effect and a primitive: the picture is written as a PNG
// artefact and must show both components' rows.

#include "editor/inspector.h"

#include "components/post/posttonemapfx.h"
#include "components/scene/primitivefx.h"
#include "editor/node_editor.h"
#include "editor/ui.h"
#include "gl_picture.h"
#include "graph/scoped_project.h"
#include "support/temp_dir.h"
#include "support/bundled_assets.h"

#include <gtest/gtest.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 800;

class InspectorGLTest : public ImGuiPictureTest {
protected:
    InspectorGLTest() : ImGuiPictureTest(kWidth, kHeight) {}

    void SetUp() override
    {
        ImGuiPictureTest::SetUp();
        project = std::make_unique<CurrentProjectScope>();
        nodeEditor = &editor;
    }
    void TearDown() override
    {
        nodeEditor = nullptr;
        project.reset();  // the components free GL objects: before the context goes
        ImGuiPictureTest::TearDown();
    }

    EngineComponent* adopt(EngineComponent* component, int32_t id)
    {
        component->id = id;
        project->project->components->push_back(component);
        return component;
    }

    void frame()
    {
        ImGui_ImplOpenGL3_NewFrame();
        ui.frame([] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
            DrawNodeConfigurationEditor();
        });
    }

    // Where each text run was drawn this frame, over all windows.
    static std::vector<DrawnText> texts()
    {
        std::vector<DrawnText> found;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i)
            for (const DrawnText& t : DrawnTexts(*data->CmdLists[i]))
                found.push_back(t);
        return found;
    }

    ScopedAssetsBase assets{bundledAssetsCopy()};
    std::unique_ptr<CurrentProjectScope> project;
    NodeEditor editor;
};

TEST_F(InspectorGLTest, ScreenshotOfAPostEffectAndAPrimitive)
{
    EngineComponent* tonemap = adopt(posttonemapfx::create("Tonemap"), 7);
    EngineComponent* torus = adopt(primitivefx::create("Torus"), 9);
    torus->tags = {"hero"};
    // Sixteen material slots would push the shape's own rows off the picture.
    for (CvarTreeNode* branch : torus->GetParameterTree()->children)
        branch->open = branch->name == "materials" ? 0 : branch->open;
    editor.selection = {tonemap->id, torus->id};

    frame();
    frame();
    const std::vector<uint8_t> picture = this->picture();
    const std::string path = writeArtefact("inspector.png", picture);

    // Bright text pixels inside the run's box.
    const float fontSize = ImGui::GetFontSize();
    auto textPixels = [&](const DrawnText& run) {
        const int x0 = int(run.position.x);
        const int y0 = int(run.position.y);
        const int x1 = std::min(kWidth, int(run.position.x + ImGui::CalcTextSize(run.text.c_str()).x) + 1);
        const int y1 = std::min(kHeight, int(run.position.y + fontSize) + 1);
        int count = 0;
        for (int y = std::max(0, y0); y < y1; ++y)
            for (int x = std::max(0, x0); x < x1; ++x) {
                const uint8_t* p = &picture[size_t((y * kWidth + x) * 4)];
                count += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        return count;
    };

    // Rows of both components, the post effect's first, each readable in the picture.
    const std::vector<DrawnText> drawn = texts();
    const char* const rows[] = {"Type", "Lift", "Exposure", "Saturation", "hero", "subdivisions 1", "radius 1",
                                "type", "position", "shadow cast", "transparent"};
    float previousY = -1.0f;
    for (const char* row : rows) {
        const auto run = std::find_if(drawn.begin(), drawn.end(), [&](const DrawnText& t) { return t.text == row; });
        ASSERT_NE(run, drawn.end()) << row << "; see " << path;
        EXPECT_GT(run->position.y, previousY) << row;
        EXPECT_LT(run->position.y + fontSize, float(kHeight)) << row << " off the picture; see " << path;
        EXPECT_GT(textPixels(*run), 8) << row << " not legible; see " << path;
        previousY = run->position.y;
    }

    // Text on many separate lines down the window, not one smeared block.
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < kHeight; ++y) {
        bool bright = false;
        for (int x = 0; x < kWidth && !bright; ++x) {
            const uint8_t* p = &picture[size_t((y * kWidth + x) * 4)];
            bright = p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
        lines += bright && !inLine;
        inLine = bright;
    }
    EXPECT_GE(lines, 25) << "see " << path;
}

}  // namespace
