#pragma once
// "Post: Tonemap": maps the chain's high-dynamic-range image to display range
// and grades it: exposure, one of five tone curves, lift/gamma/gain colour
// balance, contrast, saturation and a blend of the grade. One full-screen
// pass from src into dst with "shaders/post/tonemap.fsh".

#include "components/post/post_effect.h"
#include "graph/component.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

struct ShaderProgram;

// The program's uniform block "TonemapParamsBuffer" (std140, 96 bytes).
struct TonemapParamsBuffer {
    float width = 0.0f;
    float height = 0.0f;
    float inverseWidth = 0.0f;
    float inverseHeight = 0.0f;
    float lift[3] = {};
    float zero0 = 0.0f;
    float gammaExponent[3] = {};
    float one = 1.0f;
    float gain[3] = {};
    float zero1 = 0.0f;
    float contrast[4] = {};
    float saturation = 0.0f;
    float exposure = 0.0f;
    float blend = 0.0f;
    int32_t type = 0;
};
static_assert(sizeof(TonemapParamsBuffer) == 96);

class posttonemapfx : public PostEffectComponent {
public:
    static constexpr int32_t kTypeId = 40;

    static EngineComponent* create(const std::string& name);
    ~posttonemapfx() override;

    void Apply(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
               const Timestep& timestep) override;

    // Per channel: lift', the gamma exponent e and gain' from the first four
    // values (r, g, b, a) of "Lift", "Gamma" and "Gain". A channel whose terms
    // cannot be formed finitely (gain' equal to lift', a mid-grey ratio that is
    // not positive, gamma' not positive, a result that is not finite) is left
    // ungraded: lift' 0, e 1, gain' 1, and its bit is set in `neutralChannels`.
    struct GradingTerms {
        float lift[3] = {};
        float gammaExponent[3] = {};
        float gain[3] = {};
        uint32_t neutralChannels = 0;  // bit c for channel c (r, g, b)
    };
    static GradingTerms ComputeGradingTerms(const float lift[4], const float gamma[4], const float gain[4]);

    // The block for a target of that size from the current parameters; warns
    // when a channel's grading has to be left out (once until that changes).
    TonemapParamsBuffer FillParams(uint32_t width, uint32_t height);

    Cvar lift;
    Cvar gamma;
    Cvar gain;
    Cvar type;
    Cvar contrast;
    Cvar blend;
    Cvar exposure;
    Cvar saturation;
    ShaderProgram* program = nullptr;

private:
    explicit posttonemapfx(const std::string& name);

    uint32_t m_warnedChannels = 0;
};
