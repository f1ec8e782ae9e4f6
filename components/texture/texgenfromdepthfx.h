#pragma once
// "Texture Generator: From Depth": the view distance of a named image
// buffer's depth, mapped from "Depth Min".."Depth Max" to 0..1, as an R16F
// texture at the render size.

#include "components/texture/gbuffer_generator.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

// "FromDepthParamsBuffer" (28 bytes; the last four are not written).
struct FromDepthParams {
    TextureNodeSizeParams size;
    float depthMin = 0.0f;
    float depthMax = 0.0f;
    float unwritten = 0.0f;
};
static_assert(sizeof(FromDepthParams) == 28);

class texgenfromdepthfx : public GBufferTextureGenerator {
public:
    static constexpr int32_t kTypeId = 61;

    static EngineComponent* create(const std::string& name);
    void Generate(const Timestep& timestep) override;

    FromDepthParams FillParams() const;

    Cvar depthImage;
    Cvar depthMin;
    Cvar depthMax;

private:
    explicit texgenfromdepthfx(const std::string& name);
};
