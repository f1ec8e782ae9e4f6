// The Shader Editor inside the whole editor under Xvfb, over the sample
// production with its glow replaced by a custom post effect: the effect's
// node clicked, its "program" opened with the inspector's "-> Editor" and the
// editor's tab brought forward, the GLSL drawn coloured (the picture is
// kept as a PNG artefact), text typed through real X key events rebuilds the
// effect once typing has stopped, and a burst of keys typed just before the
// window is closed is in the saved graph.

#include "support/program_support.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The text of the parameter "program" in a saved parameter tree.
std::string programText(const nlohmann::json& branch)
{
    for (const nlohmann::json& variable : branch.value("variables", nlohmann::json::array()))
        if (variable.value("name", "") == "program")
            return variable["value"].value("text", "");
    for (const nlohmann::json& child : branch.value("children", nlohmann::json::array())) {
        std::string text = programText(child);
        if (!text.empty())
            return text;
    }
    return {};
}

constexpr const char* kProgram =
    "// tint\n{\n    float k = 0.5;\n    outColor.rgb *= vec3(1.0, k, k) * params.param1;\n}";

// Where the effect's node goes on the canvas: below the sample's first
// column, where no other node is, and between the depth of field and the tone
// curve from top to bottom, so it keeps the glow's place in the output's chain.
constexpr float kEffectX = 10.0f;
constexpr float kEffectY = 190.0f;

// The sample's glow node turned into a custom post effect with its own program.
void replaceGlowWithCustomEffect(const std::string& graphPath)
{
    nlohmann::json graph = nlohmann::json::parse(readFile(graphPath));
    for (nlohmann::json& component : graph["components"]) {
        if (component["type"] != "PostGlow")
            continue;
        component["type"] = "PostCustom";
        component["name"] = "Custom";
        component["variables"]["branch_name"] = "Custom";
        component["variables"]["variables"] =
            nlohmann::json::array({{{"name", "program"}, {"type", 12}, {"value", {{"text", kProgram}}}}});
        component["visual"]["position"] = {{"x", kEffectX}, {"y", kEffectY}};
    }
    std::ofstream(graphPath, std::ios::binary) << graph.dump(2);
}

// Dear ImGui's dark style: a button over a window's background, and the code
// editor's palette.
constexpr int kButton[3] = {35, 69, 109};
constexpr int kKeyword[3] = {86, 156, 214};
constexpr int kNumber[3] = {0, 255, 0};
constexpr int kComment[3] = {32, 96, 32};
constexpr int kLineNumber[3] = {0, 112, 112};

int count(const WindowPicture& picture, const Rect& rect, const int (&colour)[3])
{
    return picture.count(rect, colour[0], colour[1], colour[2]);
}

// The middle of the lowest button of the rectangle: the button's pixel rows
// just above its lowest one, so that its label does not matter.
bool lowestButton(const WindowPicture& picture, const Rect& rect, Point* centre)
{
    const int bottom = picture.lowestRow(rect, kButton[0], kButton[1], kButton[2]);
    if (bottom < 0)
        return false;
    int left = rect.x + rect.width;
    int right = rect.x;
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
        if (nearColour(picture.at(x, bottom - 2), kButton[0], kButton[1], kButton[2])) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    *centre = Point{(left + right) / 2, bottom - 6};
    return right > left;
}

// The rightmost column of the rectangle holding that colour; -1 for none.
int rightmostColumn(const WindowPicture& picture, const Rect& rect, const int (&colour)[3])
{
    for (int x = rect.x + rect.width - 1; x >= rect.x; --x)
        for (int y = rect.y; y < rect.y + rect.height; ++y)
            if (nearColour(picture.at(x, y), colour[0], colour[1], colour[2]))
                return x;
    return -1;
}

}  // namespace

