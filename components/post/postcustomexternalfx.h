#pragma once
// "Post: CustomExternal": a post effect whose fragment shader is a file of the
// assets folder ("path"). Besides the chain's image it sees three texture
// resources, four parameters, two colours and the G-buffer of the current
// set (albedo, depth, normal and material, metalness/roughness/tags,
// shadows), so it can work in screen space on the scene. The program is
// rebuilt when "path" changes and follows its files through hot reload.

#include "components/post/post_effect.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

struct ShaderProgram;

// The uniform block "CustomPostprocessParamsBuffer" (64 bytes).
struct CustomExternalParamsBuffer {
    float params[4] = {};
    float color1[4] = {};
    float color2[4] = {};
    int32_t flipY[3] = {};
    int32_t padding = 0;
};
static_assert(sizeof(CustomExternalParamsBuffer) == 64);

class postcustomexternalfx : public PostEffectComponent {
public:
    static constexpr int32_t kTypeId = 39;
    static constexpr const char* kVertexPath = "shaders/custom/post/default.vsh";

    static EngineComponent* create(const std::string& name);
    ~postcustomexternalfx() override;

    // Builds from "path"; the new program, built or failed, takes the old
    // one's place.
    void Rebuild() override;
    void OnConfigurationLoaded() override;
    void OnParameterChanged(Cvar* parameter) override;
    void Apply(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
               const Timestep& timestep) override;

    // The block for the textures bound to "sImage1" to "sImage3" (null: the
    // white fallback).
    CustomExternalParamsBuffer FillParams(const GFXAPI::Texture* const textures[3]) const;

    Cvar path;
    Cvar texture1;
    Cvar texture2;
    Cvar texture3;
    Cvar param1;
    Cvar param2;
    Cvar param3;
    Cvar param4;
    Cvar color1;
    Cvar color2;
    ShaderProgram* program = nullptr;

private:
    explicit postcustomexternalfx(const std::string& name);
};
