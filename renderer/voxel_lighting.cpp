/*
 * Builds the voxel lighting and volumetric fog programs and a shared scratch target, then runs
 * both passes for the current GBufferSet. Each target has two entries indexed by the set's parity
 * p: entry p is written this frame and entry 1 - p is read as last frame's history. Lighting goes
 * through the scratch texture: a trace into scratch, a temporal resolve into current, then a
 * two-step blur from current to scratch and back. Fog marches once into its current entry and
 * first clears stale history to ones.
 */
#include "renderer/voxel_lighting.h"

#include "engine/api/binding.h"
#include "engine/api/framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "renderer/buffer_bindings.h"
#include "renderer/debug_group.h"
#include "renderer/deferred.h"
#include "renderer/deferred_composite.h"
#include "renderer/deferred_lights.h"
#include "renderer/deferred_params.h"
#include "renderer/deferred_programs.h"
#include "renderer/raytrace_shared.h"
#include "renderer/software_rasteriser.h"

#include <glbinding/gl/gl.h>

#include <cstring>

using namespace gl;

namespace {

VoxelLightingPrograms g_programs;
// Created by voxelLightingLoadPrograms; while the texture is still null, the lighting pass returns
// before any dispatch.
GFXAPI::Framebuffer* g_tempFramebuffer = nullptr;
GFXAPI::Texture* g_tempTexture = nullptr;


// "TAAResolveParamsBuffer" of this pass: its own blend, whatever the scene
// player's temporal settings are.
constexpr float kResolveNewFrameBlendFactor = 0.3f;
// These values feed only this pass's resolve and do not depend on the scene player's temporal
// settings.
constexpr float kResolveNeighborhoodClampGamma = 0.57f;

// The resolve also reads the composite's block; zero is "no debug view".
struct ZeroCompositeBlock {
    // Bound as CompositeParamsBuffer so every field the resolve reads from that block is zero.
    uint8_t bytes[112] = {};
};

GFXAPI::Texture* colorOf(GFXAPI::Framebuffer* framebuffer)
{
    return GFXAPI::fbColorTexture(framebuffer);
}

void addVoxelGrids(GFXAPI::TextureBindings& textures, const RaytraceSharedState& shared)
{
    using GFXAPI::TextureBinding;
    // The kind is chosen per call from the cached renderer check. Both grids are bound with all
    // their levels.
    const int32_t kind = voxelGridSamplerKind(rendererSoftwareRasteriser());
    textures["s_voxel_colors_filtered"] = TextureBinding::initSampledAllLevels(shared.voxelColorGrid, kind);
    textures["s_voxel_occupancy_filtered"] = TextureBinding::initSampledAllLevels(shared.voxelOccupancyGrid, kind);
}

}  // namespace

VoxelLightingParams voxelLightingParamsMake(const VoxelLightingSettings& s, int32_t blurStep)
{
    // The initializer follows the field order of VoxelLightingParams. The bools become 0 or 1 and
    // the reserved field gets 0.
    return {s.lightSmoothingPosition,  s.lightSmoothingNormal, s.lightSmoothingColor,
            s.lightFalloff,            s.occlusionFalloff,     s.lightTraceDistanceScale,
            s.traceMaxRange,           s.reprojectionTolerance, blurStep,
            s.diffuse ? 1 : 0,         s.specular ? 1 : 0,     0};
}

int32_t voxelGridSamplerKind(bool softwareRasteriser)
{
    return softwareRasteriser ? 0 : 7;
}

VoxelFogParams voxelFogParamsMake(const VoxelLightingSettings& s)
{
    // Zero-initialised so both reserved words stay 0.
    VoxelFogParams p{};
    p.lightSmoothingPosition = s.lightSmoothingPosition;
    p.lightSmoothingNormal = s.lightSmoothingNormal;
    p.lightSmoothingColor = s.lightSmoothingColor;
    p.lightFalloff = s.lightFalloff;
    p.occlusionFalloff = s.occlusionFalloff;
    p.lightTraceDistanceScale = s.lightTraceDistanceScale;
    p.traceMaxRange = s.traceMaxRange;
    p.reprojectionTolerance = s.reprojectionTolerance;
    p.scattering = s.scattering;
    p.samplingMip = s.samplingMip;
    p.traceStep = s.traceStep;
    // Copies exactly the three floats of noiseOffset.
    std::memcpy(p.noiseOffset, s.noiseOffset, sizeof p.noiseOffset);
    return p;
}

const VoxelLightingPrograms& voxelLightingPrograms()
{
    return g_programs;
}

