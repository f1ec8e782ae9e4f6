#pragma once
// "Texture Modifier: Merge": two linked textures (or the first and the
// modifier's own previous output), each scaled and offset, replaced, added
// or multiplied into an output of the first source's size.

#include "components/texture/texture_modifier.h"

#include <cstdint>
#include <string>

// "TextureProcessParamsBuffer" of the merge program (std140, 96 bytes).
struct TextureMergeParams {
    int32_t width = 0;
    int32_t height = 0;
    float widthInverse = 0.0f;
    float heightInverse = 0.0f;
    int32_t operation = 0;
    int32_t useOutputAsSource2 = 0;
    float source1Factor = 0.0f;
    float source2Factor = 0.0f;
    float source1Base = 0.0f;
    float source2Base = 0.0f;
    float zero[2] = {};
    float source1Scale[2] = {};
    float source2Scale[2] = {};
    TextureResourceParams source1;
    TextureResourceParams source2;
};
static_assert(sizeof(TextureMergeParams) == 96);

class texprocessmergefx : public TextureModifierComponent {
public:
    static constexpr int32_t kTypeId = 65;

    static EngineComponent* create(const std::string& name);

    void OnInputConnected(int32_t inputPinId) override;
    void OnInputDisconnected(int32_t inputPinId) override;
    void OnInputChanged(int32_t inputPinId) override;
    void OnConfigurationLoaded() override;
    void OnParameterChanged(Cvar* parameter) override;
    void Generate(const Timestep& timestep) override;

    // The block for the current parameters, the output's size and the two
    // sources (the second may be null).
    TextureMergeParams FillParams(const GFXAPI::Texture* texture1, const GFXAPI::Texture* texture2) const;

    Cvar operation;
    Cvar useOutputAsSource2;
    Cvar source1Factor;
    Cvar source1Base;
    Cvar source1Scale;
    Cvar source2Factor;
    Cvar source2Base;
    Cvar source2Scale;
    InputPin* source2Input = nullptr;

private:
    explicit texprocessmergefx(const std::string& name);
    void refreshAndRebuild();
};
