#pragma once
// The last stage of a deferred frame: a compute pass combines lighting,
// G-buffer, ambient occlusion, reflections, voxel lighting, fog, particles
// and wireframes into one image (or shows one of them: the debug views); when
// temporal anti-aliasing is active a second pass blends that image with the
// previous frame's into the set's "FinalComposite" texture.

#include <cstdint>

struct CompositeInputs {
    float ambient[4] = {};
    float fill[4] = {};
    float fogColor[4] = {};
    float fogRange = 0.0f;
    float fogHeight = 0.0f;
    float fogHeightDensity = 0.0f;
    float voxelOcclusionStrength = 0.0f;
    float voxelIlluminationStrength = 0.0f;
    float ssrStrength = 0.0f;
    float ssaoIntensity = 0.0f;
    float fogStrength = 0.0f;
    float fogIntensity = 0.0f;
    float newFrameBlendFactor = 0.0f;  // below 1: the temporal resolve runs
    float neighborhoodClampGamma = 0.0f;
    int32_t blendMode = 0;  // 0 additive, 1 alpha blend; clamped to 0..2
};

// "CompositeParamsBuffer".
struct CompositeParams {
    float ambient[4];
    float fill[4];
    float fogColor[4];
    float fogRange;
    float fogHeight;
    float fogHeightDensity;
    float one;
    float ssrStrength;
    float ssaoIntensity;
    float voxelOcclusionStrength;
    float voxelIlluminationStrength;
    float fogStrength;
    float fogIntensity;
    float newFrameBlendFactor;
    float neighborhoodClampGamma;
    int32_t debugView;
    float raytraceScale;  // ray-trace framebuffer width / "deferred_deep" width
    int32_t blendMode;
    uint32_t reserved[2];
};
static_assert(sizeof(CompositeParams) == 116);

// "TAAResolveParamsBuffer".
struct TAAResolveParams {
    float newFrameBlendFactor;
    float neighborhoodClampGamma;
    uint32_t reserved[2];
};
static_assert(sizeof(TAAResolveParams) == 16);

constexpr int32_t kCompositeDebugViewCount = 15;
// "Composite", "Albedo", ... "Component Tags", in the order of their index.
extern const char* const kCompositeDebugViewNames[kCompositeDebugViewCount];

// Screen-space reflections, as the scene player's "VoxelLighting" stage set
// them for this frame.
extern bool deferredScreenSpaceReflections;

CompositeParams compositeParamsMake(const CompositeInputs& inputs, int32_t debugView, float raytraceScale);

// Composite and, when the blend factor is below 1, temporal resolve of the
// current set.
void DeferredComposite(const CompositeInputs& inputs);
