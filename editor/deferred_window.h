#pragma once
// The "Deferred" window: seven thumbnails of the working project's G-buffer
// targets (albedo, decoded normals, depth, global shadows, ambient occlusion,
// screen-space reflections, voxel lighting), each enlarged in a tooltip while
// the mouse is over it. The encoded normals are decoded into the preview
// texture "UITexturePreview" every frame.

#include <array>

namespace GFXAPI {
struct Texture;
}
struct GBufferSet;
struct ShaderProgram;

constexpr int kDeferredThumbnails = 7;
constexpr float kThumbnailWidth = 198.0f;
constexpr float kThumbnailHeight = 108.0f;

// Builds the normal-decoding program once ("shaders/basic.vsh" with
// "shaders/decode_normals.fsh"). Needs the GL context.
void deferredWindowInit();
// Null until deferredWindowInit ran; without it no preview is made.
ShaderProgram* deferredNormalProgram();

// The textures shown, in order; null where a framebuffer holds no texture
// (the occlusion target is attached when the set renders its first frame).
std::array<GFXAPI::Texture*, kDeferredThumbnails> deferredThumbnailTextures(const GBufferSet& set,
                                                                              GFXAPI::Texture* decodedNormals);

// Draws the window for the current project.
void DrawDeferredWindow();
