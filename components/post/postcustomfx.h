#pragma once
// "Post: Custom": a post effect the user writes as a block of GLSL in the
// "program" parameter. The block is spliced into a fragment template the
// component holds ("#inline <INLINE_POSTPROCESS_BLOCK>") and sees the chain's
// image, three texture resources, two parameters and the resolution. An edit
// rebuilds the program 50 frames after the last change, so typing does not
// compile on every key. A block that fails to build still replaces the
// program: the effect then passes the image on unchanged until an edit
// builds again.

#include "components/post/post_effect.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

struct ShaderProgram;

// The template's uniform block "PostprocessParamsBuffer" (std140, 48 bytes).
struct CustomPostprocessBlock {
    float resolution[2] = {};
    float inverseResolution[2] = {};
    float param1 = 0.0f;
    float param2 = 0.0f;
    float padding0 = 0.0f;
    float padding1 = 0.0f;
    int32_t flipY[3] = {};
    int32_t padding2 = 0;
};
static_assert(sizeof(CustomPostprocessBlock) == 48);

class postcustomfx : public PostEffectComponent {
public:
    static constexpr int32_t kTypeId = 38;
    // Frames between the last edit of "program" and the rebuild.
    static constexpr int32_t kRebuildDelay = 50;

    static EngineComponent* create(const std::string& name);
    ~postcustomfx() override;

    void OnParameterChanged(Cvar* parameter) override;
    // "setup_frame": counts a pending rebuild down and builds when it runs out
    // (or when there is no program yet).
    void Frame(Camera* camera, const Timestep& timestep) override;
    void Apply(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
               const Timestep& timestep) override;

    // One frame of the countdown: true when the program is to be built now.
    // A build sets the count to 0; a count above 0 is decreased.
    static bool CountDown(int32_t& countdown, bool hasProgram);

    // The block for a source of that size and the textures bound to
    // "sImage1" to "sImage3" (null: the white fallback).
    CustomPostprocessBlock FillParams(uint32_t width, uint32_t height, const GFXAPI::Texture* const textures[3]) const;

    Cvar program;
    Cvar texture1;
    Cvar texture2;
    Cvar texture3;
    Cvar param1;
    Cvar param2;
    Cvar templateText;
    ShaderProgram* shaderProgram = nullptr;
    int32_t countdown = 1;

private:
    explicit postcustomfx(const std::string& name);

    void build();
};
