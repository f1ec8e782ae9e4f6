/*
 * Gives GL tests one shared hidden context and checks every GL call. createWindow registers a
 * glbinding after-callback for every function except glGetError. checkAfterCall then turns a
 * pending error into a test failure, or into an entry of g_expected while an ExpectGLErrors lives,
 * or leaves it pending while a LeaveGLErrorsPending lives. SetUp creates the window on first use
 * and drains stale errors. The readers fetch pixels from the bound framebuffer or straight from
 * textures, and sampleTexture draws through a lazily built Sampler.
 */
#include "support/gl_fixture.h"

#include "support/hidden_gl_context.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <glbinding/AbstractFunction.h>
#include <glbinding/Binding.h>
#include <glbinding/FunctionCall.h>
#include <glbinding/Meta.h>
#include <glbinding/callbacks.h>
#include <glbinding/gl/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

using namespace gl;

namespace {

GLFWwindow* g_window = nullptr;
// Nesting counts of live guards. Leave-pending takes precedence over expect, because
// checkAfterCall tests it first.
int g_expectDepth = 0;
int g_leavePendingDepth = 0;
std::vector<std::string> g_expected;

void checkAfterCall(const glbinding::FunctionCall& call)
{
    // Returning before glGetError leaves the error flag set for the code under test to read.
    if (g_leavePendingDepth > 0)
        return;
    // glGetError is outside the callback mask, so this call does not re-enter checkAfterCall.
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return;
    // For example, "glBindTexture: GL_INVALID_ENUM".
    std::string text = std::string(call.function->name()) + ": " + glbinding::Meta::getString(error);
    if (g_expectDepth > 0)
        g_expected.push_back(text);
    else
        ADD_FAILURE() << "GL error in " << text;
}

GLFWwindow* createWindow()
{
    // Set before glfwInit, so a failing init or window creation is reported on stderr.
    glfwSetErrorCallback([](int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text); });
    GLFWwindow* window = openHiddenGLContext("tests");
    if (!window)
        return nullptr;
    glbinding::setCallbackMaskExcept(glbinding::CallbackMask::After, {"glGetError"});
    glbinding::setAfterCallback(checkAfterCall);
    return window;
}

GLuint compileStage(GLenum stage, const char* source)
{
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // A failed compile records a failure, but the shader is still returned and the caller goes on
    // with it.
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << "sampling shader: " << log;
    }
    return shader;
}

// A full-screen triangle that writes texture(s, uv) into a 1 x 1 RGBA32F target.
struct Sampler {
    GLuint program = 0;
    GLuint vertexArray = 0;
    GLuint framebuffer = 0;
    GLuint target = 0;
    GLint uvLocation = -1;

    Sampler()
    {
        // There is no vertex buffer: gl_VertexID 0, 1 and 2 give p = (0,0), (2,0) and (0,2), which
        // map to the positions (-1,-1), (3,-1) and (-1,3), a triangle that covers the whole
        // viewport.
        const char* vertex = "#version 450 core\n"
                             "void main() {\n"
                             "    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
                             "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                             "}\n";
        // Every fragment uses the same uv, so the single pixel holds exactly texture(s, uv);
        // binding 0 is the unit that sampleTexture binds.
        const char* fragment = "#version 450 core\n"
                               "layout(binding = 0) uniform sampler2D s;\n"
                               "uniform vec2 uv;\n"
                               "out vec4 color;\n"
                               "void main() { color = texture(s, uv); }\n";
        GLuint vs = compileStage(GL_VERTEX_SHADER, vertex);
        GLuint fs = compileStage(GL_FRAGMENT_SHADER, fragment);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        uvLocation = glGetUniformLocation(program, "uv");
        glCreateVertexArrays(1, &vertexArray);
        glCreateTextures(GL_TEXTURE_2D, 1, &target);
        // A single RGBA32F texel keeps the sampled floats unclamped and unrounded.
        glTextureStorage2D(target, 1, GL_RGBA32F, 1, 1);
        glCreateFramebuffers(1, &framebuffer);
        glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, target, 0);
    }
};

}  // namespace

GLFWwindow* GLTest::window()
{
    return g_window;
}

void GLTest::SetUp()
{
    if (!g_window)
        g_window = createWindow();
    // ASSERT ends SetUp with a fatal failure, so the test body does not run without a context.
    ASSERT_NE(g_window, nullptr) << "no OpenGL context (is a display, e.g. Xvfb, available?)";
    glfwMakeContextCurrent(g_window);
    // Each glGetError call clears one flag, so the loop drains all of them and an error left from
    // creation or an earlier test is not blamed on this one.
    while (glGetError() != GL_NO_ERROR) {
    }
}

