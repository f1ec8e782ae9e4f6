#pragma once
// Screen-space ambient occlusion in the ground-truth (horizon-based) manner:
// a five-level view-depth pyramid built in one dispatch, then the occlusion
// from the pyramid and the G-buffer normals into the set's R16F target
// (1 = open, 0 = fully occluded). Main thread only.

#include <cstdint>

struct ShaderProgram;

namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

// "GTAOGenerateDepthMipsParamsBuffer": fixed, whatever the caller's radius.
struct GTAOGenerateDepthMipsParams {
    float effectRadius = 0.5f;
    float effectFalloffRange = 0.615f;
    float radiusMultiplier = 1.457f;
};
static_assert(sizeof(GTAOGenerateDepthMipsParams) == 12);

// "GTAOParamsBuffer".
struct GTAOParams {
    float radius = 0.0f;
    float reserved[3] = {};
};
static_assert(sizeof(GTAOParams) == 16);

struct GTAOGroups {
    uint32_t x = 0;
    uint32_t y = 0;
};
// One group per 16 x 16 pixels of level 0 (and the matching tiles of levels 1 to 4).
GTAOGroups gtaoPyramidGroups(uint32_t width, uint32_t height);
// One group per 8 x 8 pixels.
GTAOGroups gtaoMainGroups(uint32_t width, uint32_t height);
// Levels the pyramid's storage carries: floor(log2(max(w, h))) + 1.
uint32_t gtaoPyramidLevelCount(uint32_t width, uint32_t height);
// Levels the pyramid pass writes (0 .. count - 1) and the occlusion pass reads.
constexpr uint32_t kGTAOWrittenLevels = 5;

struct GTAOPrograms {
    ShaderProgram* pyramid = nullptr;    // "shaders/deferred/gtao_depth_mip_chain.comp"
    ShaderProgram* occlusion = nullptr;  // "shaders/deferred/gtao.comp"
};
extern GTAOPrograms gtaoPrograms;

// Builds the pyramid program, then the occlusion program.
void gtaoLoadPrograms();

// "GTAO Depth Mip Pyramid": made by the first RenderGTAO at the deep
// framebuffer's size, shared by every set, never resized; null before.
GFXAPI::Texture* gtaoDepthPyramid();

// Both passes for the current set: deep is its "deferred_deep", target its
// "txtDeferredHBAO". Without a pyramid (creation failed) nothing runs and the
// target keeps its contents; creation is tried again at the next call.
void RenderGTAO(GFXAPI::Framebuffer* deep, GFXAPI::Texture* target, float radius);
