#pragma once
// "Post: Aberration": a radial blur towards the image's centre whose red and
// blue parts spread apart, as a lens's chromatic aberration does. One
// full-screen pass from src into dst with "shaders/blur/radial.fsh".

#include "components/post/post_effect.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

struct ShaderProgram;

// The program's uniform block "PostAberrationParamsBuffer" (32 bytes).
struct PostAberrationParamsBuffer {
    float width = 0.0f;
    float height = 0.0f;
    float inverseWidth = 0.0f;
    float inverseHeight = 0.0f;
    float strength = 0.0f;
    float spread = 0.0f;
    uint32_t tagMask = 0;
    uint32_t padding = 0;
};
static_assert(sizeof(PostAberrationParamsBuffer) == 32);

class postaberrationfx : public PostEffectComponent {
public:
    static constexpr int32_t kTypeId = 41;

    static EngineComponent* create(const std::string& name);
    ~postaberrationfx() override;

    void Apply(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
               const Timestep& timestep) override;

    // The block for a destination of that size from the current parameters.
    PostAberrationParamsBuffer FillParams(uint32_t width, uint32_t height) const;

    Cvar strength;
    Cvar spread;
    Cvar includedTags;
    ShaderProgram* program = nullptr;

private:
    explicit postaberrationfx(const std::string& name);
};
