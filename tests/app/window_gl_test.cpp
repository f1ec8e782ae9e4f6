/*
 * Tests the window layer of the program: command-line window size and background sleep, the
 * mapping of GLFW keys, the gating of key and button events by the UI, the player's and loader's
 * presentation, the frame loop's close, and the GL debug printer. Tests without a GL context call
 * the functions directly with arguments set through storeArgs; each of them ends with ArgsStore(0,
 * nullptr). WindowGL runs on GLTest's window: it points appWindow at that window, clears it to
 * green so that untouched pixels read kGreen, and makes a fresh project current. The textures a
 * test makes through texture() are destroyed in TearDown.
 */
#include "app/window.h"

#include "app/args.h"
#include "app/project_loading.h"
#include "engine/api/framebuffer.h"
#include "engine/api/image_file.h"
#include "engine/api/texture.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "support/gl_fixture.h"
#include "support/imgui_headless.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <fmt/format.h>

#include <glbinding/gl/gl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace gl;

namespace {

// RGBA8 words as the fixture reads them, red in the lowest byte.
constexpr uint32_t kGreen = 0xFF00FF00u;
// The alpha is in the top byte, so each of these is opaque.
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

void storeArgs(std::vector<std::string> args)
{
    // Both vectors are static because ArgsStore keeps pointers into them after this call returns;
    // each call replaces the previous arguments.
    static std::vector<std::string> kept;
    static std::vector<char*> argv;
    kept = std::move(args);
    // `kept` is assigned first, so the pointers collected below point into the new strings and not
    // the old ones.
    argv.clear();
    for (std::string& a : kept)
        argv.push_back(a.data());
    ArgsStore(int(argv.size()), argv.data());
}

class WindowGL : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The code under test draws into and reads from appWindow.window, so it is pointed at the
        // fixture's window for this test's lifetime.
        appWindow.window = window();
        // No framebuffer bound by an earlier test is taken as current.
        GFXAPI::fbCurrent = nullptr;
        // Anything a test does not draw reads back as kGreen.
        clearWindow();
        project = CreateProject("window_test");
        MakeProjectCurrent(project);
    }
    void TearDown() override
    {
        for (GFXAPI::Texture* texture : textures)
            GFXAPI::txtDestroy(texture);
        // The pointer is dropped before GLTest tears down the window it points to.
        appWindow.window = nullptr;
        GLTest::TearDown();
    }

    static void clearWindow()
    {
        // This targets the default framebuffer, and the scissor test is off so that the clear
        // covers the whole window.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    GFXAPI::Texture* texture(uint32_t width, uint32_t height)
    {
        // Each texture is recorded so that TearDown destroys it.
        textures.push_back(GFXAPI::txtCreate("picture", GFXAPI::TEXTURE_2D, width, height, GFXAPI::RGBA8));
        return textures.back();
    }
    // A red picture of the given size, as a renderer leaves one.
    GFXAPI::Texture* redTexture(uint32_t width, uint32_t height)
    {
        GFXAPI::Texture* red = texture(width, height);
        const uint8_t color[4] = {255, 0, 0, 255};
        // Only level 0 is filled, with opaque red.
        glClearTexImage(red->glName, 0, GL_RGBA, GL_UNSIGNED_BYTE, color);
        return red;
    }

    Project* project = nullptr;
    std::vector<GFXAPI::Texture*> textures;
};

}  // namespace

