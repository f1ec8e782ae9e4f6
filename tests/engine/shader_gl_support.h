#pragma once
// Shared by the shader GL tests: a temporary assets folder whose files get a
// new modification time at every write (the watcher sees seconds), a small
// colour target with a full-screen triangle, and programs released at the end.

#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/watch.h"

#include "support/gl_fixture.h"
#include "support/temp_dir.h"

#include <glbinding/gl/gl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The stage cache's counters from the moment it is made.
struct CacheCounts {
    uint32_t hits = shaderStageCacheHits;
    uint32_t misses = shaderStageCacheMisses;
    uint32_t newHits() const { return shaderStageCacheHits - hits; }
    uint32_t newMisses() const { return shaderStageCacheMisses - misses; }
};

class ShaderGLTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        resClearAll();
        gl::glCreateVertexArrays(1, &m_vertexArray);
        gl::glCreateTextures(gl::GL_TEXTURE_2D, 1, &m_colour);
        gl::glTextureStorage2D(m_colour, 1, gl::GL_RGBA8, 4, 4);
        gl::glCreateFramebuffers(1, &m_framebuffer);
        gl::glNamedFramebufferTexture(m_framebuffer, gl::GL_COLOR_ATTACHMENT0, m_colour, 0);
    }

    void TearDown() override
    {
        for (ShaderProgram* program : m_programs)
            shaderProgramRelease(program);
        m_programs.clear();
        currentShaderProgram = nullptr;
        resClearAll();
        gl::glBindFramebuffer(gl::GL_FRAMEBUFFER, 0);
        gl::glDeleteFramebuffers(1, &m_framebuffer);
        gl::glDeleteTextures(1, &m_colour);
        gl::glDeleteVertexArrays(1, &m_vertexArray);
        GLTest::TearDown();
    }

    // Writes a file and moves its modification time forward by a second per write.
    void write(const std::string& path, const std::string& text)
    {
        dir.write(path, text);
        m_clock += std::chrono::seconds(1);
        std::filesystem::last_write_time(dir.path() + path, m_clock);
    }

    // The watcher fires on the third look after a change.
    static void settleWatches()
    {
        for (int i = 0; i < 3; ++i)
            resUpdateAll();
    }

    ShaderProgram* keep(ShaderProgram* program)
    {
        m_programs.push_back(program);
        return program;
    }

    static void use(ShaderProgram* program)
    {
        gl::glUseProgram(gl::GLuint(program->glProgram));
        currentShaderProgram = program;
    }

    // Draws a full-screen triangle with the program into the 4 x 4 target; answers one pixel.
    uint32_t draw(ShaderProgram* program)
    {
        gl::glBindFramebuffer(gl::GL_FRAMEBUFFER, m_framebuffer);
        gl::glViewport(0, 0, 4, 4);
        gl::glClearColor(0, 0, 0, 0);
        gl::glClear(gl::GL_COLOR_BUFFER_BIT);
        use(program);
        gl::glBindVertexArray(m_vertexArray);
        gl::glDrawArrays(gl::GL_TRIANGLES, 0, 3);
        gl::glBindVertexArray(0);
        uint32_t pixel = readPixel(1, 1);
        gl::glBindFramebuffer(gl::GL_FRAMEBUFFER, 0);
        return pixel;
    }

    static constexpr const char* kFullScreenVertex =
        "#version 460\n"
        "void main() {\n"
        "    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
        "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
        "}\n";

    TempDir dir;
    ScopedAssetsBase base{dir.path()};

private:
    std::vector<ShaderProgram*> m_programs;
    std::filesystem::file_time_type m_clock = std::filesystem::file_time_type::clock::now();
    gl::GLuint m_vertexArray = 0;
    gl::GLuint m_colour = 0;
    gl::GLuint m_framebuffer = 0;
};
