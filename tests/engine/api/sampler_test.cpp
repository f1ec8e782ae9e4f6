/*
 * Checks samplerGet. Kinds 1 to 11 each give a nonzero sampler name, the same one on every call,
 * with the filters, wraps, anisotropy, border colour and compare state from the case table. Kinds
 * outside that range give 0.
 */
#include "engine/api/sampler.h"

#include "gfx_fixture.h"

#include <glbinding/gl/gl.h>

#include <array>

using namespace gl;
using namespace GFXAPI;

namespace {

// Sampler parameters that are enums come back as GLint, and this casts them to GLenum.
GLenum samplerEnum(GLuint sampler, GLenum name)
{
    GLint value = 0;
    glGetSamplerParameteriv(sampler, name, &value);
    return GLenum(value);
}

}  // namespace

TEST_F(GfxTest, SamplerKindsHaveTheirFiltersWrapsAndExtras)
{
    struct Case {
        int32_t kind;
        // One wrapS column covers both S and T, because every kind sets the two alike. Only R is
        // listed on its own.
        GLenum minFilter, magFilter, wrapS, wrapR;
        float anisotropy;
        std::array<float, 4> border;
        GLenum compareMode;
    };
    const std::array<float, 4> clear{0, 0, 0, 0};
    const Case cases[] = {
        {1, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT, 1.0f, clear, GL_NONE},
        {2, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_REPEAT, 1.0f, clear, GL_NONE},
        {3, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1.0f, clear, GL_NONE},
        {4, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1.0f, clear, GL_NONE},
        {5, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 4.0f, clear, GL_NONE},
        {6, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT, 4.0f, clear, GL_NONE},
        {7, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER, 4.0f, clear, GL_NONE},
        {8, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER, 1.0f, clear, GL_NONE},
        {9, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER, 1.0f, clear, GL_NONE},
        {10, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER, 1.0f, {0, 0, 0, 1}, GL_NONE},
        // R keeps the GL default.
        {11, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_REPEAT, 1.0f, clear, GL_COMPARE_REF_TO_TEXTURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        GLuint sampler = samplerGet(c.kind);
        ASSERT_NE(sampler, 0u);
        // A second call returns the same name, so each kind's sampler is made once and reused.
        EXPECT_EQ(samplerGet(c.kind), sampler);
        EXPECT_EQ(samplerEnum(sampler, GL_TEXTURE_MIN_FILTER), c.minFilter);
        EXPECT_EQ(samplerEnum(sampler, GL_TEXTURE_MAG_FILTER), c.magFilter);
        EXPECT_EQ(samplerEnum(sampler, GL_TEXTURE_WRAP_S), c.wrapS);
        EXPECT_EQ(samplerEnum(sampler, GL_TEXTURE_WRAP_T), c.wrapS);
        EXPECT_EQ(samplerEnum(sampler, GL_TEXTURE_WRAP_R), c.wrapR);
        GLfloat anisotropy = 0.0f;
        // Anisotropy is 4 only for the trilinear kinds 5 to 7. Kind 8, though mipmapped, samples
        // nearest and keeps 1.
        glGetSamplerParameterfv(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        EXPECT_EQ(anisotropy, c.anisotropy);
        std::array<float, 4> border{};
        glGetSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border.data());
        // The border is compared exactly. Only kind 10 has opaque black (0, 0, 0, 1); all the
        // others are all zero.
        EXPECT_EQ(border, c.border);
        EXPECT_EQ(samplerEnum(sampler, GL_TEXTURE_COMPARE_MODE), c.compareMode);
        // The compare function is checked only for kind 11, the one kind with comparison on, where
        // it is GL_GEQUAL.
        if (c.compareMode == GL_COMPARE_REF_TO_TEXTURE) {
            EXPECT_EQ(samplerEnum(sampler, GL_TEXTURE_COMPARE_FUNC), GL_GEQUAL);
        }
    }
    // Zero, one past the end, a negative kind and a large kind all give 0.
    for (int32_t kind : {0, 12, -1, 1000})
        EXPECT_EQ(samplerGet(kind), 0u) << kind;
}
