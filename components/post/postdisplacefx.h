#pragma once
// "Post: Displace": the image shifted by a displacement texture and scaled
// about its centre, with its colours separated along the shift and the whole
// optionally limited by a mask texture. One full-screen pass from src into
// dst with "shaders/post/displace.fsh".

#include "components/post/post_effect.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

struct ShaderProgram;

// The program's uniform block "PostDisplaceParamsBuffer" (48 bytes).
struct PostDisplaceParamsBuffer {
    float width = 0.0f;
    float height = 0.0f;
    float inverseWidth = 0.0f;
    float inverseHeight = 0.0f;
    float offsetStrength[2] = {};
    float radialStrength[2] = {};
    float colorSeparation = 0.0f;
    uint32_t tagMask = 0;
    uint32_t maskFromFile = 0;
    uint32_t displacementFromFile = 0;
};
static_assert(sizeof(PostDisplaceParamsBuffer) == 48);

class postdisplacefx : public PostEffectComponent {
public:
    static constexpr int32_t kTypeId = 42;

    static EngineComponent* create(const std::string& name);
    ~postdisplacefx() override;

    void Apply(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
               const Timestep& timestep) override;

    // The block for a destination of that size, the found textures (either
    // may be null) and the current parameters.
    PostDisplaceParamsBuffer FillParams(uint32_t width, uint32_t height, const GFXAPI::Texture* mask,
                                        const GFXAPI::Texture* displacement) const;

    Cvar radialStrength;
    Cvar offsetStrength;
    Cvar colorSeparation;
    Cvar mask;
    Cvar displacementImage;
    Cvar includedTags;
    ShaderProgram* program = nullptr;

private:
    explicit postdisplacefx(const std::string& name);
};