void GLTest::TearDown()
{
    if (!g_window)
        return;
    glFinish();
}

std::vector<uint32_t> GLTest::readPixels(int x, int y, int width, int height)
{
    // Each uint32_t holds the bytes R, G, B and A in memory order, which equals rgba(r, g, b, a)
    // on a little-endian host.
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

uint32_t GLTest::readPixel(int x, int y)
{
    return readPixels(x, y, 1, 1)[0];
}

int GLTest::textureLevelWidth(GLuint texture, int level)
{
    GLint width = 0;
    glGetTextureLevelParameteriv(texture, level, GL_TEXTURE_WIDTH, &width);
    return width;
}

int GLTest::textureLevelHeight(GLuint texture, int level)
{
    GLint height = 0;
    glGetTextureLevelParameteriv(texture, level, GL_TEXTURE_HEIGHT, &height);
    return height;
}

std::vector<uint8_t> GLTest::readTexture(GLuint texture, int level, int z, int depth, GLenum format, GLenum type,
                                         size_t bytesPerPixel)
{
    int width = textureLevelWidth(texture, level);
    int height = textureLevelHeight(texture, level);
    // This size is the bufSize passed to glGetTextureSubImage, so bytesPerPixel must match format
    // and type.
    std::vector<uint8_t> bytes(size_t(width) * size_t(height) * size_t(depth) * bytesPerPixel);
    // Rows are packed without padding, so each row takes exactly width * bytesPerPixel bytes; for
    // example, width 3 in RGB8 takes 9 bytes, not 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureSubImage(texture, level, 0, 0, z, width, height, depth, format, type, GLsizei(bytes.size()),
                         bytes.data());
    return bytes;
}

std::vector<uint32_t> GLTest::readTextureRGBA8(GLuint texture, int level, int layer)
{
    // Uses z = layer and depth 1, which selects one array layer or cube face.
    std::vector<uint8_t> bytes = readTexture(texture, level, layer, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    std::vector<uint32_t> pixels(bytes.size() / 4);
    std::memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
    return pixels;
}

std::array<float, 4> GLTest::sampleTexture(GLuint texture, float u, float v)
{
    // Built on the first call, in whichever context is current then.
    static Sampler sampler;
    // The texture's own parameters and a plain draw, whatever an earlier test
    // left bound or switched on; put back afterwards.
    GLint samplerObject = 0;
    // GL_SAMPLER_BINDING is per unit, so unit 0 is made active before the query and before
    // glBindSampler(0, ...).
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_SAMPLER_BINDING, &samplerObject);
    const GLenum switches[] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_CULL_FACE,
                               GL_RASTERIZER_DISCARD};
    GLboolean wasOn[std::size(switches)] = {};
    for (size_t i = 0; i < std::size(switches); ++i) {
        wasOn[i] = glIsEnabled(switches[i]);
        glDisable(switches[i]);
    }
    GLboolean colourMask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // With no sampler object bound, the texture's own filter and wrap parameters apply.
    glBindSampler(0, 0);

    glBindFramebuffer(GL_FRAMEBUFFER, sampler.framebuffer);
    // A 1 x 1 viewport matches the target, so exactly one fragment samples at uv.
    glViewport(0, 0, 1, 1);
    glUseProgram(sampler.program);
    glUniform2f(sampler.uvLocation, u, v);
    glBindTextureUnit(0, texture);
    glBindVertexArray(sampler.vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTextureUnit(0, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Puts back the sampler, colour mask and switches that were read above.
    glBindSampler(0, GLuint(samplerObject));
    glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    for (size_t i = 0; i < std::size(switches); ++i) {
        if (wasOn[i])
            glEnable(switches[i]);
    }
    std::array<float, 4> color{};
    // Reads the target texture directly as floats, so the test's own framebuffer binding plays no
    // part.
    glGetTextureImage(sampler.target, 0, GL_RGBA, GL_FLOAT, GLsizei(sizeof color), color.data());
    return color;
}

LeaveGLErrorsPending::LeaveGLErrorsPending()
{
    ++g_leavePendingDepth;
}

LeaveGLErrorsPending::~LeaveGLErrorsPending()
{
    --g_leavePendingDepth;
}

ExpectGLErrors::ExpectGLErrors()
{
    // Only the outermost guard clears the list; nested guards keep adding to it.
    if (g_expectDepth++ == 0)
        g_expected.clear();
}

ExpectGLErrors::~ExpectGLErrors()
{
    // The list outlives the guard until the next outermost guard starts.
    --g_expectDepth;
}

const std::vector<std::string>& ExpectGLErrors::errors() const
{
    // All guards share one list, so any guard returns every error collected since the outermost
    // guard began.
    return g_expected;
}
