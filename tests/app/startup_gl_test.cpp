// The prewarm: every project rendered behind the loading screen at two times
// of its first range, then the frames of the loop.

#include "app/startup.h"

#include "app/app_state.h"
#include "app/compositor.h"
#include "app/sequence.h"
#include "app/window.h"
#include "engine/api/framebuffer.h"
#include "engine/log.h"
#include "engine/timer.h"
#include "frame_recorder.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <glbinding/gl/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace gl;

namespace {

class PrewarmTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        saved = ProjectList;
        savedWindow = GFXAPI::fbWindowFramebuffer;
        GFXAPI::fbCurrent = nullptr;
        a = CreateProject("A");
        b = CreateProject("B");
        ProjectList = {a, b};
        Sequence* sequence = EnsureGlobalSequence();
        savedExportTime = sequence->export_time_to_global;
        savedSwitches = {export_variables, syncToAudio, HotReloadEnabled};
        sequence->export_time_to_global = 0;
        // Both begin at frame 0; B lasts past the player's end, A comes back.
        sequence->FindOrAddProjectItem(a).ranges = {{0, 15000}, {20000, 31000}};
        sequence->FindOrAddProjectItem(b).ranges = {{0, 31000}};

        // The window: what the loading screen draws is read back from here.
        glCreateTextures(GL_TEXTURE_2D, 1, &windowTexture);
        glTextureStorage2D(windowTexture, 1, GL_RGBA8, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
        glCreateFramebuffers(1, &window);
        glNamedFramebufferTexture(window, GL_COLOR_ATTACHMENT0, windowTexture, 0);
        GFXAPI::fbWindowFramebuffer = window;
    }
    void TearDown() override
    {
        deleteComponents({a, b});
        ProjectList = saved;
        GFXAPI::fbWindowFramebuffer = savedWindow;
        GFXAPI::setcurrent(nullptr);
        glDeleteFramebuffers(1, &window);
        glDeleteTextures(1, &windowTexture);
        EnsureGlobalSequence()->export_time_to_global = savedExportTime;
        export_variables = savedSwitches[0];
        syncToAudio = savedSwitches[1];
        HotReloadEnabled = savedSwitches[2];
        GLTest::TearDown();
    }

    // Runs the prewarm; answers what it printed. As in the player, the log is
    // not on the console.
    static std::string prewarm()
    {
        const bool console = logConsoleEnabled();
        logSetConsole(false);
        testing::internal::CaptureStdout();
        Prewarm();
        const std::string printed = testing::internal::GetCapturedStdout();
        logSetConsole(console);
        return printed;
    }

    // The filled part of the loading screen's strip, 0 to 1: where the black
    // remainder begins inside its 10-pixel white border.
    float progressShown() const
    {
        const int width = int(GFXAPI::kRenderWidth);
        std::vector<uint32_t> row(static_cast<size_t>(width));
        glGetTextureSubImage(windowTexture, 0, 0, 70, 0, width, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                             GLsizei(row.size() * 4), row.data());
        for (int x = 10; x < width - 10; ++x) {
            if ((row[size_t(x)] & 0xFFu) < 128)
                return float(x - 10) / float(width - 20);
        }
        return 1.0f;
    }

    std::vector<Project*> saved;
    GLuint savedWindow = 0;
    uint8_t savedExportTime = 0;
    std::array<bool, 3> savedSwitches{};
    Project* a = nullptr;
    Project* b = nullptr;
    GLuint windowTexture = 0;
    GLuint window = 0;
};

}  // namespace

// Two projects that both begin at frame 0: each is prewarmed with a frame at
// 1 s and one at 10 s, and each of those frames renders both, in list order,
// behind the loading screen showing that project's place in the list. The
// frames of the loop render both too.
TEST_F(PrewarmTest, EveryProjectIsRenderedAtTwoTimesBehindTheLoadingScreen)
{
    std::vector<RecordedFrame> rendered;
    a->components->push_back(new FrameRecorder(rendered, [this] { return progressShown(); }));
    b->components->push_back(new FrameRecorder(rendered, [this] { return progressShown(); }));
    const uint32_t frames = FrameCounter;

    const std::string printed = prewarm();

    EXPECT_EQ(printed, "Prewarming fx. 2 frames....\n  . 0\n  . 0\nPrewarming fx.... 0\nPrewarming fx.... 0\n");
    EXPECT_EQ(FrameCounter, frames + 4);
    const std::vector<RecordedFrame> expected = {
        {"A", 1.0f, 0.0f},  {"B", 1.0f, 0.0f},  {"A", 10.0f, 0.0f},  {"B", 10.0f, 0.0f},
        {"A", 1.0f, 0.5f},  {"B", 1.0f, 0.5f},  {"A", 10.0f, 0.5f},  {"B", 10.0f, 0.5f},
    };
    EXPECT_EQ(rendered, expected);
    // From now on the timeline drives the time and the keyframes.
    EXPECT_TRUE(export_variables);
    EXPECT_TRUE(syncToAudio);
    EXPECT_EQ(EnsureGlobalSequence()->export_time_to_global, 1);
    EXPECT_FALSE(HotReloadEnabled);

    // Frames of the loop, on the clock (no music).
    rendered.clear();
    timerReset();
    OnFrame();
    OnFrame();
    ASSERT_EQ(rendered.size(), 4u);
    for (size_t i = 0; i < rendered.size(); ++i)
        EXPECT_EQ(rendered[i].project, i % 2 == 0 ? "A" : "B") << i;
}

