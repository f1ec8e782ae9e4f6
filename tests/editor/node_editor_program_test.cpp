// The node editor inside the whole editor under Xvfb, over the sample
// production: "SaveGraphLayout" pressed with the mouse writes the project's
// "graph.json" and "sequencer.json", and the node editor's region of the
// window is kept as a PNG artefact.

#include "support/program_support.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

TEST(NodeEditorProgram, SaveGraphLayoutWritesTheGraphAndTheTimeline)
{
    TempDir dir;
    const std::string assets = copyBundledAssets(dir.path());
    const std::string project = assets + "projects/sample/";
    fs::remove(project + "graph.json");
    fs::remove(project + "sequencer.json");

    bool absentAtStart = false;
    bool written = false;
    Rect editor;
    std::vector<uint32_t> screenshot;
    int width = 0;
    int height = 0;
    auto drive = [&](int pid, const std::function<bool()>& ended) {
        if (!waitFor([&] { return dir.read("app_log.txt").find("Created frame") != std::string::npos; }, ended,
                     kFrameLoopSeconds))
            return;
        absentAtStart = !fs::exists(project + "graph.json") && !fs::exists(project + "sequencer.json");
        // The layout says where the dock put the node editor.
        const std::map<std::string, Rect> rects = saveLayoutPreset(pid, dir.path(), ended);
        if (rects.count("Simple node editor")) {
            editor = rects.at("Simple node editor");
            // "SaveGraphLayout" is the first button under the title bar. One
            // click, then a wait: the UI reads the button's state once a frame,
            // so clicks repeated faster than a loaded machine draws frames
            // look like a button held down, and a held button never clicks.
            clickInWindowOfProcess(pid, editor.x + 30, editor.y + 36);
            written = waitFor(
                [&] { return fs::exists(project + "graph.json") && fs::exists(project + "sequencer.json"); },
                ended, 180);
            windowImageOfProcess(pid, &screenshot, &width, &height);
        }
        requestWindowClose(pid);
    };
    ProcessResult result = runProcessWhile(
        DEMOTOOL_EXECUTABLE, {"-ui", "-project", "sample", "-assets", assets}, dir.path(),
        {"MESA_GL_VERSION_OVERRIDE=4.6", "MESA_GLSL_VERSION_OVERRIDE=460", "SDL_AUDIODRIVER=dummy", "MESA_DEBUG=1"},
        drive);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(absentAtStart);
    EXPECT_TRUE(written) << "no graph.json and sequencer.json after pressing SaveGraphLayout";
    ASSERT_GT(editor.width, 0) << "the layout holds no node editor";
    ASSERT_FALSE(screenshot.empty()) << "no picture of the window";
    ASSERT_LE(editor.x + editor.width, width);
    ASSERT_LE(editor.y + editor.height, height);
    writeArtefact("node_editor_in_editor.png", screenshot, width, editor);
    // The canvas, below the buttons and right of the default graph's node at
    // the origin, has the node graph's blue-grey background.
    uint32_t canvas =
        screenshot[size_t(editor.y + editor.height / 2) * size_t(width) + size_t(editor.x + editor.width * 3 / 4)];
    EXPECT_GT(int((canvas >> 16) & 0xFFu), int(canvas & 0xFFu) + 4) << std::hex << canvas;
}
