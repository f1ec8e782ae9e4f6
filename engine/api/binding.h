#pragma once
// Where a program's inputs meet their data: name-keyed maps of buffer ranges
// for its uniform and storage blocks and of textures for its sampler and
// image uniforms, bound before each draw or dispatch. Main thread only.

#include "engine/api/buffer.h"

#include <tsl/robin_map.h>

#include <cstdint>
#include <string>

struct ShaderProgram;

namespace GFXAPI {

struct Texture;

enum BufferBindingKind : uint8_t {
    BUFFER_BINDING_CPU_DATA = 0,  // copied into this frame's constant buffer at bind time
    BUFFER_BINDING_RANGE = 1,
};

struct BufferBinding {
    uint8_t kind = BUFFER_BINDING_RANGE;
    const void* pointer = nullptr;  // the Buffer (range) or the CPU data
    uint32_t size = 0;
    uint32_t offset = 0;  // ranges only
};

struct TextureBinding {
    int32_t imageType = -1;  // of the texture's image 0; -1 when empty
    int32_t sampled = 0;     // made for sampling with a sampler kind
    int32_t level = 0;       // bound to image uniforms; -1: all levels, samplers only
    uint32_t glName = 0;
    int32_t samplerKind = 0;  // 0: the texture's own parameters
    // Images of 3D textures bind the whole level (all slices), not slice 0.
    int32_t layered = 0;

    static TextureBinding initEmpty();
    static TextureBinding initSampled(const Texture* texture, int32_t samplerKind);
    static TextureBinding initSampledAllLevels(const Texture* texture, int32_t samplerKind);
    static TextureBinding initLevel(const Texture* texture, int32_t level);
};

using TextureBindings = tsl::robin_map<std::string, TextureBinding>;

}  // namespace GFXAPI

using BufferBindings = tsl::robin_map<std::string, GFXAPI::BufferBinding>;

namespace GFXAPI {

// {range, the buffer, its size (low 32 bits), offset 0}
BufferBinding bindingFromBuffer(const Buffer* buffer);

// True when every block the program uses found its binding; the others are
// bound all the same.
bool bindUniformBlocks(ShaderProgram* program, const BufferBindings& bindings);
// True when every sampler and image uniform found its binding.
bool bindTextures(ShaderProgram* program, const TextureBindings& bindings);

}  // namespace GFXAPI
