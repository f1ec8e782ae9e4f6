// The "ResourcesPanel" inside the whole editor under Xvfb, over the sample
// production, brought forward by its tab: the gradient manager shows a
// gradient added to the project and the resource manager, behind its tab,
// saves both "resources.json" files (the pictures are kept as PNG artefacts).

#include "support/program_support.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kGlobalResources =
    R"({"gradient_resources":[{"entries":[{"color":"ff0000ff","pos":0.0},{"color":"0000ffff","pos":1.0}],)"
    R"("interpolation":1,"name":"Sunset"}]})";

// Pixels of the rectangle for which the test holds.
int countPixels(const std::vector<uint32_t>& picture, int width, const Rect& rect,
                const std::function<bool(int, int, int)>& test)
{
    int count = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            const uint32_t p = picture[size_t(y) * size_t(width) + size_t(x)];
            count += test(int(p & 0xFFu), int((p >> 8) & 0xFFu), int((p >> 16) & 0xFFu));
        }
    }
    return count;
}

// The default layout has the resources panel as the inspector's third tab:
// its tab is clicked until the panel's own windows are in a newly saved
// layout; answers the windows' rectangles then (none when it failed).
std::map<std::string, Rect> showResourcesPanel(int pid, const std::string& folder, const std::function<bool()>& ended)
{
    std::map<std::string, Rect> rects = saveLayoutPreset(pid, folder, ended);
    if (!rects.count("Node Configuration Editor"))
        return {};
    const Rect inspector = rects.at("Node Configuration Editor");
    WindowPicture picture;
    std::vector<Point> tabPoints;
    if (!waitFor([&] { return picture.take(pid) && (tabPoints = tabs(picture, inspector)).size() >= 3; }, ended, 120))
        return {};
    for (int attempt = 0; attempt < 3 && !ended(); ++attempt) {
        clickInWindowOfProcess(pid, tabPoints[2].x, tabPoints[2].y);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        fs::remove(folder + "imgui_preset_0.ini");
        rects = saveLayoutPreset(pid, folder, ended);
        if (rects.count("Gradient Manager") && rects.count("Resource Manager"))
            return rects;
    }
    return {};
}

}  // namespace

TEST(ResourcesPanelProgram, TheGradientManagerShowsTheProjectsGradients)
{
    TempDir dir;
    const std::string assets = copyBundledAssets(dir.path());
    fs::create_directories(assets + "projects/global");
    std::ofstream(assets + "projects/global/resources.json") << kGlobalResources;

    Rect gradients;
    bool resourceManagerDocked = false;
    std::vector<uint32_t> picture;
    int width = 0;
    int height = 0;
    auto redPixels = [&] {
        return countPixels(picture, width, gradients, [](int r, int g, int b) { return r > 200 && g < 60 && b < 90; });
    };
    auto drive = [&](int pid, const std::function<bool()>& ended) {
        if (!waitFor([&] { return dir.read("app_log.txt").find("Created frame") != std::string::npos; }, ended,
                     kFrameLoopSeconds))
            return;
        const std::map<std::string, Rect> rects = showResourcesPanel(pid, dir.path(), ended);
        if (rects.count("Gradient Manager")) {
            gradients = rects.at("Gradient Manager");
            // Both managers are tabs of the one region; the gradients come first.
            resourceManagerDocked = rects.count("Resource Manager") && rects.at("Resource Manager").x == gradients.x &&
                                    rects.at("Resource Manager").y == gradients.y;
            waitFor([&] { return windowImageOfProcess(pid, &picture, &width, &height) && redPixels() > 20; }, ended,
                    30);
        }
        requestWindowClose(pid);
    };
    ProcessResult result = runProcessWhile(
        DEMOTOOL_EXECUTABLE, {"-ui", "-project", "sample", "-assets", assets}, dir.path(),
        {"MESA_GL_VERSION_OVERRIDE=4.6", "MESA_GLSL_VERSION_OVERRIDE=460", "SDL_AUDIODRIVER=dummy", "MESA_DEBUG=1"},
        drive);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("Mesa: User error"), std::string::npos) << result.output;
    ASSERT_GT(gradients.width, 0) << "the layout holds no gradient manager";
    EXPECT_TRUE(resourceManagerDocked) << "the resource manager is not a tab of the gradient manager's region";
    ASSERT_FALSE(picture.empty()) << "no picture of the window";
    writeArtefact("gradient_manager_in_editor.png", picture, width, Rect{0, 0, width, height});
    EXPECT_GT(redPixels(), 20) << "the gradient manager shows no \"Sunset\" preview";
}

