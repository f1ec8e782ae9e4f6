#include "editor/layout_presets.h"

#include "shell_fixture.h"
#include "support/log_capture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <filesystem>
#include <initializer_list>

namespace {

class LayoutPresetTest : public ShellTest {
protected:
    LayoutPresetTest()
    {
        frame();
        frame();
    }

    void pressWithShift(int key)
    {
        ui.setModifiers(false, true);
        pressKey(key);
        ui.setModifiers(false, false);
    }

    std::string file(const char* name) const { return working.read(name); }

    float rootRatio() const { return uiMainDockSpace().nodes[0].ratio; }
};

}  // namespace

TEST_F(LayoutPresetTest, ShiftF10WritesTheSettingsFileAndThePresetWithTheSameText)
{
    pressWithShift(GLFW_KEY_F10);
    std::string settings = file("imgui.ini");
    EXPECT_EQ(file("imgui_preset_1.ini"), settings);
    EXPECT_NE(settings.find("[Window][Deferred]"), std::string::npos);
    EXPECT_NE(settings.find("[Dock][Main]\nSplit=Rows,"), std::string::npos) << settings;
    EXPECT_NE(settings.find("[Dock][ResourcesPanelDockSpace]\nLeaf=0\nWindow=Gradient Manager\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("imgui_preset_0.ini"));
    EXPECT_FALSE(std::filesystem::exists("imgui_preset_2.ini"));
    EXPECT_FALSE(ui.io().WantSaveIniSettings);
    EXPECT_EQ(layoutPresetPending(), nullptr) << "saving chooses nothing to load";
}

TEST_F(LayoutPresetTest, ALoadedPresetTakesEffectAtTheStartOfTheNextFrame)
{
    const float saved = rootRatio();
    pressWithShift(GLFW_KEY_F10);
    uiMainDockSpace().nodes[0].ratio = 0.5f;

    ui.keyDown(GLFW_KEY_F10);
    frame();
    ui.keyUp(GLFW_KEY_F10);
    EXPECT_STREQ(layoutPresetPending(), "imgui_preset_1.ini");
    EXPECT_FLOAT_EQ(rootRatio(), 0.5f) << "nothing loads in the frame of the key press";
    frame();
    EXPECT_EQ(layoutPresetPending(), nullptr);
    EXPECT_FLOAT_EQ(rootRatio(), saved);
}

TEST_F(LayoutPresetTest, F11WinsOverF10AndF10OverF9)
{
    struct Case {
        std::initializer_list<int> keys;
        const char* pending;
    };
    const Case cases[] = {
        {{GLFW_KEY_F9}, "imgui_preset_0.ini"},
        {{GLFW_KEY_F10}, "imgui_preset_1.ini"},
        {{GLFW_KEY_F11}, "imgui_preset_2.ini"},
        {{GLFW_KEY_F9, GLFW_KEY_F10}, "imgui_preset_1.ini"},
        {{GLFW_KEY_F9, GLFW_KEY_F11}, "imgui_preset_2.ini"},
        {{GLFW_KEY_F10, GLFW_KEY_F11}, "imgui_preset_2.ini"},
        {{GLFW_KEY_F12}, nullptr},
    };
    for (const Case& c : cases) {
        for (int key : c.keys)
            ui.keyDown(key);
        frame();
        for (int key : c.keys)
            ui.keyUp(key);
        const char* pending = layoutPresetPending();
        EXPECT_STREQ(pending ? pending : "(none)", c.pending ? c.pending : "(none)");
        frame();
    }
}

TEST_F(LayoutPresetTest, ThePresetKeepsTheDockLayoutAndItsTabs)
{
    DockSpace& main = uiMainDockSpace();
    const int32_t leaf = dockFindWindow(main, "Sequencer");
    main.nodes[0].ratio = 0.6f;
    main.nodes[size_t(leaf)].selected = 1;
    pressWithShift(GLFW_KEY_F9);

    main.nodes[0].ratio = 0.3f;
    main.nodes[size_t(leaf)].selected = 0;
    pressKey(GLFW_KEY_F9);
    EXPECT_FLOAT_EQ(main.nodes[0].ratio, 0.6f);
    EXPECT_EQ(main.nodes[size_t(leaf)].selected, 1);
}

TEST_F(LayoutPresetTest, AMissingPresetLoadsNothing)
{
    const std::string before = dockLayoutToText(uiMainDockSpace());
    pressKey(GLFW_KEY_F11);
    EXPECT_EQ(layoutPresetPending(), nullptr);
    EXPECT_EQ(dockLayoutToText(uiMainDockSpace()), before);
}

TEST_F(LayoutPresetTest, AFileThatCannotBeWrittenIsReportedAndTheOtherIsStillWritten)
{
    std::filesystem::create_directory("imgui_preset_2.ini");
    LogCapture log;
    pressWithShift(GLFW_KEY_F11);
    EXPECT_TRUE(log.contains("Failed to replace <imgui_preset_2.ini>")) << log.dump();
    EXPECT_NE(file("imgui.ini").find("[Dock][Main]"), std::string::npos);

    std::filesystem::remove("imgui.ini");
    std::filesystem::create_directory("imgui.ini");
    log.clear();
    pressWithShift(GLFW_KEY_F9);
    EXPECT_TRUE(log.contains("Failed to replace <imgui.ini>")) << log.dump();
    EXPECT_NE(file("imgui_preset_0.ini").find("[Dock][Main]"), std::string::npos);
}
