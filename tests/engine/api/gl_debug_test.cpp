/*
 * Checks the GL error reporters and labelling: CHECK_GL_ERROR and glReportErrors answer whether an
 * error was pending, log one formatted line only in that case and consume the error, and
 * glLabelObject cuts a label to the driver's limit.
 */
#include "engine/api/gl_debug.h"

#include "support/gl_fixture.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <string>

using namespace gl;

TEST_F(GLTest, CheckGlErrorReportsPendingErrorsAsInformation)
{
    LeaveGLErrorsPending pending;
    LogCapture log;
    EXPECT_FALSE(CHECK_GL_ERROR("Framebuffer %d <%s> bound", 7, "quiet"));
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    // glEnable with a value it does not accept raises a GL error for the next check to find.
    glEnable(GLenum(0x1234));
    EXPECT_TRUE(CHECK_GL_ERROR("Framebuffer %d <%s> bound", 7, "target"));
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    const std::string& line = log.lines()[0];
    // rfind at position 0 tests only that the line starts with the prefix.
    EXPECT_EQ(line.rfind("[__checkGlError : ", 0), 0u) << line;
    EXPECT_NE(line.find("]\"GLError:Framebuffer 7 <target> bound() : (0x500)\""), std::string::npos) << line;
    // The previous check read the error, so nothing is left pending.
    EXPECT_FALSE(CHECK_GL_ERROR("drained"));
}

TEST_F(GLTest, InlineReportCarriesTheCallersPosition)
{
    LeaveGLErrorsPending pending;
    LogCapture log;
    glEnable(GLenum(0x1234));
    EXPECT_TRUE(GFXAPI::glReportErrors("engine/api/texture.cpp", 42, "texture creation"));
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_TRUE(log.contains("[__checkGlError : ")) << log.dump();
    EXPECT_TRUE(log.contains("\"engine/api/texture.cpp:42: texture creation() glError (0x500)\\n\"")) << log.dump();
    EXPECT_FALSE(GFXAPI::glReportErrors("x", 1, "again"));
}

TEST_F(GLTest, LongLabelsAreCutToTheDriverLimit)
{
    GLint maxLength = 0;
    glGetIntegerv(GL_MAX_LABEL_LENGTH, &maxLength);
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    std::string label(size_t(maxLength) + 50, 'x');
    GFXAPI::glLabelObject(GL_TEXTURE, texture, label);
    std::string read(size_t(maxLength) + 64, '\0');
    GLsizei length = 0;
    glGetObjectLabel(GL_TEXTURE, texture, GLsizei(read.size()), &length, read.data());
    // The stored label is cut to maxLength - 1 characters; the read buffer is larger than that,
    // and the returned length leaves out the terminator.
    EXPECT_EQ(length, maxLength - 1);
    glDeleteTextures(1, &texture);
}
