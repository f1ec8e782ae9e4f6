/*
 * Tests the texture clear functions on small textures made by txtCreate, reading the texels back
 * through the fixture's readTexture helpers. The tests cover colour clears into byte and float
 * formats, integer clears at a given level, the warning and untouched texels for formats a clear
 * does not handle, depth and depth-stencil clears, and the fallback white texture made once on
 * demand.
 */
#include "engine/api/texture_clear.h"

#include "engine/api/half_float.h"

#include "gfx_fixture.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

// Reinterprets read-back bytes as native floats, four bytes each. A trailing one to three bytes
// are dropped: 18 bytes give 4 floats.
std::vector<float> floats(const std::vector<uint8_t>& bytes)
{
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

}  // namespace

TEST_F(GfxTest, ColourClearsFillLevelZeroOfFloatAndByteTextures)
{
    const ClearColor colour = clearColorMake(1.0f, 0.5f, 0.25f, 1.0f);
    EXPECT_EQ(colour.green, 0.5f);

    Texture* bytes = keep(txtCreate("rgba8", TEXTURE_2D, 2, 2, RGBA8));
    txtClearColor(bytes, colour);
    // Byte channels are rounded from the float colour: 0.5 x 255 = 127.5 reads as 128, and 0.25 x
    // 255 = 63.75 reads as 64.
    for (uint32_t texel : readTextureRGBA8(bytes->glName))
        EXPECT_EQ(texel, rgba(255, 128, 64, 255));

    struct Case {
        ImageType type;
        GLenum format;
        size_t channels;
    };
    // Both four-channel and red-only float types are tried, in 16-bit and 32-bit widths.
    for (const Case& c : {Case{RGBA32F, GL_RGBA, 4}, Case{RGBA16F, GL_RGBA, 4}, Case{R16F, GL_RED, 1},
                          Case{R32F, GL_RED, 1}}) {
        SCOPED_TRACE(c.type);
        Texture* texture = keep(txtCreate("float", TEXTURE_2D, 2, 2, c.type));
        txtClearColorMipF(texture, colour);
        // Each texel takes 4 bytes per float channel.
        std::vector<float> values = floats(readTexture(texture->glName, 0, 0, 1, c.format, GL_FLOAT, 4 * c.channels));
        const float expected[4] = {1.0f, 0.5f, 0.25f, 1.0f};
        // expected[i % channels] means a red-only texture compares every value with the red 1.0.
        // ASSERT stops at the first mismatch so one bad clear does not flood the log.
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], expected[i % c.channels]) << i;
    }
}

TEST_F(GfxTest, IntegerClearsFillTheGivenLevel)
{
    Texture* texture = keep(txtCreate("ids", TEXTURE_2D, 4, 4, R32UI));
    const uint32_t value[4] = {42, 0, 0, 0};
    // For R32UI only the first of the four components, 42, is stored.
    txtClearColorMipI(texture, 0, value);
    std::vector<uint8_t> bytes = readTexture(texture->glName, 0, 0, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t texel = 0;
        std::memcpy(&texel, &bytes[i], 4);
        ASSERT_EQ(texel, 42u);
    }
    // A float clear leaves an integer texture alone, and the other way round.
    const uint32_t other[4] = {7, 7, 7, 7};
    // A float clear on an integer texture and an integer clear on a float texture must both leave
    // the texels as they were: the 42s and the fresh zeros.
    txtClearColorMipF(texture, clearColorMake(1, 1, 1, 1));
    Texture* floating = keep(txtCreate("f", TEXTURE_2D, 2, 2, R32F));
    txtClearColorMipI(floating, 0, other);
    EXPECT_EQ(readTexture(texture->glName, 0, 0, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, 4), bytes);
    EXPECT_EQ(floats(readTexture(floating->glName, 0, 0, 1, GL_RED, GL_FLOAT, 4)), std::vector<float>(4, 0.0f));
}

