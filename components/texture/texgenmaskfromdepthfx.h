#pragma once
// "Texture Generator: Mask From Depth": an R8 mask at the render size of the
// pixels whose depth in a named image buffer lies in a band (or repeating
// bands) around "Base Depth".

#include "components/texture/gbuffer_generator.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

// "MaskFromDepthParamsBuffer" (64 bytes); booleans as 0 or 1.
struct MaskFromDepthParams {
    TextureNodeSizeParams size;
    float baseDepth = 0.0f;
    float depthRange = 0.0f;
    int32_t depthRangeRepeat = 0;
    float depthRangeRepeatInterval = 0.0f;
    float depthMin = 0.0f;
    float depthMax = 0.0f;
    int32_t worldspaceDepth = 0;
    int32_t invert = 0;
    int32_t includeBackground = 0;
    int32_t pad[3] = {};
};
static_assert(sizeof(MaskFromDepthParams) == 64);

class texgenmaskfromdepthfx : public GBufferTextureGenerator {
public:
    static constexpr int32_t kTypeId = 58;

    static EngineComponent* create(const std::string& name);
    void Generate(const Timestep& timestep) override;

    MaskFromDepthParams FillParams() const;

    Cvar depthImage;
    Cvar baseDepth;
    Cvar depthRange;
    Cvar depthRangeRepeat;
    Cvar depthRangeRepeatInterval;
    Cvar depthMin;
    Cvar depthMax;
    Cvar worldspaceDepth;
    Cvar invert;
    Cvar includeBackground;

private:
    explicit texgenmaskfromdepthfx(const std::string& name);
};
