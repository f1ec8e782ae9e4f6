#pragma once
// Editor windows drawn for real through Dear ImGui's OpenGL 3 back end into
// an offscreen target of the display's size: the picture is read back and
// written as a PNG artefact a person can look at.

#include "engine/api/png_fixture.h"
#include "support/gl_fixture.h"
#include "support/imgui_headless.h"

#include <glbinding/gl/gl.h>
#include <imgui_impl_opengl3.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class ImGuiPictureTest : public GLTest {
protected:
    ImGuiPictureTest(int width, int height) : width(width), height(height), ui(float(width), float(height)) {}

    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 410 core"));
    }
    void TearDown() override
    {
        ImGui_ImplOpenGL3_Shutdown();
        GLTest::TearDown();
    }

    // The last frame's draw data over black: RGBA bytes, top row first.
    std::vector<uint8_t> picture() const
    {
        using namespace gl;
        GLuint target = 0;
        GLuint framebuffer = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &target);
        glTextureStorage2D(target, 1, GL_RGBA8, width, height);
        glCreateFramebuffers(1, &framebuffer);
        glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, target, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        const std::vector<uint32_t> words = readPixels(0, 0, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &target);

        std::vector<uint8_t> bytes(size_t(width * height * 4));
        // GL rows run bottom to top; picture files top to bottom.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t word = words[size_t((height - 1 - y) * width + x)];
                for (int c = 0; c < 4; ++c)
                    bytes[size_t((y * width + x) * 4 + c)] = uint8_t(word >> (8 * c));
            }
        }
        return bytes;
    }

    // Written under the artefact folder; answers the path.
    std::string writeArtefact(const std::string& name, const std::vector<uint8_t>& rgba) const
    {
        const std::string path = std::string(DEMOTOOL_ARTEFACT_DIR "/") + name;
        PngFixture file;
        file.width = uint32_t(width);
        file.height = uint32_t(height);
        file.colorType = PNG_COLOR_TYPE_RGBA;
        file.samples.assign(rgba.begin(), rgba.end());
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << encodePng(file);
        return path;
    }

    const int width;
    const int height;
    HeadlessImGui ui;
};
