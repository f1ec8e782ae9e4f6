// The Shader Editor and a custom post effect through their real frames, in
// the editor's order: the projects' frame first, then the UI's.

#include "editor/shader_editor.h"

#include "components/post/postcustomfx.h"
#include "engine/shader.h"
#include "engine/timestep.h"
#include "graph/ids.h"
#include "graph/scoped_project.h"
#include "support/bundled_assets.h"
#include "support/gl_fixture.h"
#include "support/imgui_headless.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <string>

namespace {

class ShaderEditorGLTest : public GLTest {
protected:
    void TearDown() override
    {
        project.reset();  // the component's program before the context goes
        GLTest::TearDown();
    }

    void drawEditor()
    {
        ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
        DrawShaderEditorWindow(state.get());
    }

    // A click at the end of the text area's first line gives it the focus.
    void focusText()
    {
        ui.frame([this] { drawEditor(); });
        ImGuiWindow* region = nullptr;
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::string(window->Name).find("##TextRenderer") != std::string::npos)
                region = window;
        ASSERT_NE(region, nullptr);
        ui.click(region->Pos.x + region->Size.x - 20.0f, region->Pos.y + 5.0f, [this] { drawEditor(); });
        ASSERT_TRUE(state->focused);
    }

    ScopedAssetsBase assets{bundledAssetsCopy()};
    std::unique_ptr<CurrentProjectScope> project = std::make_unique<CurrentProjectScope>();
    HeadlessImGui ui{900.0f, 700.0f};
    std::unique_ptr<ShaderEditorState> state{ShaderEditorStateCreate()};
};

}  // namespace

// What is typed reaches the parameter in the 50th frame, the keystroke's
// frame counted, and the program is built 50 frames after that.
TEST_F(ShaderEditorGLTest, ATypedProgramIsWrittenBackAfter50FramesAndBuilt50FramesLater)
{
    auto* custom = static_cast<postcustomfx*>(postcustomfx::create("Custom"));
    custom->id = 7;
    project->project->components->push_back(custom);
    const Timestep timestep;
    custom->Frame(nullptr, timestep);
    const ShaderProgram* first = custom->shaderProgram;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->error, 0);

    custom->program.uuid = nextUniqueId();
    const std::string opened = custom->program.text;
    ShaderEditorAssign(state.get(), custom->id, custom->program.uuid, opened);
    focusText();
    ui.typeText(" ");

    int writtenAt = 0;
    int builtAt = 0;
    for (int frame = 1; frame <= 200 && builtAt == 0; ++frame) {
        custom->Frame(nullptr, timestep);
        if (custom->shaderProgram != first)
            builtAt = frame;
        ui.frame([this] { drawEditor(); });
        if (writtenAt == 0 && custom->program.text != opened)
            writtenAt = frame;
    }
    EXPECT_EQ(writtenAt, 50);
    EXPECT_EQ(builtAt, 100);
    ASSERT_NE(custom->shaderProgram, nullptr);
    EXPECT_EQ(custom->shaderProgram->error, 0);
}
