/*
 * Builds lights and manages what they own. Each creator starts from createLight's common defaults,
 * then sets its type's fields. A shadow-casting point light owns six spot sub-lights, freed by its
 * destructor. entLightSetNearFar passes near and far on to the sub-lights. Shadow framebuffers are
 * made per cascade only when entLightShadowFramebuffer is first asked for them.
 */
#include "scene/light.h"

#include "engine/api/framebuffer.h"

namespace {

Light* createLight(LightType type, const char* name, bool shadow, uint32_t width, uint32_t height)
{
    auto* light = new Light();
    light->lightType = type;
    light->name = name;
    light->nearPlane = 0.1f;
    light->farPlane = 1000.0f;
    // The aspect follows the shadow map: 1024 by 512 gives 2.
    light->aspect = float(width) / float(height);
    light->lit = 1;
    light->shadowcasting = shadow ? 1 : 0;
    light->shadowMapWidth = width;
    light->shadowMapHeight = height;
    light->cascadeCount = 1;
    return light;
}

}  // namespace

Light::~Light()
{
    // Each face appears once in subLightList, so each is deleted once. subLights holds the same
    // pointers and is not walked here.
    for (Light* face : subLightList)
        delete face;
}

Light* entCreateLightSpot(float fov, bool shadow, uint32_t width, uint32_t height)
{
    Light* light = createLight(LightType::Spot, "LightSpot", shadow, width, height);
    light->fov = fov;
    return light;
}

Light* entCreateLightPoint(float farPlane, bool shadow, uint32_t width, uint32_t height)
{
    // Lit with or without shadow: nothing draws the faces' shadow maps, and a
    // point light switched off for them would light nothing at all.
    Light* light = createLight(LightType::Point, "LightPoint", false, width, height);
    light->fov = 90.0f;
    light->farPlane = farPlane;
    if (!shadow)
        return light;
    // One rotation per face; index face fills both subLights[face] and subLightList.
    static constexpr Vec3 kFaceRotations[kPointLightFaces] = {
        {0.0f, -90.0f, 0.0f}, {0.0f, 90.0f, 0.0f},    {90.0f, 0.0f, 180.0f},
        {-90.0f, 0.0f, 180.0f}, {180.0f, 0.0f, 180.0f}, {0.0f, 0.0f, 0.0f},
    };
    for (int face = 0; face < kPointLightFaces; ++face) {
        Light* sub = entCreateLightSpot(90.0f, true, width, height);
        // The faces cast shadows but add no light of their own.
        sub->lit = 0;
        sub->rotation = kFaceRotations[face];
        light->subLightList.push_back(sub);
        light->subLights[face] = sub;
    }
    return light;
}

Light* entCreateLightDirectional(float orthoWidth, float orthoHeight, bool shadow, uint32_t width, uint32_t height)
{
    Light* light = createLight(LightType::Directional, "Lightdirectional", shadow, width, height);
    light->fov = 0.0f;
    light->orthoWidth = orthoWidth;
    light->orthoHeight = orthoHeight;
    return light;
}

void entLightSetNearFar(Light& light, float nearPlane, float farPlane)
{
    light.nearPlane = nearPlane;
    light.farPlane = farPlane;
    // The array is empty for lights without faces, so only the light itself changes.
    for (Light* face : light.subLights) {
        if (face) {
            face->nearPlane = nearPlane;
            face->farPlane = farPlane;
        }
    }
}

GFXAPI::Framebuffer* entLightShadowFramebuffer(Light& light, uint32_t cascade)
{
    // The cascade must be within both the light's count and the array's size.
    if (cascade >= light.cascadeCount || cascade >= uint32_t(kMaxShadowCascades))
        return nullptr;
    GFXAPI::Framebuffer*& slot = light.shadowFramebuffers[cascade];
    // Only shadow-casting lights get a framebuffer made; a slot set beforehand is returned as it
    // is.
    if (!slot && light.shadowcasting)
        slot = GFXAPI::fbCreate("shadow");
    return slot;
}
