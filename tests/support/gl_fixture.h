#pragma once
// Real OpenGL for tests: one hidden GLFW window with a core context per test
// process (Mesa's llvmpipe under Xvfb in CI). Every GL call is checked; a call
// that raises a GL error fails the running test with the call's name.
//
//   TEST_F(GLTest, ClearsTarget) {
//       ... create, draw or dispatch ...
//       EXPECT_EQ(readPixel(0, 0), rgba(255, 0, 0, 255));
//   }

#include <gtest/gtest.h>

#include <glbinding/gl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static GLFWwindow* window();

    // RGBA8 pixels of the bound read framebuffer's colour attachment 0.
    static std::vector<uint32_t> readPixels(int x, int y, int width, int height);
    static uint32_t readPixel(int x, int y);
    static constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
    }

    // Texel bytes of one level (a layer or cube face with the z range), read
    // straight from the texture: no framebuffer needed.
    static std::vector<uint8_t> readTexture(gl::GLuint texture, int level, int z, int depth, gl::GLenum format,
                                            gl::GLenum type, size_t bytesPerPixel);
    // RGBA8 words of one level and layer (cube face), comparable with rgba().
    static std::vector<uint32_t> readTextureRGBA8(gl::GLuint texture, int level = 0, int layer = 0);
    static int textureLevelWidth(gl::GLuint texture, int level = 0);
    static int textureLevelHeight(gl::GLuint texture, int level = 0);
    // What a shader's texture(s, uv) answers for a 2D texture (filters,
    // swizzle and sRGB decoding included). Leaves framebuffer 0 bound.
    static std::array<float, 4> sampleTexture(gl::GLuint texture, float u, float v);
};

// While alive, GL errors are collected instead of failing the test (for tests
// that provoke an error on purpose).
class ExpectGLErrors {
public:
    ExpectGLErrors();
    ~ExpectGLErrors();
    ExpectGLErrors(const ExpectGLErrors&) = delete;
    ExpectGLErrors& operator=(const ExpectGLErrors&) = delete;

    // "glFoo: GL_INVALID_ENUM" per error seen so far.
    const std::vector<std::string>& errors() const;
};

// While alive, GL errors stay pending for the code under test to read
// (for tests of the code's own error reports).
class LeaveGLErrorsPending {
public:
    LeaveGLErrorsPending();
    ~LeaveGLErrorsPending();
    LeaveGLErrorsPending(const LeaveGLErrorsPending&) = delete;
    LeaveGLErrorsPending& operator=(const LeaveGLErrorsPending&) = delete;
};
