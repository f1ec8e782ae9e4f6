#pragma once
// Renderer-side set-up the graphics benchmarks share: the camera they look
// through and a G-buffer filled with one surface everywhere.

#include "bench/support/floor_passes.h"
#include "scene/camera.h"

#include <cstdint>

struct GBufferSet;

// 60 degrees, near 0.5, far 100, 16:9, at the origin looking down +z.
Camera benchCamera();
// The depth-buffer value of a surface `distance` in front of the camera.
float benchDepthAt(const Camera& camera, float distance);

// One surface over the whole G-buffer.
struct BenchSurface {
    float depth = 0.98f;
    // Octahedral (0, 0, -1), facing the camera; bit 24 receives shadows.
    uint32_t normal = 4095u | (4095u << 12) | (1u << 24);
    // Roughness 128 in the high byte of the first word, material record 1.
    uint16_t material[4] = {uint16_t(128 << 8), 1, 0, 0};
    float albedo[4] = {0.7f, 0.7f, 0.7f, 1.0f};
};
// Fills the set's current depth, colour, normal and material targets.
void benchFillGBuffer(GBufferSet& set, const BenchSurface& surface = {});

namespace GFXAPI {
struct Framebuffer;
}

// A lean target over the textures attached to one of the renderer's framebuffers.
LeanTarget benchLeanTargetOver(const GFXAPI::Framebuffer* framebuffer);
// The set's current depth, normal, albedo and material targets and the
// renderer's emissive target, for lean passes that read what a frame wrote.
LeanGBuffer benchLeanGBufferOf(const GBufferSet& set);
