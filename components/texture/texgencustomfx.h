#pragma once
// "Texture Generator: Custom": each frame one full-screen pass of a fragment
// program the user writes ("Program") into a texture of the size and format
// the parameters give. "Param1" and "Param2" reach the program; "#note
// rename ..." lines relabel them.

#include "components/texture/texture_node.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace GFXAPI {
struct Framebuffer;
}
struct ShaderProgram;

// "TexGenCustomParamsBuffer" (std140, 32 bytes).
struct TexGenCustomParams {
    float resolution[2] = {};
    float resolutionInverse[2] = {};
    float param1 = 0.0f;
    float param2 = 0.0f;
    float pad[2] = {};
};
static_assert(sizeof(TexGenCustomParams) == 32);

class texgencustomfx : public TextureNodeComponent {
public:
    static constexpr int32_t kTypeId = 55;
    // Edits of "Program" wait this many frames before the rebuild.
    static constexpr int32_t kRebuildDelay = 50;
    static constexpr int32_t kMaxSize = 8192;

    static EngineComponent* create(const std::string& name);
    ~texgencustomfx() override;

    void OnConfigurationLoaded() override;
    void OnParameterChanged(Cvar* parameter) override;
    void Generate(const Timestep& timestep) override;

    // New output texture from "Width", "Height" (clamped to 1..8192, the
    // parameters too) and "Type".
    void RebuildTexture();
    static GFXAPI::ImageType ImageTypeFor(float type);
    static std::string_view VertexText();
    static std::string_view DefaultFragmentText();

    Cvar width;
    Cvar height;
    Cvar type;
    Cvar program;
    Cvar param1;
    Cvar param2;
    GFXAPI::Framebuffer* framebuffer = nullptr;  // "{0}:Framebuffer", kept for the run
    ShaderProgram* shader = nullptr;
    int32_t countdown = 1;

private:
    explicit texgencustomfx(const std::string& name);
    void buildProgram();
};
