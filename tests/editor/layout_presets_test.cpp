#include "editor/layout_presets.h"

#include "app/seams.h"
#include "engine/data.h"

#include "shell_fixture.h"
#include "support/deadline.h"
#include "support/log_capture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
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

namespace {

// No frame yet: the first one reads the settings file. A test that opened one
// of its pipes would wait for ever: it fails at the deadline instead.
class LayoutFilesInTheWay : public ShellTest {
protected:
    TestDeadline deadline;
};

}  // namespace

// Named pipes in the layout files' places are never opened, and stay pipes:
// the settings file is neither read at the first frame (the default layout
// is used) nor written, at Shift+F10 or at exit, where it is counted among
// the files not saved; a preset is neither loaded nor saved at its keys.
TEST_F(LayoutFilesInTheWay, NamedPipesAreNeitherReadNorWritten)
{
    for (const char* name : {"imgui.ini", "imgui_preset_1.ini"})
        ASSERT_EQ(mkfifo(name, 0600), 0) << name;
    layoutUseSettingsFile("imgui.ini");
    LogCapture log;
    frame();
    EXPECT_EQ(ui.io().IniFilename, nullptr);
    EXPECT_STREQ(layoutSettingsFile(), "imgui.ini");
    pressKey(GLFW_KEY_F10);
    ui.setModifiers(false, true);
    pressKey(GLFW_KEY_F10);
    ui.setModifiers(false, false);
    const uint64_t failures = dataWriteFailureCount();
    ui_save_layout_at_exit();
    EXPECT_EQ(dataWriteFailuresSince(failures), std::vector<std::string>{"imgui.ini"});
    EXPECT_EQ(dataWriteFailureReason("imgui.ini"), "it is a named pipe");

    for (const char* line : {"\"The window layout <imgui.ini> is neither read nor written in this run: it is a named "
                             "pipe. The default layout is used\"",
                             "\"The layout file <imgui_preset_1.ini> is not read: it is a named pipe\"",
                             "\"Failed to write <imgui_preset_1.ini>: it is a named pipe\""})
        EXPECT_EQ(log.count(line), 1) << line << "\n" << log.dump();
    EXPECT_EQ(log.count("\"Failed to write <imgui.ini>: it is a named pipe\""), 2) << log.dump();
    for (const char* name : {"imgui.ini", "imgui_preset_1.ini"})
        EXPECT_EQ(std::filesystem::symlink_status(name).type(), std::filesystem::file_type::fifo) << name;
}

// The library's timed save (its settings changed, then 5 s of its clock)
// comes through the program's writer with the library's own text, written
// whole: through a link, into the file the link names. A pipe put at the name
// after the first frame, or a link to one, is refused at once and stays; a
// save that fails or is refused is said once. The library never holds the
// file's name, so it opens nothing itself.
TEST_F(LayoutFilesInTheWay, TimedSavesComeThroughTheProgramsWriterAndPassOverPipes)
{
    namespace fs = std::filesystem;
    fs::create_directory("kept");
    ASSERT_EQ(mkfifo("kept/pipe", 0600), 0);
    ui.io().IniFilename = "imgui.ini";  // as a new context has it
    layoutUseSettingsFile("imgui.ini");
    EXPECT_EQ(ui.io().IniFilename, nullptr);
    frame();
    frame();

    constexpr const char* kPipe = "\"Failed to write <imgui.ini>: it is a named pipe\"";
    struct Case {
        const char* what;
        std::function<void()> make;  // what is at "imgui.ini"
        const char* written;  // the file the save writes, or null
        const char* failure;  // the line said when it is not written
        fs::file_type left;  // what "imgui.ini" is afterwards, links not followed
    };
    const Case cases[] = {
        {"nothing", [] {}, "imgui.ini", nullptr, fs::file_type::regular},
        {"a file", [&] { working.write("imgui.ini", "[Window][Old]\n"); }, "imgui.ini", nullptr,
         fs::file_type::regular},
        {"a link", [] { fs::create_symlink("kept/file.ini", "imgui.ini"); }, "kept/file.ini", nullptr,
         fs::file_type::symlink},
        {"a folder", [] { fs::create_directory("imgui.ini"); }, nullptr,
         "\"Failed to replace <imgui.ini>: Is a directory\"", fs::file_type::directory},
        {"a named pipe", [] { ASSERT_EQ(mkfifo("imgui.ini", 0600), 0); }, nullptr, kPipe, fs::file_type::fifo},
        {"a link to a named pipe", [] { fs::create_symlink("kept/pipe", "imgui.ini"); }, nullptr, kPipe,
         fs::file_type::symlink},
    };
    // Two windows of one region: showing the other is a change of layout.
    const char* tabs[] = {"GPUQueries", "Sequencer"};
    int shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("imgui.ini");
        fs::remove("kept/file.ini");
        c.make();
        const std::string before = c.written ? working.read(c.written) : "";
        LogCapture log;
        ASSERT_TRUE(dockShowWindow(tabs[shown++ % 2]));
        frame(nullptr, 4.0f);
        EXPECT_EQ(c.written ? working.read(c.written) : "", before) << "saved before the library's 5 s";
        frame(nullptr, 1.5f);
        EXPECT_FALSE(ui.io().WantSaveIniSettings);
        EXPECT_EQ(ui.io().IniFilename, nullptr);
        if (c.written) {
            EXPECT_EQ(working.read(c.written), ImGui::SaveIniSettingsToMemory());
            EXPECT_NE(working.read(c.written).find("[Dock][Main]"), std::string::npos);
            EXPECT_EQ(log.count("Failed"), 0) << log.dump();
        } else {
            EXPECT_EQ(log.count("Failed"), 1) << log.dump();
            EXPECT_EQ(log.count(c.failure), 1) << log.dump();
        }
        EXPECT_EQ(fs::symlink_status("imgui.ini").type(), c.left);
        if (c.failure == kPipe) {
            EXPECT_EQ(fs::status("imgui.ini").type(), fs::file_type::fifo);
        }
    }
}