// A size outside its range is said in the log and on standard error (the
// player's log has no console), and the window takes the default.
TEST(Window, SizeFromTheCommandLine)
{
    struct Case {
        std::vector<std::string> args;
        int32_t width;
        int32_t height;
        // These are the messages expected on standard error and in the log, one line each.
        std::vector<std::string> said;  // in this order
    };
    const Case cases[] = {
        {{"demotool"}, 1920, 1080, {}},
        {{"demotool", "-width", "2560", "-height", "1440"}, 2560, 1440, {}},
        {{"demotool", "-width", "1280", "-height", "720"}, 1280, 720, {}},
        {{"demotool", "-width", "3840", "-height", "2160"}, 3840, 2160, {}},
        {{"demotool", "-width", "1000", "-height", "719"},
         1920,
         1080,
         {"-width <1000> is not from 1280 to 3840: the window takes 1920",
          "-height <719> is not from 720 to 2160: the window takes 1080"}},
        {{"demotool", "-width", "5000", "-height", "2161"},
         1920,
         1080,
         {"-width <5000> is not from 1280 to 3840: the window takes 1920",
          "-height <2161> is not from 720 to 2160: the window takes 1080"}},
        {{"demotool", "-height", "1200", "-width"}, 1920, 1200, {"-width <> is not from 1280 to 3840: the window takes 1920"}},
        {{"demotool", "-WIDTH", "abc", "-Height", "900"}, 1920, 900, {"-width <abc> is not from 1280 to 3840: the window takes 1920"}},
    };
    for (const Case& c : cases) {
        // The trace shows the first option and the last argument, for example "-width 1440", or
        // "no options".
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " " + c.args.back() : "no options");
        storeArgs(c.args);
        LogCapture log;
        // Standard error is captured around the one call, so the expected text holds nothing but
        // its messages.
        testing::internal::CaptureStderr();
        const WindowSize size = WindowSizeFromCommandLine();
        const std::string standardError = testing::internal::GetCapturedStderr();
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
        std::string expected;
        for (const std::string& line : c.said)
            expected += "demotool: " + line + "\n";
        EXPECT_EQ(standardError, expected);
        // ASSERT stops the test before the loop below would index past the log's lines.
        ASSERT_EQ(log.lines().size(), c.said.size()) << log.dump();
        for (size_t i = 0; i < c.said.size(); ++i) {
            // Each log line must begin with the escape sequence \033[33m followed by '['.
            EXPECT_EQ(log.lines()[i].rfind("\033[33m[", 0), 0u) << log.lines()[i];
            // In the log, the message appears between double quotes.
            EXPECT_NE(log.lines()[i].find("\"" + c.said[i] + "\""), std::string::npos) << log.lines()[i];
        }
    }
    ArgsStore(0, nullptr);
}

TEST(Window, KeysAndBackgroundSleep)
{
    struct KeyCase {
        int glfwKey;
        int32_t code;
    };
    // Each pair is a GLFW key and the code expected for it; the last two pairs expect 0.
    const KeyCase keys[] = {{263, 267}, {265, 268}, {262, 269}, {264, 270}, {268, 271},
                            {269, 272}, {261, 273}, {259, 274}, {32, 0},    {290, 0}};
    for (const KeyCase& k : keys)
        EXPECT_EQ(AppKeyFromGlfw(k.glfwKey), k.code) << k.glfwKey;

    struct SleepCase {
        std::vector<std::string> args;
        bool focused;
        int32_t milliseconds;
    };
    // The two options add up: low alone gives 66, high alone 99, both 66 + 99 = 165, and a focused
    // window sleeps 0 whatever is set.
    const SleepCase sleeps[] = {
        {{"demotool"}, false, 0},
        {{"demotool", "-limit_bg_activity_high"}, false, 99},
        {{"demotool", "-limit_bg_activity_low"}, false, 66},
        {{"demotool", "-limit_bg_activity_low", "-limit_bg_activity_high"}, false, 165},
        {{"demotool", "-limit_bg_activity_low", "-limit_bg_activity_high"}, true, 0},
    };
    for (const SleepCase& c : sleeps) {
        storeArgs(c.args);
        EXPECT_EQ(BackgroundSleepMilliseconds(c.focused), c.milliseconds);
    }
    ArgsStore(0, nullptr);
}