TEST(ShaderEditorProgram, TheCustomEffectsProgramShowsColouredTypingRebuildsItAndTheLastKeysAreSavedAtClose)
{
    TempDir dir;
    const std::string assets = copyBundledAssets(dir.path());
    replaceGlowWithCustomEffect(assets + "projects/sample/graph.json");

    Rect shader;
    WindowPicture picture;
    bool listed = false;
    bool opened = false;
    bool focused = false;
    bool typed = false;
    bool rebuilt = false;
    int rebuildFrames = 0;
    auto drive = [&](int pid, const std::function<bool()>& ended) {
        if (!waitFor([&] { return dir.read("app_log.txt").find("Created frame") != std::string::npos; }, ended,
                     kFrameLoopSeconds))
            return;
        std::map<std::string, Rect> rects = saveLayoutPreset(pid, dir.path(), ended);
        if (!rects.count("Simple node editor") || !rects.count("Node Configuration Editor") ||
            !rects.count("Shader Editor")) {
            requestWindowClose(pid);
            return;
        }
        const Rect nodes = rects["Simple node editor"];
        const Rect inspector = rects["Node Configuration Editor"];
        shader = rects["Shader Editor"];

        // The effect's node (its header, below the node editor's buttons):
        // the inspector then lists its parameters, "program" last, with its
        // "-> Editor" the lowest button once the list is scrolled to the end.
        // The pointer stays on the node until the inspector shows a button
        // (its tags' "Add Tag"): a click is taken where the pointer is when a
        // frame reads it, and a hovered node looks like a selected one.
        bool selected = false;
        for (int attempt = 0; attempt < 3 && !selected && !ended(); ++attempt) {
            clickInWindowOfProcess(pid, nodes.x + 8 + int(kEffectX) + 50, nodes.y + 50 + int(kEffectY) + 12);
            selected = waitFor([&] { return picture.take(pid) && count(picture, inspector, kButton) > 50; }, ended, 120);
        }
        // Scrolled to the end, the lowest button is "program"'s "-> Editor".
        auto findEditorButton = [&](Point* at) {
            return waitFor(
                [&] {
                    wheelInWindowOfProcess(pid, inspector.x + inspector.width / 2,
                                           inspector.y + inspector.height / 2, 30);
                    return picture.take(pid) && lowestButton(picture, inspector, at) &&
                           at->y > inspector.y + inspector.height / 2;
                },
                ended, 60);
        };
        Point button;
        listed = findEditorButton(&button);
        const std::vector<Point> tabPoints = listed ? tabs(picture, inspector) : std::vector<Point>();
        if (tabPoints.size() < 2) {
            requestWindowClose(pid);
            return;
        }
        // "-> Editor", then the Shader Editor's tab, the inspector's
        // neighbour. A click the program did not take shows nothing: the
        // inspector's tab is brought back and the button clicked again.
        for (int attempt = 0; attempt < 3 && !opened && !ended(); ++attempt) {
            if (attempt > 0) {
                clickInWindowOfProcess(pid, tabPoints[0].x, tabPoints[0].y);
                std::this_thread::sleep_for(std::chrono::seconds(3));
                if (!findEditorButton(&button))
                    break;
            }
            clickInWindowOfProcess(pid, button.x, button.y);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            clickInWindowOfProcess(pid, tabPoints[1].x, tabPoints[1].y);
            opened = waitFor([&] { return picture.take(pid) && count(picture, shader, kNumber) > 5; }, ended, 120);
        }
        if (!opened) {
            requestWindowClose(pid);
            return;
        }
        // A click right of the end of the first line, the comment "// tint",
        // puts the cursor there; the editor has the focus once that line is
        // filled with the focused current line's near black.
        const int firstLine = picture.topRow(shader, kComment[0], kComment[1], kComment[2]);
        const Point lineEnd{shader.x + shader.width - 40, firstLine + 2};
        for (int attempt = 0; attempt < 3 && !focused && !ended(); ++attempt) {
            clickInWindowOfProcess(pid, lineEnd.x, lineEnd.y);
            focused = waitFor(
                [&] {
                    if (!picture.take(pid))
                        return false;
                    const uint32_t p = picture.at(lineEnd.x, lineEnd.y);
                    return (p & 0xFFu) < 14 && ((p >> 8) & 0xFFu) < 14 && ((p >> 16) & 0xFFu) < 14;
                },
                ended, 120);
        }
        // The program counts in frames, however long one takes on a busy
        // machine, and so does the wait: a key shows on the first line (the
        // only comment) within a frame or two, and is pressed again only when
        // 20 frames did not show it; the effect is rebuilt 100 frames after
        // the last key (written back after 50, built 50 later).
        WindowFrames frames;
        auto framesPast = [&](int count) {
            const int start = frames.presented();
            return [&, start, count] { return ended() || frames.presented() > start + count; };
        };
        auto commentEnd = [&] { return picture.take(pid) ? rightmostColumn(picture, shader, kComment) : -1; };
        typed = focused && waitFor([&] { return frames.watch(pid); }, ended, 60);
        for (const char* key : {"e", "d"}) {
            const int before = typed ? commentEnd() : -1;
            typed = false;
            for (int attempt = 0; attempt < 3 && before >= 0 && !typed && !ended(); ++attempt) {
                sendKeyToProcess(pid, key, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                sendKeyToProcess(pid, key, false);
                typed = waitFor([&] { return commentEnd() > before; }, framesPast(20), 600);
            }
        }
        if (typed) {
            const int start = frames.presented();
            rebuilt = waitFor(
                [&] {
                    return dir.read("app_log.txt").find("Compiled shader from:<// tinted\n") != std::string::npos;
                },
                framesPast(300), 1200);
            rebuildFrames = frames.presented() - start;
            picture.take(pid);
            // Twelve keys in a quick burst and the window closed at once:
            // long before the countdown would write them back, and faster
            // than the editor's frames take them one by one.
            if (rebuilt) {
                for (const char* key : {"s", "h", "a", "d", "o", "w", "c", "o", "l", "o", "u", "r"}) {
                    sendKeyToProcess(pid, key, true);
                    sendKeyToProcess(pid, key, false);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
        requestWindowClose(pid);
    };
    ProcessResult result = runProcessWhile(
        DEMOTOOL_EXECUTABLE, {"-ui", "-project", "sample", "-assets", assets}, dir.path(),
        {"MESA_GL_VERSION_OVERRIDE=4.6", "MESA_GLSL_VERSION_OVERRIDE=460", "SDL_AUDIODRIVER=dummy", "MESA_DEBUG=1"},
        drive);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("Mesa: User error"), std::string::npos) << result.output;
    // What the window showed when a step failed.
    if (!opened && !picture.pixels.empty())
        writeArtefact("shader_editor_in_editor.png", picture.pixels, picture.width,
                      Rect{0, 0, picture.width, picture.height});
    ASSERT_TRUE(listed) << "the inspector shows no \"-> Editor\" for the custom effect";
    ASSERT_TRUE(opened) << "the Shader Editor's tab does not show the program \"-> Editor\" opened, coloured";
    ASSERT_FALSE(picture.pixels.empty());
    writeArtefact("shader_editor_in_editor.png", picture.pixels, picture.width, shader);
    // Keywords ("float", "vec3"), numbers, the comment and the line numbers
    // each in their own colour.
    EXPECT_GT(count(picture, shader, kKeyword), 20);
    EXPECT_GT(count(picture, shader, kNumber), 20);
    EXPECT_GT(count(picture, shader, kComment), 20);
    EXPECT_GT(count(picture, shader, kLineNumber), 20);
    ASSERT_TRUE(focused) << "the Shader Editor did not take the focus";
    ASSERT_TRUE(typed) << "the keys typed into the Shader Editor do not show";
    ASSERT_TRUE(rebuilt) << "no rebuild of the typed program in " << rebuildFrames << " frames";
    EXPECT_EQ(dir.read("app_log.txt").find("Compiled shader from:<// tintde"), std::string::npos);

    // What was typed last is in the saved graph, though it never reached a rebuild.
    EXPECT_EQ(dir.read("app_log.txt").find("Compiled shader from:<// tinteds"), std::string::npos);
    const std::string graph = readFile(assets + "projects/sample/graph.json");
    const nlohmann::json parsed = nlohmann::json::parse(graph);
    std::string saved;
    for (const nlohmann::json& component : parsed["components"]) {
        if (component["type"] == "PostCustom")
            saved = programText(component["variables"]);
    }
    EXPECT_EQ(saved.rfind("// tintedshadowcolour\n{\n", 0), 0u) << saved;
}
