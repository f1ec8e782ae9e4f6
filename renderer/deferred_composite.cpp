/*
 * Builds and runs the final compute passes of a deferred frame for the current G-buffer set.
 * DeferredComposite uses the set's parity p for this frame's textures and 1 - p for the previous
 * frame's colour, depth and final composite. It packs CompositeInputs into CompositeParams, binds
 * the G-buffer, effect and previous-frame textures by shader name, and dispatches the composite
 * program in 8 x 8 groups. When the blend factor is below 1, the composite writes to a temporary
 * RGBA16F target instead, and a second resolve dispatch writes the set's output from it. Both
 * dispatches run under one pushed render state.
 */
#include "renderer/deferred_composite.h"

#include "engine/api/binding.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/profiler.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/deferred_params.h"
#include "renderer/deferred_programs.h"
#include "renderer/depth_passes.h"
#include "renderer/view_settings.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstring>

using namespace gl;

// Indexed by CompositeParams::debugView. The initializer needs exactly kCompositeDebugViewCount
// entries: extra ones fail to compile, and missing ones are left null.
const char* const kCompositeDebugViewNames[kCompositeDebugViewCount] = {
    "Composite", "Albedo",   "Normals", "Roughness", "Lighting", "VXLighting", "Lighting + VXLighting",
    "VXOcclusion", "Material", "RTMask", "Raytrace", "Raytrace Transparency", "Volumetric Fog", "Particles",
    "Component Tags",
};

// Read on every DeferredComposite call. When it is false, depth is not linearised and the SSR
// target is cleared instead.
bool deferredScreenSpaceReflections = false;

namespace {

using GFXAPI::fbColorTexture;
using GFXAPI::fbDepthTexture;
using GFXAPI::kSamplerLinearClamp;
using GFXAPI::kSamplerNearestClamp;

float raytraceScaleOf(const GBufferSet& set)
{
    const uint32_t deepWidth = GFXAPI::fbGetWidth(set.deferredDeep);
    // Ray-trace width over deep width; for example 960 / 1920 = 0.5. A zero deep width gives 1
    // rather than dividing by zero.
    return deepWidth ? float(GFXAPI::fbGetWidth(set.raytrace[set.parity])) / float(deepWidth) : 1.0f;
}

}  // namespace

CompositeParams compositeParamsMake(const CompositeInputs& inputs, int32_t debugView, float raytraceScale)
{
    CompositeParams p;
    // Zeroes every byte first, so the reserved words and padding are defined when the struct is
    // uploaded as raw bytes.
    std::memset(&p, 0, sizeof p);
    std::memcpy(p.ambient, inputs.ambient, sizeof p.ambient);
    std::memcpy(p.fill, inputs.fill, sizeof p.fill);
    std::memcpy(p.fogColor, inputs.fogColor, sizeof p.fogColor);
    p.fogRange = inputs.fogRange;
    p.fogHeight = inputs.fogHeight;
    p.fogHeightDensity = inputs.fogHeightDensity;
    p.one = 1.0f;
    p.ssrStrength = inputs.ssrStrength;
    p.ssaoIntensity = inputs.ssaoIntensity;
    p.voxelOcclusionStrength = inputs.voxelOcclusionStrength;
    p.voxelIlluminationStrength = inputs.voxelIlluminationStrength;
    p.fogStrength = inputs.fogStrength;
    p.fogIntensity = inputs.fogIntensity;
    p.newFrameBlendFactor = inputs.newFrameBlendFactor;
    p.neighborhoodClampGamma = inputs.neighborhoodClampGamma;
    p.debugView = debugView;
    p.raytraceScale = raytraceScale;
    // Out-of-range modes are pinned; for example 5 becomes 2 and -1 becomes 0.
    p.blendMode = std::clamp(inputs.blendMode, 0, 2);
    return p;
}

