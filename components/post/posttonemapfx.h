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
    // values (r, g, b, a) of "Lift", "Gamma" and "Gain", unguarded: a channel
    // whose terms cannot be formed (gain' equal to lift', a mid-grey ratio
    // that is not positive, gamma' not positive) holds what the arithmetic
    // gives, infinities or NaN, and the shader copes.
    struct GradingTerms {
        float lift[3] = {};
        float gammaExponent[3] = {};
        float gain[3] = {};
    };
    static GradingTerms ComputeGradingTerms(const float lift[4], const float gamma[4], const float gain[4]);

    // The block for a target of that size from the current parameters.
    TonemapParamsBuffer FillParams(uint32_t width, uint32_t height) const;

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
};
