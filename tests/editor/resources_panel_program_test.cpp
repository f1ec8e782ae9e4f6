// The gradient manager inside the whole editor under Xvfb, over the sample
// production with a gradient added: its preview shows in the "ResourcesPanel"
// (the picture is kept as a PNG artefact), beside the resource manager's tab.

#include "support/program_support.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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
        if (!waitFor([&] { return dir.read("app_log.txt").find("Created frame") != std::string::npos; }, ended, 60))
            return;
        const std::map<std::string, Rect> rects = saveLayoutPreset(pid, dir.path(), ended);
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