TEST(ResourcesPanelProgram, TheResourceManagersTabSavesBothResourceFiles)
{
    TempDir dir;
    const std::string assets = copyBundledAssets(dir.path());
    // The project's file on one line, which the program never writes; the
    // global one absent.
    const std::string projectFile = assets + "projects/sample/resources.json";
    const std::string globalFile = assets + "projects/global/resources.json";
    std::ifstream original(projectFile, std::ios::binary);
    const std::string oneLine =
        nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(original), std::istreambuf_iterator<char>()))
            .dump();
    original.close();
    std::ofstream(projectFile, std::ios::binary) << oneLine;
    fs::remove(globalFile);
    auto readProjectFile = [&] {
        std::ifstream file(projectFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };

    Rect panel;
    WindowPicture picture;
    bool shown = false;
    bool saved = false;
    auto drive = [&](int pid, const std::function<bool()>& ended) {
        if (!waitFor([&] { return dir.read("app_log.txt").find("Created frame") != std::string::npos; }, ended,
                     kFrameLoopSeconds))
            return;
        const std::map<std::string, Rect> rects = showResourcesPanel(pid, dir.path(), ended);
        if (!rects.count("Resource Manager") || !rects.count("ResourcesPanel")) {
            requestWindowClose(pid);
            return;
        }
        panel = rects.at("ResourcesPanel");
        const Rect manager = rects.at("Resource Manager");
        // The first pictures after the window is raised, or after the panel's
        // tab was clicked, may still show what was there before: the inspector,
        // whose first row has two blue boxes where the panel has three tabs.
        // The saved layout may place the manager as it was before its dock
        // node drew the tab bar above it (a slow frame saves it sooner): the
        // panel's tab bar, the first rows of three tabs below its title, is
        // looked for; its tabs are clicked mid-height, and the manager's
        // window begins below it.
        Rect content = manager;
        auto tabRow = [&] {
            int first = -1;
            int last = -1;
            for (int y = panel.y + 1; y <= manager.y + 30 && (first < 0 || last == y - 1); ++y) {
                if (tabs(picture, Rect{manager.x, y + 12, manager.width, 0}).size() != 3)
                    continue;
                first = first < 0 ? y : first;
                last = y;
            }
            if (first < 0)
                return std::vector<Point>{};
            content.y = last + 1;
            return tabs(picture, Rect{manager.x, (first + last) / 2 + 12, manager.width, 0});
        };
        std::vector<Point> tabPoints;
        waitFor([&] { return picture.take(pid) && (tabPoints = tabRow()).size() == 3; }, ended, 120);
        // The resource manager's tab is the second; its window starts with
        // "Save Resources", wider than the gradient manager's "Add".
        Point save;
        auto saveButton = [&] {
            const int top = picture.topRow(content, 35, 69, 109);
            if (top < 0)
                return false;
            int left = content.x + content.width;
            int right = content.x;
            for (int x = content.x; x < content.x + content.width; ++x) {
                if (nearColour(picture.at(x, top + 2), 35, 69, 109)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            save = Point{(left + right) / 2, top + 6};
            return right - left > 80;
        };
        for (int attempt = 0; attempt < 3 && tabPoints.size() == 3 && !shown && !ended(); ++attempt) {
            clickInWindowOfProcess(pid, tabPoints[1].x, tabPoints[1].y);
            shown = waitFor([&] { return picture.take(pid) && saveButton(); }, ended, 120);
        }
        // The program shows nothing when it has saved: the button is clicked
        // until both files are written (a second save writes the same).
        for (int click = 0; click < 4 && shown && !saved && !ended(); ++click) {
            clickInWindowOfProcess(pid, save.x, save.y);
            saved = waitFor([&] { return fs::exists(globalFile) && readProjectFile() != oneLine; }, ended, 5 + 5 * click);
        }
        picture.take(pid);
        requestWindowClose(pid);
    };
    ProcessResult result = runProcessWhile(
        DEMOTOOL_EXECUTABLE, {"-ui", "-project", "sample", "-assets", assets}, dir.path(),
        {"MESA_GL_VERSION_OVERRIDE=4.6", "MESA_GLSL_VERSION_OVERRIDE=460", "SDL_AUDIODRIVER=dummy", "MESA_DEBUG=1"},
        drive);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_FALSE(picture.pixels.empty()) << "no picture of the window";
    writeArtefact("resource_manager_in_editor.png", picture.pixels, picture.width,
                  panel.width > 0 ? panel : Rect{0, 0, picture.width, picture.height});
    ASSERT_TRUE(shown) << "the resource manager's tab shows no \"Save Resources\"";
    EXPECT_TRUE(saved) << "\"Save Resources\" wrote no resources.json files";
    // The project's images and environment map are what was saved.
    const nlohmann::json written = nlohmann::json::parse(readProjectFile());
    EXPECT_EQ(written, nlohmann::json::parse(oneLine));
}
