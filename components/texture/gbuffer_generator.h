#pragma once
// What the four G-buffer texture generators share: an output at the render
// size made by the factory, one compute program per class built on the
// class's first factory call, and one dispatch per frame over the output
// through the deferred parameters, optionally seen from another camera.

#include "components/texture/texture_node.h"
#include "engine/api/binding.h"

#include <cstdint>
#include <string>

struct Camera;
struct GBufferSet;
struct ImageBuffer;
struct ShaderProgram;

// A class's program slot: built once per process from its file; a failed
// build leaves it empty for the rest of the run.
struct GBufferGeneratorProgram {
    const char* path;
    ShaderProgram* program = nullptr;
    bool tried = false;

    ShaderProgram* get();
};

class GBufferTextureGenerator : public TextureNodeComponent {
protected:
    GBufferTextureGenerator(int32_t typeId, const std::string& name, const char* className);

    // After the parameters: the render-size output, its record, the pin.
    void FinishFactory(const char* pinName, GFXAPI::ImageType imageType);

    // The image buffer named by a "Depth Image" parameter, when it has a depth
    // texture and an active camera to read it with; null otherwise.
    static ImageBuffer* DepthSource(const std::string& resourceName);

    // The G-buffer textures every generator may bind, with `depth` as
    // "sTextureDepth", and the output as "imTarget".
    GFXAPI::TextureBindings Bindings(const GBufferSet& set, const GFXAPI::Texture* depth) const;

    // One dispatch over the output with the block; with a camera, it is the
    // deferred camera during the dispatch. Nothing without a usable program.
    void Dispatch(ShaderProgram* program, const Timestep& timestep, const char* blockName, const void* block,
                  uint32_t blockSize, const GFXAPI::TextureBindings& textures, const Camera* camera);
};

// The four shared leading floats of every generator block.
struct TextureNodeSizeParams {
    float width = 0.0f;
    float height = 0.0f;
    float widthInverse = 0.0f;
    float heightInverse = 0.0f;
};
TextureNodeSizeParams textureNodeSizeParams(const GFXAPI::Texture* texture);