// A project that begins later is prewarmed at 1 s and 10 s past its own
// start, where it is active alone.
TEST_F(PrewarmTest, ALaterProjectIsRenderedPastItsOwnStart)
{
    EnsureGlobalSequence()->FindOrAddProjectItem(a).ranges = {{0, 1000}};
    EnsureGlobalSequence()->FindOrAddProjectItem(b).ranges = {{1234, 5000}};
    std::vector<RecordedFrame> rendered;
    a->components->push_back(new FrameRecorder(rendered));
    b->components->push_back(new FrameRecorder(rendered));

    const std::string printed = prewarm();

    EXPECT_EQ(printed, "Prewarming fx. 2 frames....\n  . 0\n  . 1234\nPrewarming fx.... 0\nPrewarming fx.... 1234\n");
    const float start = 1234.0f / 100.0f;
    const std::vector<RecordedFrame> expected = {
        {"A", 1.0f}, {"A", 10.0f}, {"B", start + 1.0f}, {"B", start + 10.0f}};
    EXPECT_EQ(rendered, expected);
}

// The prewarm's renders draw what the loop's frames draw: the loading
// screen's clip to its strip is not left on them (drawn under it, a project's
// first real frame made and touched what its prewarm had not).
TEST_F(PrewarmTest, ItsRendersAreNotClippedToTheLoadingStrip)
{
    GLuint texture = 0;
    GLuint target = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, GL_RGBA8, 4, 4);
    glCreateFramebuffers(1, &target);
    glNamedFramebufferTexture(target, GL_COLOR_ATTACHMENT0, texture, 0);
    // A render's clear of a corner far from the strip: 1 where it shows.
    const auto cornerCleared = [&] {
        const uint8_t black[4] = {0, 0, 0, 255};
        glClearTexImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
        GLint previous = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
        uint32_t corner = 0;
        glGetTextureSubImage(texture, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4, &corner);
        return corner == 0xFF0000FFu ? 1.0f : 0.0f;
    };
    std::vector<RecordedFrame> rendered;
    a->components->push_back(new FrameRecorder(rendered, cornerCleared));

    prewarm();

    const std::vector<RecordedFrame> expected = {
        {"A", 1.0f, 1.0f}, {"A", 10.0f, 1.0f}, {"A", 1.0f, 1.0f}, {"A", 10.0f, 1.0f}};
    EXPECT_EQ(rendered, expected);
    glDeleteFramebuffers(1, &target);
    glDeleteTextures(1, &texture);
}

// A quit request (here the window's close, asked during a render) ends the
// prewarm before its next render: the frame under way renders every active
// project, nothing after it.
TEST_F(PrewarmTest, AQuitEndsThePrewarmBeforeTheNextRender)
{
    GLFWwindow* const previous = appWindow.window;
    appWindow.window = GLTest::window();
    std::vector<RecordedFrame> rendered;
    a->components->push_back(new FrameRecorder(rendered, [] {
        glfwSetWindowShouldClose(GLTest::window(), GLFW_TRUE);
        return 0.0f;
    }));
    b->components->push_back(new FrameRecorder(rendered));
    const uint32_t frames = FrameCounter;

    LogCapture log;
    const std::string printed = prewarm();
    glfwSetWindowShouldClose(GLTest::window(), GLFW_FALSE);
    appWindow.window = previous;

    EXPECT_EQ(printed, "Prewarming fx. 2 frames....\n  . 0\n  . 0\nPrewarming fx.... 0\n");
    EXPECT_EQ(FrameCounter, frames + 1);
    const std::vector<RecordedFrame> expected = {{"A", 1.0f}, {"B", 1.0f}};
    EXPECT_EQ(rendered, expected);
    EXPECT_TRUE(log.contains("Closing during the prewarm of project 1 of 2")) << log.dump();
}
