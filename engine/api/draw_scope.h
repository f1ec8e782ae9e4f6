#pragma once
// Draw scopes tie a program, a target framebuffer and a render state to one
// draw or dispatch and undo them at the end; the full-screen composite draws
// a program over a whole framebuffer with a list of input textures. Main
// thread only.

#include "engine/api/binding.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/timestep.h"

#include <glbinding/gl/types.h>

#include <cstdint>
#include <initializer_list>
#include <span>

struct ShaderProgram;
struct Material;
struct Geometry;

namespace GFXAPI {

struct DrawScope {
    ShaderProgram* program = nullptr;
    bool active = false;
    int32_t pushed = 0;  // 1 when the begin pushed a framebuffer and a render state
};

// What draws ask of the layers above the engine: the scene layer answers a
// material's program for a pass, binds the global shader resources and sets
// the built-in attribute mask; the renderer binds material textures and light
// samplers. Each layer fills its entries at start-up; an empty entry does
// nothing (a material without a program source has no program).
struct DrawServices {
    ShaderProgram* (*materialGetProgram)(Material* material, int32_t pass) = nullptr;
    void (*bindGlobalResources)(ShaderProgram* program, const Timestep& timestep) = nullptr;
    void (*setBuiltinBuffersMask)(const Geometry* geometry, ShaderProgram* program) = nullptr;
    void (*bindMaterialTextures)(ShaderProgram* program) = nullptr;
    void (*bindLightSamplers)(ShaderProgram* program) = nullptr;
};
extern DrawServices drawServices;

// False, with nothing changed, when there is no program or its last build
// failed; every later operation on the scope then does nothing.
bool drawScopeBegin(DrawScope& scope, Material* material, int32_t pass, Framebuffer* framebuffer,
                    const RenderState& state, const Timestep& timestep);
bool drawScopeBeginProgram(DrawScope& scope, ShaderProgram* program, Framebuffer* framebuffer,
                           const RenderState& state, const Timestep& timestep);
void drawScopeEnd(DrawScope& scope);
void dispatchCompute(DrawScope& scope, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ);
void drawScopeBindUniformBlocks(DrawScope& scope, const BufferBindings& bindings);
void drawScopeBindTextures(DrawScope& scope, const TextureBindings& bindings);
// One instanced draw of indexed triangles (unsigned 32-bit indices from offset 0).
void drawScopeDrawGeometry(DrawScope& scope, Geometry* geometry, const Buffer* indexBuffer, uint32_t indexCount,
                           uint32_t instanceCount);

// Line list of the first vertices (pairs 2m, 2m + 1), vertices pulled by index.
void drawScopeDrawLines(DrawScope& scope, Geometry* geometry, uint32_t vertexCount);

// The program's vertex array object, made on first use and kept until the
// program is released.
gl::GLuint vertexArrayForProgram(const ShaderProgram* program);
// Programs that have one (tests).
size_t vertexArrayCount();

}  // namespace GFXAPI

// Full-screen passes. Input texture i (up to the first null) is bound to the
// sampler "s_texture<i>"; the quad's corners reach the vertex stage as the
// storage blocks "VTXCoords" (three floats per vertex) and "VTXUV0" (two).
// Bit 0 of the mode turns depth writing on. False when the destination is
// incomplete or the program's last build failed.
bool composite(GFXAPI::Framebuffer* destination, int32_t mode, ShaderProgram* program, const Timestep& timestep,
               std::span<GFXAPI::Texture* const> textures);
bool compositeWithMode(GFXAPI::Framebuffer* destination, ShaderProgram* program, int32_t mode,
                       const Timestep& timestep, std::initializer_list<GFXAPI::Texture*> textures);
bool compositeFB(GFXAPI::Framebuffer* destination, ShaderProgram* program, const Timestep& timestep,
                 std::initializer_list<GFXAPI::Texture*> textures);
// Into the framebuffer that is current, with the scope's program; changes
// neither the framebuffer, the program nor the render state.
void compositeCurrent(GFXAPI::DrawScope& scope, std::span<GFXAPI::Texture* const> textures);
void compositeCurrent(GFXAPI::DrawScope& scope, std::initializer_list<GFXAPI::Texture*> textures);
