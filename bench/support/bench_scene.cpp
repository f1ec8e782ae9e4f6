/*
 * Holds the renderer-side fixtures the graphics benchmarks share. It builds a fixed camera whose
 * view matrix is the rigid inverse of its world transform, and a depth value that matches a
 * distance under that camera's planes. It also fills a G-buffer with one surface, and wraps the
 * renderer's own framebuffers and G-buffer textures as lean targets so lean passes can write or
 * read what a frame uses. Nothing here draws: each function either clears textures or gathers GL
 * names.
 */
#include "bench/support/bench_scene.h"

#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "renderer/deferred.h"

#include <glbinding/gl/gl.h>

using namespace gl;

Camera benchCamera()
{
    Camera camera;
    camera.fov = 60.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.aspect = 16.0f / 9.0f;
    entSetupTransformation(camera);
    // The view comes from the world matrix, so entSetupTransformation has to fill that matrix
    // first.
    Matrix::RigidInverse(camera.world, camera.view);
    return camera;
}

float benchDepthAt(const Camera& camera, float distance)
{
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    // Runs from -1 at the near plane to 1 at the far plane. For this camera (n 0.5, f 100) at
    // distance 10: (100.5 - 100 / 10) / 99.5 = 90.5 / 99.5 ≈ 0.91.
    return (f + n - 2.0f * n * f / distance) / (f - n);
}

void benchFillGBuffer(GBufferSet& set, const BenchSurface& surface)
{
    // Parity picks the current half of the double-buffered depth and colour pairs. Normal and
    // material have a single texture each.
    const uint32_t p = set.parity;
    struct {
        float depth;
        uint32_t stencil;
    } depth{surface.depth, 0u};
    // The packed depth-stencil clear takes a float depth followed by a word whose low 8 bits are
    // the stencil, so stencil is cleared to 0.
    glClearTexImage(set.depth[p]->glName, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, &depth);
    glClearTexImage(set.color[p]->glName, 0, GL_RGBA, GL_FLOAT, surface.albedo);
    glClearTexImage(set.normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &surface.normal);
    glClearTexImage(set.materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, surface.material);
}

LeanTarget benchLeanTargetOver(const GFXAPI::Framebuffer* framebuffer)
{
    std::vector<GLuint> colours;
    std::vector<GLenum> formats;
    int width = 0;
    int height = 0;
    // Colour textures are taken in slot order, with empty slots skipped. The size is that of the
    // last one found, and the depth texture's size wins when there is one. A framebuffer with
    // nothing attached gives a 0 x 0 target.
    for (int slot = GFXAPI::kColorSlot0; slot < GFXAPI::kFramebufferSlots; ++slot) {
        const GFXAPI::Texture* texture = GFXAPI::fbAttachedTexture(framebuffer, slot);
        if (!texture)
            continue;
        GLint format = 0;
        glGetTextureLevelParameteriv(texture->glName, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        colours.push_back(texture->glName);
        formats.push_back(GLenum(format));
        width = int(texture->width);
        height = int(texture->height);
    }
    const GFXAPI::Texture* depth = GFXAPI::fbDepthTexture(framebuffer);
    if (depth) {
        width = int(depth->width);
        height = int(depth->height);
    }
    return leanTargetOver(width, height, colours, formats, depth ? depth->glName : 0);
}

LeanGBuffer benchLeanGBufferOf(const GBufferSet& set)
{
    const uint32_t p = set.parity;
    return {set.depth[p]->glName, set.normalAttribute->glName, set.color[p]->glName,
            deferredTargets().emissive->glName, set.materialTags->glName};
}
