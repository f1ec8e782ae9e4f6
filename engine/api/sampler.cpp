/*
 * Hands out GL sampler objects by kind from a constant table of filter, wrap, anisotropy,
 * border-colour and depth-compare settings. samplerGet is the only way in: it rejects kinds
 * outside 1..11, builds the object with createSampler the first time a kind is asked for, and
 * keeps it in a per-kind array for later calls.
 */
#include "engine/api/sampler.h"

#include <glbinding/gl/gl.h>

using namespace gl;

namespace GFXAPI {

namespace {

struct SamplerKind {
    GLenum minFilter;
    GLenum magFilter;
    GLenum wrap;
    // When false, GL_TEXTURE_WRAP_R keeps the sampler's GL default.
    bool wrapR;  // kind 11 leaves R alone
    float anisotropy;  // 0: not set
    const float* border;  // null: not set
    bool compare;
};

const float kBorderClear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
const float kBorderOpaque[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Indexed by kind. Row 0 is value-initialised and never read, because samplerGet returns 0 before
// indexing it.
const SamplerKind kKinds[kSamplerKindCount] = {
    {},  // 0: no sampler object
    {GL_LINEAR, GL_LINEAR, GL_REPEAT, true, 0.0f, nullptr, false},
    {GL_NEAREST, GL_NEAREST, GL_REPEAT, true, 0.0f, nullptr, false},
    {GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, true, 0.0f, nullptr, false},
    {GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, true, 0.0f, nullptr, false},
    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, true, 4.0f, nullptr, false},
    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, true, 4.0f, nullptr, false},
    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, true, 4.0f, nullptr, false},
    {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_BORDER, true, 0.0f, nullptr, false},
    {GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, true, 0.0f, kBorderClear, false},
    {GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, true, 0.0f, kBorderOpaque, false},
    {GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, false, 0.0f, nullptr, true},
};

// 0 means the kind has no object yet. A name, once stored, is reused for the rest of the process
// and is never deleted here.
GLuint g_samplers[kSamplerKindCount] = {};

GLuint createSampler(const SamplerKind& kind)
{
    GLuint sampler = 0;
    glCreateSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(kind.minFilter));
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GLint(kind.magFilter));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(kind.wrap));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(kind.wrap));
    if (kind.wrapR)
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(kind.wrap));
    // Rows with 0 skip the call and keep GL's default anisotropy. The trilinear rows ask for 4.
    if (kind.anisotropy > 0.0f)
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, kind.anisotropy);
    if (kind.border)
        glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, kind.border);
    if (kind.compare) {
        glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, GLint(GL_COMPARE_REF_TO_TEXTURE));
        // With GEQUAL a shadow lookup returns 1 where the reference depth is greater than or equal
        // to the stored texel, and 0 otherwise.
        glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_FUNC, GLint(GL_GEQUAL));
    }
    return sampler;
}

}  // namespace

GLuint samplerGet(int32_t kind)
{
    // Both bounds are checked before indexing, so negative kinds and kinds of 12 or more never
    // touch the arrays.
    if (kind <= 0 || kind >= kSamplerKindCount)
        return 0;
    if (!g_samplers[kind])
        g_samplers[kind] = createSampler(kKinds[kind]);
    return g_samplers[kind];
}

}  // namespace GFXAPI
