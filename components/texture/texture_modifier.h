#pragma once
// What the two texture modifiers share: an output that follows the texture
// linked to their (first) source input, in its size and in the format "Type"
// asks for; a resource record only while "Export" is on; consumers told when
// the output goes away; and one compute dispatch over the output per frame,
// followed by a barrier so that whatever samples the output next in the
// frame sees this frame's result.

#include "components/texture/texture_node.h"
#include "engine/api/binding.h"
#include "engine/shader_preprocess.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

struct ResourceRecord;
struct ShaderProgram;

// The 16-byte "TextureResourceParams" tail of a source in the blocks.
struct TextureResourceParams {
    int32_t fromFile = 0;
    int32_t reserved = 0;
    float base = 0.0f;
    float scale = 1.0f;
};
static_assert(sizeof(TextureResourceParams) == 16);

class TextureModifierComponent : public TextureNodeComponent {
public:
    // Edits of a program wait this many frames before the rebuild.
    static constexpr int32_t kRebuildDelay = 50;

    ~TextureModifierComponent() override;

    bool IsDependencyOnly() override;

    // "Type" below 1 keeps the source's format (made storable); then RGBA8,
    // RGBA16F, R8, R16F, R32F; anything else RGBA8.
    static GFXAPI::ImageType WantedImageType(float type, GFXAPI::ImageType sourceType);

    // The texture record the input's first link carries; null without one.
    static ResourceRecord* LinkedSource(const InputPin* input);

    // The output from the texture the source input links, or none.
    void RefreshOutput();
    // Makes, remakes or (without a source) destroys the output; consumers of
    // the output pin are told when it goes away.
    void RebuildOutput(const GFXAPI::Texture* source);

    Cvar type;
    Cvar exportOutput;
    InputPin* sourceInput = nullptr;  // the first source
    ShaderProgram* shader = nullptr;
    int32_t countdown = 1;

protected:
    TextureModifierComponent(int32_t typeId, const std::string& name, const char* className);

    // One dispatch of the program over the output with the block and textures,
    // then a barrier. Nothing when the program is missing or failed.
    void Dispatch(const Timestep& timestep, const char* blockName, const void* block, uint32_t blockSize,
                  const GFXAPI::TextureBindings& textures);
    // "OUTPUT_FORMAT" for the output's image type.
    ShaderDefines OutputDefines() const;
};