void voxelLightingLoadPrograms()
{
    // The blur is built with SEARCH_RANGE 2 and SEARCH_STEP 1 as defines. The lighting program
    // takes none.
    g_programs.blur = shaderBuildProgramComputeFromFile("shaders/deferred/basic_voxellight_defered_blur.comp",
                                                        ShaderDefines{{"SEARCH_RANGE", "2"}, {"SEARCH_STEP", "1"}});
    g_programs.lighting = shaderBuildProgramComputeFromFile("shaders/deferred/basic_voxellight_defered.comp", {});
    // Every set's pass shares the scratch target; its framebuffer is never bound.
    g_tempFramebuffer = GFXAPI::fbCreate("deferred_voxel_lighting_temp");
    // The scratch texture is render-sized, and the lighting pass takes its dispatch size from it.
    g_tempTexture =
        GFXAPI::txtCreateTarget("VXLightingTemp", GFXAPI::kRenderWidth, GFXAPI::kRenderHeight, GFXAPI::RGBA16F);
    GFXAPI::fbAttachTexture(g_tempFramebuffer, GFXAPI::kColorSlot0, g_tempTexture);
}

GFXAPI::Texture* voxelLightingScratchTexture()
{
    return g_tempTexture;
}

// The fog program is built apart from the others. RenderVolumetricFog dispatches whatever this
// leaves in g_programs.fog.
void volumetricFogLoadPrograms()
{
    g_programs.fog = shaderBuildProgramComputeFromFile("shaders/deferred/basic_volumetric_fog_defered.comp", {});
}

void RenderVoxelizationLighting(const void*, const void*, RaytraceSharedState& shared,
                                const VoxelLightingSettings& settings)
{
    GBufferSet* set = currentGBufferSet;
    if (!set)
        return;
    // Entry p is this frame's target, and entry 1 - p is last frame's result read as history.
    const uint32_t p = set->parity;
    GFXAPI::Texture* current = colorOf(set->voxelLighting[p]);
    // When the pass is off, or nothing is voxelized, the current entry is cleared to the default
    // ClearColor. That cleared entry becomes the next frame's history.
    if (!settings.enabled || shared.surfaceCount == 0) {
        GFXAPI::txtClearColorMipF(current, GFXAPI::ClearColor{});
        return;
    }
    if (!current || !g_tempTexture)
        return;
    DebugGroup group("RenderVoxelizationLighting");
    // blurStep 0 is used by the lighting dispatch. The blur loop later sets steps 1 and 2 on this
    // same struct.
    VoxelLightingParams params = voxelLightingParamsMake(settings, 0);

    using GFXAPI::TextureBinding;
    GFXAPI::Texture* previous = colorOf(set->voxelLighting[1 - p]);
    // These bindings are shared by the lighting dispatch and both blur steps. The resolve builds
    // its own smaller set.
    GFXAPI::TextureBindings base;
    base["imAlbedo"] = TextureBinding::initLevel(set->color[p], 0);
    base["imNormalMaterial"] = TextureBinding::initSampled(set->normalAttribute, GFXAPI::kSamplerNearestClamp);
    base["imShadows"] = TextureBinding::initLevel(set->globalShadows, 0);
    base["imMetalnessRoughnessMaterialTags"] =
        TextureBinding::initSampled(set->materialTags, GFXAPI::kSamplerNearestClamp);
    addVoxelGrids(base, shared);
    base["sTextureDepth"] = TextureBinding::initSampled(set->depth[p], GFXAPI::kSamplerNearestClamp);
    base["sTextureDepthPrevious"] = TextureBinding::initSampled(set->depth[1 - p], GFXAPI::kSamplerNearestClamp);
    base["sTargetPrevious"] = TextureBinding::initSampled(previous, GFXAPI::kSamplerLinearClamp);

    BufferBindings buffers = bufferBindingsStandard();
    bufferBindingsAddTransformedLit(buffers, shared);
    bufferBindingsAddInline(buffers, "VoxelLightingParams", &params, sizeof params);

    // For a 1920x1080 target this gives 120x68 lighting groups, 240x135 resolve groups and 240x270
    // groups per blur step.
    const uint32_t w = g_tempTexture->width;
    const uint32_t h = g_tempTexture->height;
    // fbPush and fbPop bracket all three stages, so framebuffer state is restored after the
    // dispatches.
    GFXAPI::fbPush();
    {
        ProfileScope scope("VX Render Lighting", false);
        GFXAPI::TextureBindings textures = base;
        textures["imTarget"] = TextureBinding::initLevel(g_tempTexture, 0);
        // Light samplers are bound only for a program built without error.
        if (g_programs.lighting && g_programs.lighting->error == 0)
            deferredBindLightSamplers(*g_programs.lighting);
        deferredDispatch(g_programs.lighting, w, h, (w + 15) / 16, (h + 15) / 16, textures, buffers);
    }
    {
        ProfileScope scope("VX TAA", false);
        const TAAResolveParams resolve{kResolveNewFrameBlendFactor, kResolveNeighborhoodClampGamma, {}};
        const ZeroCompositeBlock composite;
        GFXAPI::TextureBindings textures;
        textures["sTextureDepth"] = TextureBinding::initSampled(set->depth[p], GFXAPI::kSamplerNearestClamp);
        textures["sTextureDepthPrevious"] =
            TextureBinding::initSampled(set->depth[1 - p], GFXAPI::kSamplerNearestClamp);
        textures["sTargetPrevious"] = TextureBinding::initSampled(previous, GFXAPI::kSamplerLinearClamp);
        // The raw trace result in scratch is read as the resolve's current frame, and the resolve
        // writes into the set's current entry.
        textures["sTargetCurrent"] = TextureBinding::initSampled(g_tempTexture, 0);
        textures["imTarget"] = TextureBinding::initLevel(current, 0);
        BufferBindings resolveBuffers = bufferBindingsStandard();
        bufferBindingsAddInline(resolveBuffers, "TAAResolveParamsBuffer", &resolve, sizeof resolve);
        bufferBindingsAddInline(resolveBuffers, "CompositeParamsBuffer", &composite, sizeof composite);
        deferredDispatch(deferredPrograms.resolve, w, h, (w + 7) / 8, (h + 7) / 8, textures, resolveBuffers);
    }
    {
        ProfileScope scope("VX Blur Lighting", false);
        // Step 1 reads current and writes scratch. Step 2 reads scratch and writes back to
        // current, so the blurred light ends in the set's texture.
        for (int32_t step = 1; step <= 2; ++step) {
            params.blurStep = step;
            GFXAPI::TextureBindings textures = base;
            textures["imOcclusion"] = TextureBinding::initLevel(step == 1 ? current : g_tempTexture, 0);
            textures["imTarget"] = TextureBinding::initLevel(step == 1 ? g_tempTexture : current, 0);
            deferredDispatch(g_programs.blur, w, h, (w + 7) / 8, (h + 3) / 4, textures, buffers);
        }
    }
    GFXAPI::fbPop();
}

