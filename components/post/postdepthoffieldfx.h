#pragma once
// "Post: DepthOfField": blur that grows with the distance from a focus plane.
// A first pass turns the scene's depth (from the current G-buffer set) into a
// circle of confusion per pixel; a second gathers the image over each pixel's
// circle. Both programs serve every instance.

#include "components/post/post_effect.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

struct ShaderProgram;

// The uniform block "PostDepthOfFieldParamsBuffer" of both passes (64 bytes).
struct PostDepthOfFieldParamsBuffer {
    float width = 0.0f;
    float height = 0.0f;
    float inverseWidth = 0.0f;
    float inverseHeight = 0.0f;
    float viewWidth = 0.0f;   // 2 tan(fov / 2) x width / height
    float viewHeight = 0.0f;  // 2 tan(fov / 2)
    float padding0 = 0.0f;
    float padding1 = 0.0f;
    float nearPlane = 0.0f;
    float farPlane = 0.0f;
    float nearFar2 = 0.0f;      // 2 near far
    float farMinusNear = 0.0f;  // far - near
    float focusPoint = 0.0f;    // far x "Focus Point"
    float focusScale = 0.0f;    // far x "Focus Scale"
    float far = 0.0f;
    float debugBlurSize = 0.0f;
};
static_assert(sizeof(PostDepthOfFieldParamsBuffer) == 64);

class postdepthoffieldfx : public PostEffectComponent {
public:
    static constexpr int32_t kTypeId = 45;

    static EngineComponent* create(const std::string& name);
    ~postdepthoffieldfx() override;

    // Without a camera or a current G-buffer set there is no depth to focus
    // on: the image passes through unchanged.
    void Apply(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
               const Timestep& timestep) override;

    static PostDepthOfFieldParamsBuffer FillParams(const Camera& camera, uint32_t width, uint32_t height,
                                                   float focusPoint, float focusScale, bool debugBlurSize);

    // The class's two programs, built by the first factory call that finds no
    // main program; hot reload mends a failed one in place.
    static ShaderProgram* cocProgram;
    static ShaderProgram* mainProgram;

    Cvar focusPoint;
    Cvar focusScale;
    Cvar debugBlurSize;
    GFXAPI::Framebuffer* cocFramebuffer = nullptr;  // "DOF:TempCOC"

private:
    explicit postdepthoffieldfx(const std::string& name);
};
