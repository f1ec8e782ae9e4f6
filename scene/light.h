#pragma once
// A light: a camera (its view and projection are the shadow map's) with
// shadow and lighting settings. A shadow-casting light draws into one "shadow"
// framebuffer per cascade in use; there is always exactly one cascade.

#include "scene/camera.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

struct Object;

constexpr int kMaxShadowCascades = 4;
constexpr int kPointLightFaces = 6;

// Stored as plain integers: never renumber.
enum class LightType : int32_t {
    Directional = 0,
    Spot = 1,
    Point = 2,
};

struct Light : Camera {
    Light() : Camera(EntityKind::Light) {}
    // Also releases the sub-lights: nothing else refers to them.
    ~Light() override;
    Light(const Light&) = delete;
    Light& operator=(const Light&) = delete;

    Matrix cascadeMatrices[kMaxShadowCascades];  // shadow projection per cascade
    // Made on first use by entLightShadowFramebuffer; a test or renderer may set them.
    GFXAPI::Framebuffer* shadowFramebuffers[kMaxShadowCascades] = {};
    LightType lightType = LightType::Directional;
    GFXAPI::Texture* projectorTexture = nullptr;
    uint8_t lit = 0;  // contributes to lighting
    uint8_t shadowcasting = 0;
    uint8_t volumetric = 0;
    uint8_t area = 0;  // the shape follows the dimensions
    float orthoWidth = 0.0f;
    float orthoHeight = 0.0f;
    uint32_t shadowMapWidth = 0;
    uint32_t shadowMapHeight = 0;
    float roughnessModifier = 1.0f;
    float projectorIntensity = 1.0f;
    uint32_t cascadeCount = 1;
    float cascadeSplits[kMaxShadowCascades] = {};
    // Cull mode of the shadow pass, in GFXAPI::RenderState numbering (0 front, 1 back, 2 none).
    int32_t culling = 1;
    float dimensions[2] = {};
    float intensity = 0.0f;  // 0 or less: left out of the frame's light list
    std::string excludedTags;
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    Object* volumeObject = nullptr;
    Light* subLights[kPointLightFaces] = {};  // faces of a shadow-casting point light
    EngineComponent* ownerComponent = nullptr;
    std::vector<Light*> subLightList;  // the same faces, in creation order
};

// The creators make no GL objects: a shadow-casting light gets its "shadow"
// framebuffer from entLightShadowFramebuffer when it is first drawn into.
Light* entCreateLightSpot(float fov, bool shadow, uint32_t width, uint32_t height);
// A point light is always lit; with shadow it also carries six spot sub-lights
// facing -x, +x, -y, +y, -z and +z (no stage draws them).
Light* entCreateLightPoint(float farPlane, bool shadow, uint32_t width, uint32_t height);
Light* entCreateLightDirectional(float orthoWidth, float orthoHeight, bool shadow, uint32_t width, uint32_t height);

// Near and far of the light and of each of its sub-lights.
void entLightSetNearFar(Light& light, float nearPlane, float farPlane);

// The light's shadow framebuffer of the cascade, made named "shadow" on first
// request; null for a light that casts no shadows or a cascade beyond the
// light's count. Needs the GL context.
GFXAPI::Framebuffer* entLightShadowFramebuffer(Light& light, uint32_t cascade);
