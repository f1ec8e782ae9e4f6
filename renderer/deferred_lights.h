#pragma once
// The frame's lights: packed into the GPU light array "LightProperties" (16
// records), listed in deferredLightList for the passes that bind shadow maps
// and projector images, and applied to the G-buffer by the light pass, one
// full-screen draw for all lights with the environment map and the ray-traced
// reflections. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

struct Light;
struct ShaderProgram;

namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

constexpr uint32_t kMaxDeferredLights = 16;

enum LightRecordFlags : uint32_t {
    kLightFlagDirectional = 0x01,
    kLightFlagSpot = 0x82,
    kLightFlagVolumetricSpot = 0xC2,
    kLightFlagPoint = 0x88,
    kLightFlagShadow = 0x08,
    kLightFlagProjector = 0x10,
    kLightFlagArea = 0x20,
};

// One element of the "LightPropertiesBuffer" array, std140/std430 alike.
struct LightPropertiesRecord {
    float color[4];
    float direction[4];  // world z axis, normalised
    float position[4];
    float up[4];         // world y axis
    float side[4];       // world x axis
    float dimensions[2];
    float unused0[2];
    float intensity;
    float farPlane;
    float cosHalfAngle;  // of the cone; 45 degrees for point lights
    float roughnessModifier;
    uint32_t area;
    uint32_t flags;  // LightRecordFlags
    int32_t projectorSlot;
    float projectorIntensity;
    int32_t shadowSlots[4];  // per cascade
    float cascadeSplits[4];  // directional lights
    float view[16];
    float cascades[4][16];
    float viewCascades[4][16];  // world to the cascade's clip space
};
static_assert(sizeof(LightPropertiesRecord) == 736);

// "DeferredRenderLightsParamsBuffer".
struct DeferredRenderLightsParams {
    uint32_t width;  // of the current set's "deferred_deep"
    uint32_t height;
    uint32_t lightCount;
    float envmapIntensity;
    float raytraceScale;  // ray-trace framebuffer width / "deferred_deep" width
    float raytraceStrength;
    uint32_t reserved[2];
};
static_assert(sizeof(DeferredRenderLightsParams) == 32);

// Entry i is the light of record i; rewritten by every deferredUpdateLights.
extern std::vector<Light*> deferredLightList;

// The CPU copy of the light array (all 16 records); valid until the next update.
const LightPropertiesRecord* deferredLightRecords();

// Packs the lights that are lit or cast shadows, at most 16, in order;
// uploads the whole array when its buffer exists.
void deferredUpdateLights(const std::vector<Light*>& lights);
// Empties the frame's light list when it holds the light (a light about to be
// freed), so nothing binds its maps any more.
void deferredForgetLight(const Light* light);
// Binds projector images and shadow maps of the listed lights to the
// program's "LightProjectorSamplers", "LightShadowmapCmpSamplers" and
// "LightShadowmapSamplers" arrays; slots beyond an array's size are left out.
void deferredBindLightSamplers(ShaderProgram& program);
// The light pass into the current framebuffer. A missing or failed light
// program draws nothing, and the lighting target keeps the previous frame's.
void deferredRenderLights(const std::string& envmapName, float envmapIntensity, float raytraceStrength,
                          GFXAPI::Framebuffer* deep);
// "EnvMapFallback": a 1 x 1 black cube map, made on first use.
GFXAPI::Texture* deferredEnvMapFallback();
// The environment map resource of that name, else the fallback.
GFXAPI::Texture* deferredEnvMapNamed(const std::string& name);