TEST_F(GfxTest, UnhandledClearFormatsWarnAndLeaveTheTextureUnchanged)
{
    struct Case {
        ImageType type;
        const char* warning;
    };
    const uint32_t value[4] = {9, 9, 9, 9};
    // Each case reaches a different unhandled path: the integer clear for RGBA8UI, the depth clear
    // on a colour format for RGBA8, and the float clear for RG8. The log text is matched exactly,
    // once.
    for (const Case& c : {Case{RGBA8UI, "\"Format not handled: 0x11 (rgba8ui)\""},
                          Case{RG8, "\"Format not handled: 0xd (rg8)\""},
                          Case{RGBA8, "\"Format not handled: 0x1 (rgba8)\""}}) {
        SCOPED_TRACE(c.type);
        Texture* texture = keep(txtCreate("unhandled", TEXTURE_2D, 2, 2, c.type));
        LogCapture log;
        if (imgIsImageTypeInteger(c.type))
            txtClearColorMipI(texture, 0, value);
        else if (c.type == RGBA8)
            txtClearDepthStencil(texture, 0.5f);
        else
            txtClearColorMipF(texture, clearColorMake(1, 1, 1, 1));
        EXPECT_EQ(log.count(c.warning), 1) << log.dump();
        // RGBA8UI is read back as integers. The other two are read as plain bytes sized by their
        // image type.
        size_t bytes = imgBytesForImageType(c.type);
        std::vector<uint8_t> texels = c.type == RGBA8UI
                                          ? readTexture(texture->glName, 0, 0, 1, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4)
                                          : readTexture(texture->glName, 0, 0, 1,
                                                        c.type == RG8 ? GL_RG : GL_RGBA, GL_UNSIGNED_BYTE, bytes);
        // A refused clear must leave the texture all zero.
        EXPECT_EQ(texels, std::vector<uint8_t>(texels.size(), 0));
    }
}

TEST_F(GfxTest, DepthClearsSetDepthAndZeroStencil)
{
    // The 24-bit depth type is fixed point, so both types are compared within 1e-6 rather than
    // exactly.
    for (ImageType type : {DEPTH_COMPONENT24, DEPTH_COMPONENT32F}) {
        Texture* depth = keep(txtCreate("depth", TEXTURE_2D, 2, 2, type));
        txtClearDepthStencil(depth, 0.25f);
        std::vector<float> values = floats(readTexture(depth->glName, 0, 0, 1, GL_DEPTH_COMPONENT, GL_FLOAT, 4));
        for (float value : values)
            EXPECT_NEAR(value, 0.25f, 1e-6f) << type;
    }
    Texture* both = keep(txtCreate("depth stencil", TEXTURE_2D, 2, 2, DEPTH32F_STENCIL8));
    txtClearDepthStencil(both, 0.75f);
    // Each packed depth-stencil texel is 8 bytes: a float depth, then a word whose low byte is the
    // stencil.
    std::vector<uint8_t> bytes =
        readTexture(both->glName, 0, 0, 1, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8);
    for (size_t i = 0; i < bytes.size(); i += 8) {
        float depth = 0.0f;
        // The stencil starts as all ones, so only a real zero read back passes the masked check.
        uint32_t stencil = 0xFFFFFFFFu;
        std::memcpy(&depth, &bytes[i], 4);
        std::memcpy(&stencil, &bytes[i + 4], 4);
        EXPECT_EQ(depth, 0.75f);
        EXPECT_EQ(stencil & 0xFFu, 0u);
    }
}

TEST_F(GfxTest, FallbackWhiteIsMadeOnceAndIsWhite)
{
    // A second call returns the same pointer, and the texture is a named 2x2 RGBA8 with every
    // texel opaque white.
    Texture* white = txtGetFallbackWhite();
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(txtGetFallbackWhite(), white);
    EXPECT_EQ(white->name, "txtFallbackWhite");
    EXPECT_EQ(white->width, 2u);
    EXPECT_EQ(white->height, 2u);
    EXPECT_EQ(white->imageType, RGBA8);
    EXPECT_EQ(readTextureRGBA8(white->glName), std::vector<uint32_t>(4, rgba(255, 255, 255, 255)));
}
