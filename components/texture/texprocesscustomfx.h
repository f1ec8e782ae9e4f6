#pragma once
// "Texture Modifier: Custom": a compute program the user writes ("Program")
// run over the linked source texture into an output of the source's size.
// Four scalars and a colour reach the program; "#note rename ..." lines
// relabel them.

#include "components/texture/texture_modifier.h"

#include <cstdint>
#include <string>
#include <string_view>

// "TextureProcessParamsBuffer" (std140, 64 bytes).
struct TextureProcessParams {
    int32_t width = 0;
    int32_t height = 0;
    float widthInverse = 0.0f;
    float heightInverse = 0.0f;
    float param[4] = {};
    float paramColor[4] = {};
    TextureResourceParams source;
};
static_assert(sizeof(TextureProcessParams) == 64);

class texprocesscustomfx : public TextureModifierComponent {
public:
    static constexpr int32_t kTypeId = 64;

    static EngineComponent* create(const std::string& name);

    void OnInputConnected(int32_t inputPinId) override;
    void OnInputDisconnected(int32_t inputPinId) override;
    void OnInputChanged(int32_t inputPinId) override;
    void OnConfigurationLoaded() override;
    void OnParameterChanged(Cvar* parameter) override;
    void Generate(const Timestep& timestep) override;

    static std::string_view DefaultProgramText();

    Cvar param1;
    Cvar param2;
    Cvar param3;
    Cvar param4;
    Cvar paramColor;
    Cvar program;

private:
    explicit texprocesscustomfx(const std::string& name);
    void buildProgram();
};
