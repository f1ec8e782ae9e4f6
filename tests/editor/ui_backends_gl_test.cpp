#include "app/seams.h"

#include "support/gl_fixture.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>

namespace {

class UiBackendsGL : public GLTest {};

// The window's clock held still or set back between frames (a held test
// clock, a clock of coarse steps): the UI is still given a time step, which
// the library needs to start a frame.
TEST_F(UiBackendsGL, AClockThatStandsStillOrGoesBackStillGivesTheUiATimeStep)
{
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ASSERT_TRUE(ImGui_ImplGlfw_InitForOpenGL(window(), false));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 430"));
    const double times[] = {5.0, 5.0, 4.0, 4.0};
    for (int frame = 0; frame < 4; ++frame) {
        glfwSetTime(times[frame]);
        ui_backends_new_frame();
        EXPECT_GT(ImGui::GetIO().DeltaTime, 0.0f) << "frame " << frame;
        ImGui::NewFrame();
        ImGui::Render();
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
}

}  // namespace
