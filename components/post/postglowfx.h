#pragma once
// "Post: Glow": the parts of the chain's image above a colour threshold are
// blurred at half resolution over a number of passes, tinted, scaled and
// added back onto the image. The blur ping-pongs between two work textures
// of the component's own, kept from frame to frame; "shaders/post/glow.fsh"
// is built twice, with "PASS_BLUR" and with "PASS_MERGE".

#include "components/post/post_effect.h"
#include "engine/api/texture.h"
#include "graph/component.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>
#include <vector>

struct ShaderProgram;

// The uniform block "GlowParamsBuffer" of both programs (52 bytes).
struct GlowParamsBuffer {
    float width = 0.0f;
    float height = 0.0f;
    float inverseWidth = 0.0f;
    float inverseHeight = 0.0f;
    float threshold[3] = {};
    float unused0 = 0.0f;
    float glowColor[3] = {};
    float unused1 = 0.0f;
    float passIndex = 0.0f;
};
static_assert(sizeof(GlowParamsBuffer) == 52);

class postglowfx : public PostEffectComponent {
public:
    static constexpr int32_t kTypeId = 43;
    static constexpr int32_t kMaxPasses = 32;

    static EngineComponent* create(const std::string& name);
    ~postglowfx() override;

    void Apply(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
               const Timestep& timestep) override;

    // ---- The effect's plan ----

    // One blur pass below 1, else "Passes" truncated, at most 32.
    static int32_t PassCount(float passes);
    // Half of the image's size (at least one texel).
    static uint32_t WorkSize(uint32_t imageSize);
    // Where each blur pass reads and writes: 0 the image, 1 and 2 the work
    // textures. The merge reads the last pass's target.
    struct BlurPass {
        int32_t source = 0;
        int32_t target = 1;
    };
    static std::vector<BlurPass> PlanBlur(int32_t passCount);
    // Blur pass i's block for a work target of that size, from "Threshold",
    // "Color" and "Intensity".
    static GlowParamsBuffer BlurParams(int32_t pass, uint32_t width, uint32_t height, const float threshold[4],
                                       const float color[4], float intensity);
    // The merge's block: the last blur block that was drawn (zeros when none
    // was) with dst's size in its first four fields.
    static GlowParamsBuffer MergeParams(const GlowParamsBuffer* lastBlur, uint32_t width, uint32_t height);

    Cvar threshold;
    Cvar color;
    Cvar passes;
    Cvar intensity;
    ShaderProgram* blurProgram = nullptr;
    ShaderProgram* mergeProgram = nullptr;
    GFXAPI::Texture* workTexture1 = nullptr;  // "PostGlowTemp1"
    GFXAPI::Texture* workTexture2 = nullptr;  // "PostGlowTemp2"
    GFXAPI::Framebuffer* workFramebuffer = nullptr;  // "{0}/temp/framebuffer"

private:
    explicit postglowfx(const std::string& name);

    void ensureWorkTextures(uint32_t width, uint32_t height);
};
