/*
 * Drives the path prompt window headlessly: each test posts a request through pathPromptRequest,
 * draws frames with DrawPathPromptWindow, presses keys and reads the drawn text back from ImGui's
 * draw data. Accepted paths reach answers through the request's accept callback. The pending
 * prompt is global, so the fixture cancels it on construction and again on destruction.
 */
#include "editor/path_prompt_window.h"

#include "engine/path_prompt.h"
#include "support/imgui_headless.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class PathPromptWindowTest : public ::testing::Test {
protected:
    PathPromptWindowTest()
    {
        // Clears any request an earlier test left pending, so each test starts with no prompt.
        pathPromptCancel();
        // Maps ImGui's keys to GLFW key codes, so keyDown with a GLFW constant reaches the
        // prompt's widgets.
        ui.io().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        ui.io().KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
        ui.io().KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    }
    ~PathPromptWindowTest() override { pathPromptCancel(); }

    void ask(const std::string& initial)
    {
        PathPromptRequest request;
        request.title = "Material Files(*.mat.json)";
        request.folder = "assets/";
        request.initialPath = initial;
        // Each accepted path is appended; an empty vector means nothing was accepted.
        request.accept = [this](const std::string& path) { answers.push_back(path); };
        pathPromptRequest(std::move(request));
    }
    void frame() { ui.frame(DrawPathPromptWindow); }
    // Down and up each get their own frame, so the window sees the press and then the release.
    void press(int key)
    {
        ui.keyDown(key);
        frame();
        ui.keyUp(key);
        frame();
    }
    // Looks through every command list of the last frame; false when no frame has been drawn yet.
    bool shows(const std::string& text)
    {
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; data && i < data->CmdListsCount; ++i) {
            if (HasDrawnText(*data->CmdLists[i], text))
                return true;
        }
        return false;
    }

    HeadlessImGui ui;
    std::vector<std::string> answers;
};

}  // namespace

TEST_F(PathPromptWindowTest, NothingShowsWithoutAQuestion)
{
    frame();
    EXPECT_FALSE(shows("Save"));
}

TEST_F(PathPromptWindowTest, EnterSavesUnderTheSuggestedOrTypedName)
{
    ask("Gold.mat.json");
    frame();
    frame();  // the path field has the keyboard
    EXPECT_TRUE(shows("Material Files(*.mat.json)"));
    EXPECT_TRUE(shows("Gold.mat.json"));
    press(GLFW_KEY_ENTER);
    EXPECT_EQ(answers, std::vector<std::string>{"Gold.mat.json"});
    // Accepting ends the prompt, so nothing is left pending.
    EXPECT_EQ(pathPromptPending(), nullptr);
    frame();
    EXPECT_FALSE(shows("Gold.mat.json"));

    // A new question starts from its own suggestion, selected: typing replaces it.
    ask("Silver.mat.json");
    frame();
    frame();
    EXPECT_TRUE(shows("Silver.mat.json"));
    ui.typeText("/tmp/x.json");
    frame();
    press(GLFW_KEY_ENTER);
    EXPECT_EQ(answers.back(), "/tmp/x.json");
}

TEST_F(PathPromptWindowTest, EscapeOrAnEmptyPathWritesNothing)
{
    ask("Gold.mat.json");
    frame();
    press(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(pathPromptPending(), nullptr);

    // An empty suggestion accepted with Enter counts as cancelling: no answer, and the prompt
    // ends.
    ask("");
    frame();
    frame();
    press(GLFW_KEY_ENTER);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(pathPromptPending(), nullptr);
}
