// The whole editor under Xvfb: three projects, the default docked layout as a
// person sees it at 1920 x 1080 (a screenshot kept as a PNG artefact), the
// layout saved with Shift+F9 through real key events, no GL error in any
// frame, and a normal close after which every project's "ui_state.json"
// holds the settings read from the current project, the one program-wide set.

#include "default_ui_state.h"
#include "support/program_support.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool near(uint32_t pixel, int r, int g, int b)
{
    auto close = [](uint32_t value, int expected) { return std::abs(int(value & 0xFFu) - expected) <= 3; };
    return close(pixel, r) && close(pixel >> 8, g) && close(pixel >> 16, b);
}

}  // namespace

TEST(EditorProgram, ThreeProjectsShowTheDockedLayoutAndAllGetTheSameUiStateAtClose)
{
    TempDir dir;
    const std::string assets = dir.path() + "assets/";
    fs::create_directories(assets);
    for (const fs::directory_entry& entry : fs::directory_iterator(DEMOTOOL_SOURCE_DIR "/assets")) {
        const std::string name = entry.path().filename().string();
        if (name != "projects" && name != "music")
            fs::copy(entry.path(), assets + name, fs::copy_options::recursive);
    }
    for (const char* project : {"a", "b", "c"})
        fs::create_directories(assets + "projects/" + project);
    // Other settings in another project, a file no one reads in the next, and
    // the current project's, which the editor reads.
    const std::map<std::string, std::string> uiStates = {
        {"a", R"({"opengl": {"debug": true}, "rendering": {"bbox": 2, "main": 4}})"},
        {"b", "{\"opengl\": "},
        {"c", R"({"rendering": {"bbox": 0}})"},
    };
    for (const auto& [project, text] : uiStates)
        dir.write("assets/projects/" + project + "/ui_state.json", text);

    // The windows the default layout gives regions of their own.
    const char* shell[] = {"Renderer",  "Simple node editor", "Node Configuration Editor", "Graph Node Toolbox",
                           "Event log", "Sequencer"};
    std::map<std::string, Rect> rects;
    std::vector<uint32_t> screenshot;
    int width = 0;
    int height = 0;
    // The picture shows each such window's title bar where the layout put
    // it (the dark style's title colours, focused or not).
    auto titleBarsShown = [&] {
        for (const char* window : shell) {
            const Rect& rect = rects[window];
            size_t x = size_t(std::clamp(rect.x + rect.width - 8, 0, width - 1));
            size_t y = size_t(std::clamp(rect.y + 3, 0, height - 1));
            uint32_t title = screenshot[y * size_t(width) + x];
            if (!near(title, 10, 10, 10) && !near(title, 41, 74, 122))
                return false;
        }
        return true;
    };
    bool savedLayout = false;
    bool pictureShown = false;
    auto drive = [&](int pid, const std::function<bool()>& ended) {
        if (!waitFor([&] { return dir.read("app_log.txt").find("Created frame") != std::string::npos; }, ended,
                     kFrameLoopSeconds))
            return;
        rects = saveLayoutPreset(pid, dir.path(), ended);
        savedLayout = !rects.empty();
        if (savedLayout) {
            pictureShown = waitFor(
                [&] { return windowImageOfProcess(pid, &screenshot, &width, &height) && titleBarsShown(); }, ended,
                30);
        }
        requestWindowClose(pid);
    };
    ProcessResult result = runProcessWhile(
        DEMOTOOL_EXECUTABLE, {"-ui", "-project", "a", "-project", "b", "-project", "c", "-assets", assets},
        dir.path(),
        {"MESA_GL_VERSION_OVERRIDE=4.6", "MESA_GLSL_VERSION_OVERRIDE=460", "SDL_AUDIODRIVER=dummy", "MESA_DEBUG=1"},
        drive);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("Mesa: User error"), std::string::npos) << result.output;

    std::string written = kDefaultUiStateText;
    written.replace(written.find("\"bbox\": 2"), 9, "\"bbox\": 0");
    for (const auto& entry : uiStates) {
        const std::string& project = entry.first;
        EXPECT_EQ(dir.read("assets/projects/" + project + "/ui_state.json"), written) << project;
        EXPECT_FALSE(fs::exists(assets + "projects/" + project + "/ui_state.json.unreadable")) << project;
    }

    ASSERT_TRUE(savedLayout) << "Shift+F9 wrote no layout";
    ASSERT_FALSE(screenshot.empty()) << "no picture of the window";
    writeArtefact("editor_docked_layout.png", screenshot, width, Rect{0, 0, width, height});
    EXPECT_TRUE(pictureShown) << "the picture does not show the title bars where the layout put the windows";

    const std::string settings = dir.read("imgui_preset_0.ini");
    EXPECT_EQ(dir.read("imgui.ini"), settings);
    EXPECT_NE(settings.find("[Dock][Main]"), std::string::npos) << settings;
    for (const char* window : shell) {
        ASSERT_TRUE(rects.count(window)) << window << "\n" << settings;
        const Rect& rect = rects[window];
        EXPECT_GE(rect.x, 0) << window;
        EXPECT_GE(rect.y, 0) << window;
        EXPECT_LE(rect.x + rect.width, width) << window;
        EXPECT_LE(rect.y + rect.height, height) << window;
        EXPECT_GE(rect.width, 150) << window;
        EXPECT_GE(rect.height, 150) << window;
        for (const char* other : shell) {
            if (other != window) {
                EXPECT_FALSE(rect.overlaps(rects[other])) << window << " and " << other;
            }
        }
    }
}
