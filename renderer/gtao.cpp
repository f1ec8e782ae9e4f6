/*
 * Computes ground-truth ambient occlusion with two compute dispatches. RenderGTAO first reduces
 * the set's depth into the shared mip pyramid, writing levels 0 to 4 in one dispatch. It then runs
 * the occlusion program, which samples every pyramid level and the normal attachment of the deep
 * framebuffer and writes level 0 of the target. The pyramid is module state created by the first
 * call that has a deep framebuffer and a target. The programs come from gtaoLoadPrograms, and
 * deferredDispatch skips either one if it is missing.
 */
#include "renderer/gtao.h"

#include "engine/api/binding.h"
#include "engine/api/framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/deferred_params.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <string>

using namespace gl;

GTAOPrograms gtaoPrograms;

namespace {

// Nearest texel of the nearest level, border outside: a sample off the
// screen reads depth 0, which the shader takes as "no sample".
constexpr int32_t kSamplerNearestMipBorder = 8;
// The normals live in the second colour attachment of the deep framebuffer.
constexpr int kNormalSlot = GFXAPI::kColorSlot0 + 1;

GFXAPI::Texture* g_pyramid = nullptr;

}  // namespace

GTAOGroups gtaoPyramidGroups(uint32_t width, uint32_t height)
{
    // Rounds up: 1920 x 1080 gives 120 x 68 groups.
    return {(width + 15) / 16, (height + 15) / 16};
}

GTAOGroups gtaoMainGroups(uint32_t width, uint32_t height)
{
    // Rounds up: 1920 x 1080 gives 240 x 135 groups.
    return {(width + 7) / 8, (height + 7) / 8};
}

uint32_t gtaoPyramidLevelCount(uint32_t width, uint32_t height)
{
    uint32_t size = std::max(width, height);
    uint32_t levels = 0;
    // Counts the bits of the larger side: 1920 gives 11 levels, and 0 gives 0.
    while (size > 0) {
        ++levels;
        size >>= 1;
    }
    return levels;
}

void gtaoLoadPrograms()
{
    gtaoPrograms.pyramid = shaderBuildProgramComputeFromFile("shaders/deferred/gtao_depth_mip_chain.comp", {});
    gtaoPrograms.occlusion = shaderBuildProgramComputeFromFile("shaders/deferred/gtao.comp", {});
}

GFXAPI::Texture* gtaoDepthPyramid()
{
    return g_pyramid;
}

void RenderGTAO(GFXAPI::Framebuffer* deep, GFXAPI::Texture* target, float radius)
{
    GBufferSet* set = currentGBufferSet;
    if (!deep || !target || !set)
        return;
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, "RenderGTAO");
    const uint32_t width = GFXAPI::fbGetWidth(deep);
    const uint32_t height = GFXAPI::fbGetHeight(deep);
    // The size is taken from the first deep framebuffer and is not revisited on later calls.
    if (!g_pyramid)
        g_pyramid = GFXAPI::txtCreateWithMips("GTAO Depth Mip Pyramid", width, height);
    if (g_pyramid) {
        // Group counts follow the G-buffer's own size, the render size.
        const GFXAPI::Texture* colour = GFXAPI::fbColorTexture(deep);
        // Without a colour texture, the groups follow the framebuffer's own size.
        const uint32_t w0 = colour ? colour->width : width;
        const uint32_t h0 = colour ? colour->height : height;
        using GFXAPI::TextureBinding;

        GFXAPI::TextureBindings textures;
        textures["sTextureDepth"] = TextureBinding::initSampled(set->depth[set->parity], GFXAPI::kSamplerNearestClamp);
        // Binds level images imOutputDepthMip0 to imOutputDepthMip4, one per level the shader
        // writes.
        for (uint32_t level = 0; level < kGTAOWrittenLevels; ++level)
            textures["imOutputDepthMip" + std::to_string(level)] = TextureBinding::initLevel(g_pyramid, int32_t(level));
        const GTAOGenerateDepthMipsParams mips;
        BufferBindings buffers = bufferBindingsStandard();
        bufferBindingsAddInline(buffers, "GTAOGenerateDepthMipsParamsBuffer", &mips, sizeof mips);
        const GTAOGroups pyramidGroups = gtaoPyramidGroups(w0, h0);
        {
            ProfileScope scope("Render GTAO: Depth Pyramid", false);
            // The framebuffer size goes into the parameter block, while the group counts follow
            // the colour texture's size.
            deferredDispatch(gtaoPrograms.pyramid, width, height, pyramidGroups.x, pyramidGroups.y, textures, buffers);
        }

        GFXAPI::TextureBindings mainTextures;
        // All levels are bound through the border sampler, so reads off the screen return depth 0.
        mainTextures["sTextureDepthPyramid"] = TextureBinding::initSampledAllLevels(g_pyramid, kSamplerNearestMipBorder);
        mainTextures["imTarget"] = TextureBinding::initLevel(target, 0);
        mainTextures["sNormalMaterial"] =
            TextureBinding::initSampled(GFXAPI::fbAttachedTexture(deep, kNormalSlot), GFXAPI::kSamplerNearestClamp);
        GTAOParams params;
        params.radius = radius;
        BufferBindings mainBuffers = bufferBindingsStandard();
        bufferBindingsAddInline(mainBuffers, "GTAOParamsBuffer", &params, sizeof params);
        const GTAOGroups mainGroups = gtaoMainGroups(w0, h0);
        {
            ProfileScope scope("Render GTAO: Main", false);
            deferredDispatch(gtaoPrograms.occlusion, width, height, mainGroups.x, mainGroups.y, mainTextures,
                             mainBuffers);
        }
    }
    glPopDebugGroup();
}
