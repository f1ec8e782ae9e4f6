// The "Renderer" window inside the whole editor under Xvfb, over the sample
// production with the cube selected: the rendered picture with the gizmo on
// it (kept as a PNG artefact), and the view settings kept in "ui_state.json"
// across a restart.

#include "default_ui_state.h"
#include "support/program_support.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Colour {
    int r;
    int g;
    int b;
};

// The gizmo's axis colours: x red, y green, z blue.
const Colour kAxisColours[3] = {{230, 64, 64}, {84, 200, 84}, {72, 112, 240}};

int channel(uint32_t pixel, int index)
{
    return int((pixel >> (8 * index)) & 0xFFu);
}

bool near(uint32_t pixel, const Colour& colour, int tolerance)
{
    return std::abs(channel(pixel, 0) - colour.r) <= tolerance && std::abs(channel(pixel, 1) - colour.g) <= tolerance &&
           std::abs(channel(pixel, 2) - colour.b) <= tolerance;
}

struct Screenshot {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }

    int count(const Rect& area, const Colour& colour) const
    {
        int found = 0;
        for (int y = area.y; y < area.y + area.height; ++y)
            for (int x = area.x; x < area.x + area.width; ++x)
                found += near(at(x, y), colour, 2) ? 1 : 0;
        return found;
    }

    bool showsGizmo(const Rect& area) const
    {
        for (const Colour& colour : kAxisColours)
            if (count(area, colour) < 20)
                return false;
        return true;
    }

    size_t distinctColours(const Rect& area) const
    {
        std::set<uint32_t> colours;
        for (int y = area.y; y < area.y + area.height; y += 2)
            for (int x = area.x; x < area.x + area.width; x += 2)
                colours.insert(at(x, y) & 0xFFFFFFu);
        return colours.size();
    }
};

// The sample production with only its music left out, the cube selected as
// the node editor saves a selection.
std::string copySampleWithCubeSelected(const TempDir& dir)
{
    const std::string assets = copyBundledAssets(dir.path());
    const std::string graphPath = assets + "projects/sample/graph.json";
    std::string graph = dir.read("assets/projects/sample/graph.json");
    const size_t cube = graph.find("\"name\": \"Cube\"");
    const size_t visual = cube == std::string::npos ? cube : graph.find("\"visual\": {", cube);
    if (visual == std::string::npos)
        return {};
    graph.insert(visual + 11, "\n        \"selected\": true,");
    std::ofstream(graphPath, std::ios::binary) << graph;
    return assets;
}

}  // namespace

TEST(ViewportProgram, RendererShowsThePictureWithTheGizmoAndKeepsTheViewAcrossARestart)
{
    TempDir dir;
    const std::string assets = copySampleWithCubeSelected(dir);
    ASSERT_FALSE(assets.empty()) << "the sample graph has no cube";
    const std::string uiState = "assets/projects/sample/ui_state.json";

    Rect renderer;
    // Runs the editor until `shown` holds for a picture of the window or the
    // time runs out; the first run asks for the layout with Shift+F9.
    auto run = [&](Screenshot& shot, const std::function<bool(const Screenshot&)>& shown) {
        bool seen = false;
        auto drive = [&](int pid, const std::function<bool()>& ended) {
            if (!waitFor([&] { return dir.read("app_log.txt").find("Created frame") != std::string::npos; }, ended,
                         kFrameLoopSeconds))
                return;
            if (renderer.width == 0)
                renderer = saveLayoutPreset(pid, dir.path(), ended)["Renderer"];
            if (renderer.width > 0) {
                seen = waitFor(
                    [&] {
                        return windowImageOfProcess(pid, &shot.pixels, &shot.width, &shot.height) &&
                               renderer.x + renderer.width <= shot.width &&
                               renderer.y + renderer.height <= shot.height && shown(shot);
                    },
                    ended, 90);
            }
            requestWindowClose(pid);
        };
        ProcessResult result = runProcessWhile(
            DEMOTOOL_EXECUTABLE, {"-ui", "-project", "sample", "-assets", assets}, dir.path(),
            {"MESA_GL_VERSION_OVERRIDE=4.6", "MESA_GLSL_VERSION_OVERRIDE=460", "SDL_AUDIODRIVER=dummy",
             "MESA_DEBUG=1"},
            drive);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output.find("Mesa: User error"), std::string::npos) << result.output;
        return seen;
    };

    // The view colour of a spot on the ground, low and left of the centred picture.
    auto ground = [&](const Screenshot& shot) {
        return shot.at(renderer.x + renderer.width / 2 - renderer.height / 2, renderer.y + renderer.height * 5 / 6);
    };
    auto differ = [](uint32_t a, uint32_t b) {
        return std::abs(channel(a, 0) - channel(b, 0)) + std::abs(channel(a, 1) - channel(b, 1)) +
                   std::abs(channel(a, 2) - channel(b, 2)) >
               60;
    };
    Screenshot composite;
    const bool gizmoShown =
        run(composite, [&](const Screenshot& shot) { return shot.showsGizmo(renderer); });
    ASSERT_GT(renderer.width, 0) << "the layout holds no Renderer window";
    ASSERT_FALSE(composite.pixels.empty()) << "no picture of the window";
    writeArtefact("viewport_composite_with_gizmo.png", composite.pixels, composite.width, renderer);
    EXPECT_TRUE(gizmoShown) << "the gizmo's axis colours are not in the Renderer window";
    EXPECT_GT(composite.distinctColours(renderer), 500u) << "the Renderer window shows no rendered picture";

    EXPECT_EQ(dir.read(uiState), kDefaultUiStateText);

    const std::string chosen = "{\n"
                               "    \"opengl\": {\n"
                               "        \"debug\": false\n"
                               "    },\n"
                               "    \"rendering\": {\n"
                               "        \"bbox\": 0,\n"
                               "        \"main\": 2\n"
                               "    }\n"
                               "}";
    // "Main" on "Normals" and "BBox" on "None", as a person left them: the
    // restarted editor shows them and writes them back on closing.
    std::ofstream(dir.path() + uiState, std::ios::binary)
        << R"({"opengl":{"debug":false},"rendering":{"bbox":0,"main":2}})";
    Screenshot restarted;
    const bool normalsShown = run(
        restarted,
        [&](const Screenshot& shot) {
            return shot.width == composite.width && shot.height == composite.height && shot.showsGizmo(renderer) &&
                   differ(ground(shot), ground(composite));
        });
    ASSERT_FALSE(restarted.pixels.empty()) << "no picture of the window after the restart";
    writeArtefact("viewport_normals_after_restart.png", restarted.pixels, restarted.width, renderer);
    EXPECT_TRUE(normalsShown) << "the restarted editor does not show the normals with the gizmo";
    EXPECT_EQ(dir.read(uiState), chosen);
}