void DeferredComposite(const CompositeInputs& inputs)
{
    GBufferSet* set = currentGBufferSet;
    const DeferredTargets& targets = deferredTargets();
    // Without a current set nothing is pushed, cleared or dispatched.
    if (!set)
        return;
    const uint32_t p = set->parity;
    // The previous frame's half of each double-buffered pair; for example p = 1 gives q = 0.
    const uint32_t q = 1u - p;
    GFXAPI::Texture* output = set->finalComposite[p];
    // A missing output gives a 0 x 0 size, and deferredUpdateParams then skips both dispatches.
    const uint32_t width = output ? output->width : 0u;
    const uint32_t height = output ? output->height : 0u;
    // Rounds up so partial tiles are covered; for example 1920 gives 240 groups and 1921 gives
    // 241.
    const uint32_t groupsX = (width + 7) / 8;
    const uint32_t groupsY = (height + 7) / 8;

    // Paired with the glPopDebugGroup at the end, so every path after the null check closes it.
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, "DeferredComposite");
    {
        ProfileScope profile("Deferred Composite", false);
        if (deferredScreenSpaceReflections)
            deferredLinearizeDepth(set->camera);

        // Popped only after the resolve, so both dispatches see the same state.
        GFXAPI::renderStatePush(deferredPassRenderState());

        GFXAPI::fbApplyAttachments(set->deferredHbao);
        GFXAPI::fbApplyAttachments(targets.ssrDest);
        // Clears the target that the composite still samples as sSSR, so it doesn't read an
        // earlier frame's reflections.
        if (!deferredScreenSpaceReflections)
            GFXAPI::txtClearColorMipF(targets.ssrDestTexture, GFXAPI::ClearColor{});

        const CompositeParams params =
            compositeParamsMake(inputs, rendererViewSettings.mainView, raytraceScaleOf(*set));
        BasicDeferredParams basic;
        basicDeferredParamsMake(basic, &set->camera);

        using GFXAPI::TextureBinding;
        GFXAPI::TextureBindings textures;
        // Names ending in Previous take the q half of the pair, which holds the last frame's
        // result.
        textures["sCompositePrevious"] = TextureBinding::initSampled(set->color[q], kSamplerLinearClamp);
        textures["sAlbedo"] = TextureBinding::initSampled(set->color[p], kSamplerNearestClamp);
        textures["sTextureDepth"] = TextureBinding::initSampled(set->depth[p], kSamplerNearestClamp);
        textures["sTextureDepthPrevious"] = TextureBinding::initSampled(set->depth[q], kSamplerNearestClamp);
        textures["sNormalMaterial"] = TextureBinding::initSampled(set->normalAttribute, kSamplerNearestClamp);
        textures["sMetalnessRoughnessMaterialTags"] =
            TextureBinding::initSampled(set->materialTags, kSamplerNearestClamp);
        textures["sShadow"] = TextureBinding::initSampled(set->globalShadows, kSamplerNearestClamp);
        textures["sScreenSpaceOcclusion"] =
            TextureBinding::initSampled(fbColorTexture(set->deferredHbao), kSamplerNearestClamp);
        textures["sSSR"] = TextureBinding::initSampled(fbColorTexture(targets.ssrDest), kSamplerNearestClamp);
        textures["sVoxelLighting"] =
            TextureBinding::initSampled(fbColorTexture(set->voxelLighting[p]), kSamplerNearestClamp);
        textures["sWireframeColor"] =
            TextureBinding::initSampled(fbColorTexture(targets.wireframe), kSamplerNearestClamp);
        textures["sWireframeDepth"] =
            TextureBinding::initSampled(fbDepthTexture(targets.wireframe), kSamplerNearestClamp);
        textures["sRaytrace"] = TextureBinding::initSampled(fbColorTexture(set->raytrace[p]), kSamplerLinearClamp);
        textures["sVolumetricFog"] =
            TextureBinding::initSampled(fbColorTexture(set->volumetricFog[p]), kSamplerNearestClamp);
        textures["sParticles"] = TextureBinding::initSampled(fbColorTexture(targets.particles), kSamplerNearestClamp);
        // The last frame's final image, sampled linearly for temporal blending.
        textures["sTargetPrevious"] = TextureBinding::initSampled(set->finalComposite[q], kSamplerLinearClamp);

        BufferBindings buffers = bufferBindingsStandard();
        bufferBindingsAddInline(buffers, "CompositeParamsBuffer", &params, sizeof params);
        bufferBindingsAddInline(buffers, "BasicDeferredParamsBuffer", &basic, sizeof basic);

        // For example 0.1 runs the resolve, while 1.0 composites straight into the output.
        const bool resolve = inputs.newFrameBlendFactor < 1.0f;
        // imTarget is the one image the composite writes; only the choice between the temporary
        // target and the output changes.
        textures["imTarget"] = TextureBinding::initLevel(resolve ? targets.tempRGBA16F : output, 0);
        deferredDispatch(deferredPrograms.composite, width, height, groupsX, groupsY, textures, buffers);

        if (resolve) {
            const TAAResolveParams taa{inputs.newFrameBlendFactor, inputs.neighborhoodClampGamma, {}};
            // Adds to the same buffer and texture maps, so the resolve also sees every binding
            // made for the composite.
            bufferBindingsAddInline(buffers, "TAAResolveParamsBuffer", &taa, sizeof taa);
            textures["sTargetCurrent"] = TextureBinding::initSampled(targets.tempRGBA16F, kSamplerLinearClamp);
            // Replaces the imTarget key: the temporary image becomes an input and the set's output
            // becomes the target.
            textures["imTarget"] = TextureBinding::initLevel(output, 0);
            deferredDispatch(deferredPrograms.resolve, width, height, groupsX, groupsY, textures, buffers);
        }
        GFXAPI::renderStatePop();
    }
    glPopDebugGroup();
}
