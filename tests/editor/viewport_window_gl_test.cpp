/*
 * Checks, in a live GL context, that the viewport window's "Debug" checkbox drives both
 * `rendererViewSettings.debug` and the context's `GL_DEBUG_OUTPUT`. The fixture registers image
 * buffer "a" backed by a 1920 x 1080 texture so the window draws its toolbar. It also saves the
 * view settings and puts them back afterwards. The test finds the label's position in the draw
 * list and clicks it twice. It then checks that a frame without a click leaves the context as it
 * is.
 */
#include "editor/viewport_window.h"

#include "engine/api/texture.h"
#include "graph/graph_fixtures.h"
#include "graph/resource_storage.h"
#include "renderer/view_settings.h"
#include "support/gl_fixture.h"
#include "support/imgui_headless.h"

#include <glbinding/gl/gl.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace {

class ViewportWindowGLTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // Saved here so TearDown can restore the debug flag and anything else the test changes.
        m_savedSettings = rendererViewSettings;
        texture.glName = 77;
        texture.width = 1920;
        texture.height = 1080;
        ResourceManagerStorage::AddImageBuffer("a")->color = &texture;
    }
    void TearDown() override
    {
        // The test toggles the context's debug output; disabling it here keeps that state from
        // carrying past the test.
        gl::glDisable(gl::GL_DEBUG_OUTPUT);
        rendererViewSettings = m_savedSettings;
        GLTest::TearDown();
    }

    void frame()
    {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            DrawViewportWindow(&state);
        });
    }

    // Where the "Debug" label was drawn.
    ImVec2 debugLabel()
    {
        // Walks the text runs of the "Renderer" window's draw list; `rfind(..., 0) == 0` is a
        // prefix test, so the first run starting with "Debug" wins.
        ImGuiWindow* window = ImGui::FindWindowByName("Renderer");
        for (const DrawnText& run : DrawnTexts(*window->DrawList))
            if (run.text.rfind("Debug", 0) == 0)
                return run.position;
        ADD_FAILURE() << "no \"Debug\" label";
        return {};
    }

    ScopedProject project;
    HeadlessImGui ui;
    ViewportState state;
    GFXAPI::Texture texture;

private:
    RendererViewSettings m_savedSettings;
};

}  // namespace

TEST_F(ViewportWindowGLTest, TheDebugCheckboxSwitchesTheContextsDebugOutput)
{
    rendererViewSettings.debug = false;
    gl::glDisable(gl::GL_DEBUG_OUTPUT);
    frame();
    const ImVec2 label = debugLabel();
    // The same drawing as `frame()`, handed to `click` so every frame of the click draws the
    // window.
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        DrawViewportWindow(&state);
    };

    // A click on the label toggles the box, and the box the context's output.
    ui.click(label.x + 10.0f, label.y + 6.0f, draw);
    EXPECT_TRUE(rendererViewSettings.debug);
    EXPECT_EQ(gl::glIsEnabled(gl::GL_DEBUG_OUTPUT), gl::GL_TRUE);

    ui.click(label.x + 10.0f, label.y + 6.0f, draw);
    EXPECT_FALSE(rendererViewSettings.debug);
    EXPECT_EQ(gl::glIsEnabled(gl::GL_DEBUG_OUTPUT), gl::GL_FALSE);

    // Frames without a click leave the context alone.
    gl::glEnable(gl::GL_DEBUG_OUTPUT);
    frame();
    EXPECT_EQ(gl::glIsEnabled(gl::GL_DEBUG_OUTPUT), gl::GL_TRUE);
}