// Keys and buttons reach the program's handlers only while the editor's UI
// does not want them (a text field has the keyboard, the pointer is over one
// of its windows): the eight keys on press and repeat, the left and right
// buttons on press and release at the cursor's place. The player installs
// no handlers: nothing reaches a camera.
TEST(Window, KeysAndButtonsReachTheHandlersOnlyWhenTheUiDoesNotWantThem)
{
    // The callbacks read WantCaptureKeyboard and WantCaptureMouse from this io.
    HeadlessImGui ui;
    ImGuiIO& io = ui.io();
    // The vector is static so that the lambdas capture nothing and the unary + below can turn them
    // into function pointers.
    static std::vector<std::string> heard;
    const auto onKey = [](int32_t code, bool shift, bool ctrl, int32_t action) {
        heard.push_back(fmt::format("key {0} {1} {2} {3}", code, shift, ctrl, action));
    };
    const auto onMouseButton = [](int32_t button, int32_t state, int32_t x, int32_t y) {
        heard.push_back(fmt::format("button {0} {1} {2} {3}", button, state, x, y));
    };
    // The cursor is set once for every case; the expected "12 34" shows that the fractions 12.7
    // and 34.2 are dropped.
    EditorCursorPosCallback(nullptr, 12.7, 34.2);
    struct Case {
        bool button;  // else a key
        int code;     // GLFW's key or button
        int action;
        bool uiWants;
        bool editor;  // the handlers are installed
        const char* heard;  // null: nothing
    };
    const Case cases[] = {
        {false, GLFW_KEY_RIGHT, GLFW_PRESS, false, true, "key 269 true false 1"},
        {false, GLFW_KEY_RIGHT, GLFW_REPEAT, false, true, "key 269 true false 2"},
        {false, GLFW_KEY_RIGHT, GLFW_RELEASE, false, true, nullptr},
        {false, GLFW_KEY_RIGHT, GLFW_PRESS, true, true, nullptr},
        {false, GLFW_KEY_SPACE, GLFW_PRESS, false, true, nullptr},
        {false, GLFW_KEY_RIGHT, GLFW_PRESS, false, false, nullptr},
        {true, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, false, true, "button 0 4 12 34"},
        {true, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, false, true, "button 2 3 12 34"},
        {true, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, false, true, nullptr},
        {true, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, true, true, nullptr},
        {true, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, false, false, nullptr},
    };
    for (const Case& c : cases) {
        heard.clear();
        // A null handler stands for the player, which installs none.
        appWindow.onKey = c.editor ? +onKey : nullptr;
        appWindow.onMouseButton = c.editor ? +onMouseButton : nullptr;
        // Shift is held in every case, so key events are expected to report shift true and ctrl
        // false.
        io.KeyShift = true;
        io.WantCaptureKeyboard = c.uiWants;
        io.WantCaptureMouse = c.uiWants;
        if (c.button)
            MouseButtonCallback(nullptr, c.code, c.action, 0);
        else
            KeyCallback(nullptr, c.code, 0, c.action, 0);
        const std::vector<std::string> expected = c.heard ? std::vector<std::string>{c.heard} : std::vector<std::string>{};
        // On failure, the index of the case is shown.
        EXPECT_EQ(heard, expected) << (&c - cases);
    }
    appWindow.onKey = nullptr;
    appWindow.onMouseButton = nullptr;
}

TEST_F(WindowGL, PlayerBlitsTheLastVisibleImageIntoTheLowerLeftOverBlack)
{
    // A hidden buffer, a first visible one and a last visible one; only the last one's 16 by 8 red
    // picture is expected in the window.
    ImageBuffer* hidden = ResourceManagerStorage::AddImageBuffer("z_hidden");
    hidden->hidden = true;
    hidden->color = texture(64, 64);
    ImageBuffer* first = ResourceManagerStorage::AddImageBuffer("a_first");
    first->color = texture(64, 64);
    ImageBuffer* last = ResourceManagerStorage::AddImageBuffer("b_last");
    last->color = redTexture(16, 8);

    PresentPlayerImage();

    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(readPixel(0, 0), kRed);
    // (15, 7) is the picture's top-right pixel; (16, 7) and (15, 8) lie one step outside it and
    // must be black.
    EXPECT_EQ(readPixel(15, 7), kRed);
    EXPECT_EQ(readPixel(16, 7), kBlack);
    EXPECT_EQ(readPixel(15, 8), kBlack);
    EXPECT_EQ(readPixel(40, 40), kBlack);
    // Presenting leaves nothing pushed on the framebuffer stack.
    EXPECT_EQ(GFXAPI::fbStackDepth(), 0);
}

TEST_F(WindowGL, PlayerWithoutAVisibleImageLeavesTheWindowAlone)
{
    // One buffer is hidden and the other has no color texture, so there is nothing to show.
    ImageBuffer* hidden = ResourceManagerStorage::AddImageBuffer("hidden");
    hidden->hidden = true;
    hidden->color = redTexture(8, 8);
    ResourceManagerStorage::AddImageBuffer("no_texture_yet");

    PresentPlayerImage();

    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The green from clearWindow is untouched everywhere.
    EXPECT_EQ(readPixel(0, 0), kGreen);
    EXPECT_EQ(readPixel(40, 40), kGreen);
}

