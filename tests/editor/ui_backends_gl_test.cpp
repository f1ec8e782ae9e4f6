#include "app/seams.h"

#include "support/gl_fixture.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>

namespace {

bool g_xErrorSeen = false;

int noteXError(Display*, XErrorEvent*)
{
    g_xErrorSeen = true;
    return 0;
}

bool xErrorSeen()
{
    return g_xErrorSeen;
}

class UiBackendsGL : public GLTest {};

// A UI context of its own with both back ends on `window`, for one test.
class BackendsOn {
public:
    explicit BackendsOn(GLFWwindow* window)
        : m_previous(ImGui::GetCurrentContext()), m_context(ImGui::CreateContext())
    {
        ImGui::SetCurrentContext(m_context);
        m_glfw = ImGui_ImplGlfw_InitForOpenGL(window, false);
        m_gl = m_glfw && ImGui_ImplOpenGL3_Init("#version 430");
    }
    ~BackendsOn()
    {
        if (m_gl)
            ImGui_ImplOpenGL3_Shutdown();
        if (m_glfw)
            ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(m_context);
        ImGui::SetCurrentContext(m_previous);
    }
    BackendsOn(const BackendsOn&) = delete;
    BackendsOn& operator=(const BackendsOn&) = delete;

    bool ready() const { return m_gl; }

private:
    ImGuiContext* m_previous;
    ImGuiContext* m_context;
    bool m_glfw = false;
    bool m_gl = false;
};

// The window's clock held still or set back between frames (a held test
// clock, a clock of coarse steps): the UI is still given a time step, which
// the library needs to start a frame.
TEST_F(UiBackendsGL, AClockThatStandsStillOrGoesBackStillGivesTheUiATimeStep)
{
    BackendsOn backends(window());
    ASSERT_TRUE(backends.ready());
    const double times[] = {5.0, 5.0, 4.0, 4.0};
    for (int frame = 0; frame < 4; ++frame) {
        glfwSetTime(times[frame]);
        ui_backends_new_frame();
        EXPECT_GT(ImGui::GetIO().DeltaTime, 0.0f) << "frame " << frame;
        ImGui::NewFrame();
        ImGui::Render();
    }
}

// Another program destroys the window between two frames: the back end's
// queries of it fail, and the frame goes on with the size it had.
TEST_F(UiBackendsGL, AWindowDestroyedByAnotherProgramKeepsItsLastSize)
{
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* doomed = glfwCreateWindow(320, 200, "doomed", nullptr, nullptr);
    glfwDefaultWindowHints();
    ASSERT_NE(doomed, nullptr);
    Display* display = glfwGetX11Display();
    g_xErrorSeen = false;
    XErrorHandler previousHandler = XSetErrorHandler(noteXError);
    {
        BackendsOn backends(doomed);
        ASSERT_TRUE(backends.ready());
        ui_backends_new_frame(xErrorSeen);
        ImGui::NewFrame();
        ImGui::Render();
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        EXPECT_EQ(size.x, 320.0f);
        EXPECT_EQ(size.y, 200.0f);
        EXPECT_FALSE(g_xErrorSeen);

        // As "xdotool windowclose" does, on a connection of its own.
        Display* other = XOpenDisplay(DisplayString(display));
        ASSERT_NE(other, nullptr);
        XDestroyWindow(other, glfwGetX11Window(doomed));
        XCloseDisplay(other);
        XSync(display, False);
        for (int frame = 0; frame < 2; ++frame) {
            ui_backends_new_frame(xErrorSeen);
            EXPECT_TRUE(g_xErrorSeen);
            const ImVec2 kept = ImGui::GetIO().DisplaySize;
            EXPECT_EQ(kept.x, size.x) << "frame " << frame;
            EXPECT_EQ(kept.y, size.y) << "frame " << frame;
            // A size the library refuses would end the whole test program.
            if (!(kept.x >= 0.0f && kept.y >= 0.0f))
                break;
            ImGui::NewFrame();
            ImGui::Render();
        }
    }
    glfwDestroyWindow(doomed);
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    glfwMakeContextCurrent(window());
}

}  // namespace
