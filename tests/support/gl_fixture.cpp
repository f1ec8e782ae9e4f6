#include "support/gl_fixture.h"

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

using namespace gl;

// Mesa's driver keeps allocations for the life of the process; keep leak
// checking on for our code and off for the driver libraries only.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libglfw.so\n"
           "leak:libX11.so\n"
           "leak:libdrm\n"
           "leak:libgallium\n";
}

namespace {

GLFWwindow* g_window = nullptr;
int g_expectDepth = 0;
std::vector<std::string> g_expected;

void checkAfterCall(const glbinding::FunctionCall& call)
{
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return;
    std::string text = std::string(call.function->name()) + ": " + glbinding::Meta::getString(error);
    if (g_expectDepth > 0)
        g_expected.push_back(text);
    else
        ADD_FAILURE() << "GL error in " << text;
}

GLFWwindow* createWindow()
{
    setenv("MESA_GL_VERSION_OVERRIDE", "4.6", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "460", 0);
    glfwSetErrorCallback([](int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text); });
    if (!glfwInit())
        return nullptr;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "tests", nullptr, nullptr);
    if (!window)
        return nullptr;
    glfwMakeContextCurrent(window);
    glbinding::Binding::initialize(false);
    glbinding::setCallbackMaskExcept(glbinding::CallbackMask::After, {"glGetError"});
    glbinding::setAfterCallback(checkAfterCall);
    return window;
}

}  // namespace

GLFWwindow* GLTest::window()
{
    return g_window;
}

void GLTest::SetUp()
{
    if (!g_window)
        g_window = createWindow();
    ASSERT_NE(g_window, nullptr) << "no OpenGL context (is a display, e.g. Xvfb, available?)";
    glfwMakeContextCurrent(g_window);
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
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

uint32_t GLTest::readPixel(int x, int y)
{
    return readPixels(x, y, 1, 1)[0];
}

ExpectGLErrors::ExpectGLErrors()
{
    if (g_expectDepth++ == 0)
        g_expected.clear();
}

ExpectGLErrors::~ExpectGLErrors()
{
    --g_expectDepth;
}

const std::vector<std::string>& ExpectGLErrors::errors() const
{
    return g_expected;
}
