/*
 * Checks the values that each light creator sets, the sub-lights a shadowed point light carries,
 * how near and far planes spread to them, and when a shadow framebuffer is handed out. expectLight
 * holds every light to the defaults all kinds share, and Expected carries the few fields that
 * differ by kind.
 */
#include "scene/light.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// lit and shadowcasting are compared as 0 or 1 flags.
struct Expected {
    LightType type;
    const char* name;
    float fov;
    float farPlane;
    uint8_t lit;
    uint8_t shadowcasting;
};

// Shared defaults: near plane 0.1, aspect 2, a 512 by 256 shadow map, one cascade, a white colour
// and no framebuffers yet. Only lights made with 512 by 256 maps may be passed in.
void expectLight(const Light& light, const Expected& e, const char* what)
{
    EXPECT_EQ(light.kind, EntityKind::Light) << what;
    EXPECT_EQ(light.lightType, e.type) << what;
    EXPECT_EQ(light.name, e.name) << what;
    EXPECT_EQ(light.fov, e.fov) << what;
    EXPECT_EQ(light.nearPlane, 0.1f) << what;
    EXPECT_EQ(light.farPlane, e.farPlane) << what;
    EXPECT_EQ(light.aspect, 2.0f) << what;
    EXPECT_EQ(light.lit, e.lit) << what;
    EXPECT_EQ(light.shadowcasting, e.shadowcasting) << what;
    EXPECT_EQ(light.shadowMapWidth, 512u) << what;
    EXPECT_EQ(light.shadowMapHeight, 256u) << what;
    EXPECT_EQ(light.cascadeCount, 1u) << what;
    for (float channel : light.color)
        EXPECT_EQ(channel, 1.0f) << what;
    // No GL objects until the light is first drawn into.
    for (GFXAPI::Framebuffer* framebuffer : light.shadowFramebuffers)
        EXPECT_EQ(framebuffer, nullptr) << what;
}

TEST(LightTest, CreatorsSetTheirKindsValues)
{
    struct Case {
        const char* what;
        std::unique_ptr<Light> light;
        Expected expected;
    };
    // The spot keeps its field of view as given, while the point light's first argument becomes
    // its far plane and its field of view is 90. The directional light's name is spelt as the code
    // sets it.
    Case cases[] = {
        {"spot", std::unique_ptr<Light>(entCreateLightSpot(40.0f, false, 512, 256)),
         {LightType::Spot, "LightSpot", 40.0f, 1000.0f, 1, 0}},
        {"spot with shadow", std::unique_ptr<Light>(entCreateLightSpot(40.0f, true, 512, 256)),
         {LightType::Spot, "LightSpot", 40.0f, 1000.0f, 1, 1}},
        {"point", std::unique_ptr<Light>(entCreateLightPoint(250.0f, false, 512, 256)),
         {LightType::Point, "LightPoint", 90.0f, 250.0f, 1, 0}},
        {"directional", std::unique_ptr<Light>(entCreateLightDirectional(10.0f, 20.0f, true, 512, 256)),
         {LightType::Directional, "Lightdirectional", 0.0f, 1000.0f, 1, 1}},
    };
    for (const Case& c : cases)
        expectLight(*c.light, c.expected, c.what);
    // The directional creator's first two arguments become its orthographic width and height.
    EXPECT_EQ(cases[3].light->orthoWidth, 10.0f);
    EXPECT_EQ(cases[3].light->orthoHeight, 20.0f);
    // An unshadowed point light has no sub-lights.
    EXPECT_TRUE(cases[2].light->subLightList.empty());
}

TEST(LightTest, AShadowedPointLightStaysLitAndCarriesSixFaces)
{
    // With shadows the point light itself still has lit 1 and shadowcasting 0; its six spot faces
    // have lit 0 and shadowcasting 1, a 90 field of view and a far plane of 1000, not the point's
    // 80.
    std::unique_ptr<Light> light(entCreateLightPoint(80.0f, true, 512, 256));
    // Nothing draws the faces' shadows, so the light itself keeps lighting.
    expectLight(*light, {LightType::Point, "LightPoint", 90.0f, 80.0f, 1, 0}, "point");

    // The expected rotation of each face, in the order of subLights.
    const Vec3 rotations[kPointLightFaces] = {{0, -90, 0}, {0, 90, 0}, {90, 0, 180},
                                              {-90, 0, 180}, {180, 0, 180}, {0, 0, 0}};
    ASSERT_EQ(light->subLightList.size(), size_t(kPointLightFaces));
    for (int face = 0; face < kPointLightFaces; ++face) {
        const Light* sub = light->subLights[face];
        ASSERT_NE(sub, nullptr);
        // subLights and subLightList hold the same pointers in the same order.
        EXPECT_EQ(light->subLightList[size_t(face)], sub);
        expectLight(*sub, {LightType::Spot, "LightSpot", 90.0f, 1000.0f, 0, 1}, "face");
        EXPECT_EQ(sub->rotation.x, rotations[face].x) << face;
        EXPECT_EQ(sub->rotation.y, rotations[face].y) << face;
        EXPECT_EQ(sub->rotation.z, rotations[face].z) << face;
    }
}

TEST(LightTest, NearAndFarReachTheSubLights)
{
    std::unique_ptr<Light> point(entCreateLightPoint(80.0f, true, 64, 64));
    // Near and far set on a point light are copied to every one of its sub-lights.
    entLightSetNearFar(*point, 0.5f, 40.0f);
    EXPECT_EQ(point->nearPlane, 0.5f);
    EXPECT_EQ(point->farPlane, 40.0f);
    for (const Light* sub : point->subLights) {
        EXPECT_EQ(sub->nearPlane, 0.5f);
        EXPECT_EQ(sub->farPlane, 40.0f);
    }

    std::unique_ptr<Light> spot(entCreateLightSpot(30.0f, false, 64, 64));
    entLightSetNearFar(*spot, 2.0f, 3.0f);
    EXPECT_EQ(spot->nearPlane, 2.0f);
    EXPECT_EQ(spot->farPlane, 3.0f);
    // Setting the planes leaves a spot light's field of view as it was.
    EXPECT_EQ(spot->fov, 30.0f);
}

TEST(LightTest, OnlyShadowCastersWithinTheirCascadesGetAShadowFramebuffer)
{
    // These answers need no GL: nothing is made for them.
    std::unique_ptr<Light> unshadowed(entCreateLightSpot(30.0f, false, 64, 64));
    // An unshadowed light gets no framebuffer; a shadowed one with a single cascade gets none for
    // cascade 1 or 99 and stores none in slot 1.
    EXPECT_EQ(entLightShadowFramebuffer(*unshadowed, 0), nullptr);
    std::unique_ptr<Light> shadowed(entCreateLightSpot(30.0f, true, 64, 64));
    EXPECT_EQ(entLightShadowFramebuffer(*shadowed, 1), nullptr);
    EXPECT_EQ(entLightShadowFramebuffer(*shadowed, 99), nullptr);
    EXPECT_EQ(shadowed->shadowFramebuffers[1], nullptr);
}

}  // namespace