void RenderVolumetricFog(const void*, const void*, RaytraceSharedState& shared, const VoxelLightingSettings& settings)
{
    GBufferSet* set = currentGBufferSet;
    if (!set)
        return;
    const uint32_t p = set->parity;
    GFXAPI::Framebuffer* target = set->volumetricFog[p];
    // Without grids (nothing voxelized yet) there is nothing to march through.
    if (!settings.fogEnabled || !shared.voxelColorGrid) {
        // Cleared to ones with alpha 1, and the pass ends without a march.
        GFXAPI::txtClearColorMipF(colorOf(target), GFXAPI::clearColorMake(1.0f, 1.0f, 1.0f, 1.0f));
        return;
    }
    // The previous entry is history only when the set's previous frame
    // marched into it. After a frame without the march (a new set, a project
    // without a voxelizer or without a scene player) it reads as none, as the
    // pass leaves it while off: zero, or the fog of two frames before, would
    // be blended in wherever the previous depth matches.
    GFXAPI::Texture* previous = colorOf(set->volumetricFog[1 - p]);
    // For example, at frame 10 a fogFrame of 9 is kept as history, while a fogFrame of 7, or 0
    // (never marched), is cleared.
    if (set->fogFrame[1 - p] == 0 || set->fogFrame[1 - p] + 1 != set->frame)
        GFXAPI::txtClearColorMipF(previous, GFXAPI::clearColorMake(1.0f, 1.0f, 1.0f, 1.0f));
    DebugGroup group("RenderVolumetricFog");
    const VoxelFogParams params = voxelFogParamsMake(settings);
    using GFXAPI::TextureBinding;
    GFXAPI::TextureBindings textures;
    textures["imNormalMaterial"] = TextureBinding::initLevel(set->normalAttribute, 0);
    textures["imMetalnessRoughnessMaterialTags"] = TextureBinding::initLevel(set->materialTags, 0);
    addVoxelGrids(textures, shared);
    textures["sTextureDepth"] = TextureBinding::initSampled(set->depth[p], GFXAPI::kSamplerNearestClamp);
    textures["sTextureDepthPrevious"] = TextureBinding::initSampled(set->depth[1 - p], GFXAPI::kSamplerNearestClamp);
    textures["imTarget"] = TextureBinding::initLevel(colorOf(target), 0);
    textures["sTargetPrevious"] = TextureBinding::initSampled(previous, GFXAPI::kSamplerLinearClamp);
    BufferBindings buffers = bufferBindingsStandard();
    bufferBindingsAddTransformedLit(buffers, shared);
    bufferBindingsAddInline(buffers, "VoxelFogParams", &params, sizeof params);
    // Unlike the lighting pass, the dispatch size comes from the fog target's own framebuffer.
    const uint32_t w = GFXAPI::fbGetWidth(target);
    const uint32_t h = GFXAPI::fbGetHeight(target);
    ProfileScope scope("Render Volumetric Fog", false);
    deferredDispatch(g_programs.fog, w, h, (w + 15) / 16, (h + 15) / 16, textures, buffers);
    // This is recorded only after a march, so a frame with fog off leaves the stamp behind. The
    // next frame's check then rejects that entry as history.
    set->fogFrame[p] = set->frame;
}