// The frame in which the window is asked to close runs its frame callback,
// then draws and presents nothing, and the loop ends.
TEST_F(WindowGL, ClosingTheWindowEndsTheLoopAfterThatFramesCallbackWithoutDrawing)
{
    storeArgs({"demotool"});
    ResourceManagerStorage::AddImageBuffer("shown")->color = redTexture(8, 8);
    // The counter is static so that the callback can be a lambda that captures nothing; it is
    // reset because a static keeps its value between runs.
    static int callbacks = 0;
    callbacks = 0;
    appWindow.onFrame = [] {
        ++callbacks;
        // Closing is requested from inside the frame callback, which the loop has already run for
        // this frame.
        glfwSetWindowShouldClose(appWindow.window, GLFW_TRUE);
    };
    RunFrameLoop();
    // The close flag is reset so that later tests that use this window run their loops.
    glfwSetWindowShouldClose(appWindow.window, GLFW_FALSE);
    appWindow.onFrame = nullptr;
    ArgsStore(0, nullptr);

    EXPECT_EQ(callbacks, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(readPixel(0, 0), kGreen) << "the player's picture was drawn";
}

// The strip over the loader picture, shown upright.
TEST_F(WindowGL, LoadingScreenDrawsTheProgressStrip)
{
    // The picture is made by the process's first project load and kept: made
    // here from the bundled file, whatever ran before in the process.
    uint32_t below = 0;  // the picture's pixel under the window's (20, 49)
    {
        // The loader picture is copied into its own assets folder, and ScopedAssetsBase points
        // loading at it, so the picture comes from the bundled file.
        TempDir assets;
        const std::string picture = "quorlin/A0_QVX_Loader.png";
        std::filesystem::create_directories(assets.path() + "quorlin");
        std::filesystem::copy_file(DEMOTOOL_SOURCE_DIR "/assets/" + picture, assets.path() + picture);
        ScopedAssetsBase base(assets.path());
        const std::vector<Project*> projects = ProjectList;
        ProjectList.clear();
        // fx_setup_ctx runs with an empty project list, and the saved list is put back right
        // after.
        fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
        ProjectList = projects;

        GFXAPI::Image* image = GFXAPI::imgLoad(picture);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->type, GFXAPI::RGBA8);
        // Rows in file order, top first.
        std::memcpy(&below, image->levels[0] + (size_t(image->height - 1 - 49) * image->width + 20) * 4, 4);
        GFXAPI::imgDestroy(image);
    }
    // If the picture were white at this pixel, the check at (20, 49) could not tell the picture
    // from the strip.
    ASSERT_NE(below, kWhite);

    // The window is 64 pixels square: the strip's lower rows and its left end show.
    struct Case {
        float progress;
        uint32_t inner;  // inside the strip, right of the margin
    };
    // At progress 0 the strip's inside is expected black, and at 0.5 it is filled white out to the
    // window's right edge at x = 63.
    const Case cases[] = {{0.0f, kBlack}, {0.5f, kWhite}};
    for (const Case& c : cases) {
        clearWindow();
        PresentLoadingScreen(c.progress);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        EXPECT_EQ(readPixel(20, 49), below) << c.progress;
        EXPECT_EQ(readPixel(20, 52), kWhite) << c.progress;
        EXPECT_EQ(readPixel(5, 60), kWhite) << c.progress;
        EXPECT_EQ(readPixel(20, 60), c.inner) << c.progress;
        EXPECT_EQ(readPixel(63, 60), c.inner) << c.progress;
    }
}

// The printer alone: what each message prints, whole.
TEST(Window, GlDebugMessagesPrintTheirBlockAndNotificationsNothing)
{
    struct Case {
        GLenum source, type, severity;
        const char* message;
        std::string printed;
    };
    // Every printed block begins with this header.
    const std::string head = "\n**********Debug Output**************\n";
    // A notification prints nothing, a high severity ends with the ERROR banner and the others
    // with a line of stars, and a source it does not know prints an empty name.
    const Case cases[] = {
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_NOTIFICATION, "quiet", ""},
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, "broken",
         head + "source: API\ntype: Error\nseverity: High\ndebug call: broken\n\n*********ERROR**********\n"},
        {GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_MEDIUM, "slow",
         head + "source: Shader compiler\ntype: Performance issue\nseverity: Medium\ndebug call: slow\n"
                "\n************************\n"},
        {GLenum(0x1234), GL_DEBUG_TYPE_MARKER, GL_DEBUG_SEVERITY_LOW, "mark",
         head + "source: \ntype: Stream annotation\nseverity: Low\ndebug call: mark\n\n************************\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // The arguments are source, type, id 1, severity, length -1, the message and no user
        // pointer.
        gl_debug_output(c.source, c.type, 1, c.severity, -1, c.message, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.message;
    }
}

TEST_F(WindowGL, GlDebugPrintsTheBlockForAnError)
{
    storeArgs({"demotool", "-gldebug"});
    // With -gldebug, InitGraphics turns on the debug output whose printing is checked below, and
    // the arguments are reset right after.
    InitGraphics();
    ArgsStore(0, nullptr);

    testing::internal::CaptureStdout();
    {
        // The call is made inside ExpectGLErrors' scope, so the GL error it raises is expected by
        // the fixture.
        ExpectGLErrors expected;
        glEnable(GLenum(0x1234));
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // Debug output is turned off so that later tests in this context print nothing.
    glDisable(GL_DEBUG_OUTPUT);

    EXPECT_NE(printed.find("\n**********Debug Output**************\nsource: API\ntype: Error\nseverity: High\n"
                           "debug call: "),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("\n*********ERROR**********\n"), std::string::npos) << printed;
}
