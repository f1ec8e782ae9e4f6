/*
 * Tests that deferredUpdateLights picks which lights to keep, stores them in deferredLightList and
 * packs one LightPropertiesRecord per kept light, read back through deferredLightRecords(). The
 * helpers build the input: Lights owns the created lights and keeps the raw pointer list that is
 * passed in, place sets each light's transform, and valueAt reads record fields by byte offset.
 * Each test builds lights, calls deferredUpdateLights once or twice, and then checks record
 * fields, shadow slot numbering, projector slots and the cap on kept lights.
 */
#include "renderer/deferred_lights.h"

#include "engine/api/texture.h"
#include "scene/light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Copies sizeof(T) bytes starting at a byte offset into a zeroed T, so a test can check a position
// in the record layout without a named field; memcpy avoids misaligned or aliased reads.
template <class T>
T valueAt(const LightPropertiesRecord& record, size_t offset)
{
    T value{};
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof value);
    return value;
}

// entSetupTransformation runs before the view matrix is taken as the rigid inverse of world, since
// view is derived from it. Cascade 0 is set to the projection so that a single-cascade light's
// cascade matrix matches its projection, which the first test relies on at offset 224.
void place(Light& light, Vec3 position, Vec3 rotation)
{
    light.position = position;
    light.rotation = rotation;
    entSetupTransformation(light);
    Matrix::RigidInverse(light.world, light.view);
    light.cascadeMatrices[0] = light.projection;
}

// owned frees every created light when the test ends, while list holds the same raw pointers in
// order, for passing to deferredUpdateLights and comparing with deferredLightList.
struct Lights {
    std::vector<std::unique_ptr<Light>> owned;
    std::vector<Light*> list;
    Light* add(Light* light)
    {
        owned.emplace_back(light);
        list.push_back(light);
        return light;
    }
};

}  // namespace

// Two shadowed spots: the first takes shadow slot 0 and the second, packed after it, takes slot 1.
TEST(DeferredLights, SpotLightWithShadowsTakesTheFirstShadowSlot)
{
    Lights lights;
    Light* spot = lights.add(entCreateLightSpot(60.0f, true, 512, 512));
    place(*spot, {1.0f, 2.0f, 3.0f}, {0.0f, 90.0f, 0.0f});
    spot->intensity = 100.0f;
    spot->farPlane = 200.0f;
    spot->dimensions[0] = 4.0f;
    spot->dimensions[1] = 5.0f;
    spot->color[0] = 0.5f;
    Light* second = lights.add(entCreateLightSpot(30.0f, true, 512, 512));
    place(*second, {}, {});

    deferredUpdateLights(lights.list);
    // Both lights are lit, so none is dropped and the kept list equals the input in order.
    ASSERT_EQ(deferredLightList, lights.list);
    const LightPropertiesRecord& r = deferredLightRecords()[0];
    EXPECT_EQ(valueAt<uint32_t>(r, 116), 0x8Au);
    EXPECT_EQ(valueAt<int32_t>(r, 128), 0);
    // The counter moved on by the first light's one cascade.
    EXPECT_EQ(valueAt<int32_t>(deferredLightRecords()[1], 128), 1);

    // color[0] = 0.5 lands at offset 0.
    EXPECT_EQ(valueAt<float>(r, 0), 0.5f);
    EXPECT_EQ(valueAt<float>(r, 12), 1.0f);
    // Turned 90 degrees about y: the light points along +x.
    EXPECT_NEAR(valueAt<float>(r, 16), 1.0f, 1e-6f);
    EXPECT_NEAR(valueAt<float>(r, 24), 0.0f, 1e-6f);
    EXPECT_EQ(valueAt<float>(r, 28), 0.0f);
    // The position {1, 2, 3} lies at offsets 32 to 40, so x is 1 at 32 and z is 3 at 40, and the
    // float at 44 stays 0.
    EXPECT_EQ(valueAt<float>(r, 32), 1.0f);
    EXPECT_EQ(valueAt<float>(r, 40), 3.0f);
    EXPECT_EQ(valueAt<float>(r, 44), 0.0f);
    // dimensions[0] and dimensions[1] sit side by side at 80 and 84.
    EXPECT_EQ(valueAt<float>(r, 80), 4.0f);
    EXPECT_EQ(valueAt<float>(r, 84), 5.0f);
    // Intensity is at 96 and the far plane at 100.
    EXPECT_EQ(valueAt<float>(r, 96), 100.0f);
    EXPECT_EQ(valueAt<float>(r, 100), 200.0f);
    // A 60 degree cone gives cos(30°) ≈ 0.866, the cosine of half its angle.
    EXPECT_NEAR(valueAt<float>(r, 104), std::cos(30.0f * 3.14159265f / 180.0f), 1e-6f);
    // The view matrix is at 160 and the first cascade matrix (the projection, set by place) at
    // 224, each 16 floats or 64 bytes.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(valueAt<float>(r, 160 + 4 * size_t(i)), spot->view.m[i]) << i;
        EXPECT_EQ(valueAt<float>(r, 224 + 4 * size_t(i)), spot->projection.m[i]) << i;
    }
    Matrix product;
    // The record at 480 must equal view times projection, multiplied in this order by
    // MultiplySafe.
    Matrix::MultiplySafe(spot->view, spot->projection, product);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(valueAt<float>(r, 480 + 4 * size_t(i)), product.m[i]) << i;
    // A single cascade leaves the others zero.
    EXPECT_EQ(valueAt<float>(r, 224 + 64 + 60), 0.0f);
    // 480 + 64 + 60 is the last float of the second view-cascade matrix.
    EXPECT_EQ(valueAt<float>(r, 480 + 64 + 60), 0.0f);
}

// Each case gives one light kind with its expected flags and half-angle cosine: a 90 degree spot
// gives cos(45°) ≈ 0.7071 and a directional light gives 1.
TEST(DeferredLights, FlagsAndConeOfEachKind)
{
    struct Case {
        const char* name;
        // Captureless lambdas in the table convert to this plain function pointer.
        Light* (*make)();
        uint32_t flags;
        float cosine;
    };
    const Case cases[] = {
        {"point", [] { return entCreateLightPoint(100.0f, false, 0, 0); }, 0x88u, 0.70710678f},
        {"directional", [] { return entCreateLightDirectional(10.0f, 10.0f, false, 0, 0); }, 0x01u, 1.0f},
        {"volumetric spot",
         [] {
             // volumetric is set after creation, so the only change from a plain 90 degree spot is
             // that field.
             Light* light = entCreateLightSpot(90.0f, false, 0, 0);
             light->volumetric = 1;
             return light;
         },
         0xC2u, 0.70710678f},
        {"area spot",
         [] {
             Light* light = entCreateLightSpot(90.0f, false, 0, 0);
             light->area = 1;
             return light;
         },
         0xA2u, 0.70710678f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Lights per case frees the last case's light, so each call packs exactly one
        // light.
        Lights lights;
        place(*lights.add(c.make()), {}, {});
        deferredUpdateLights(lights.list);
        ASSERT_EQ(deferredLightList.size(), 1u);
        const LightPropertiesRecord& r = deferredLightRecords()[0];
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_NEAR(r.cosHalfAngle, c.cosine, 1e-6f);
        // area is expected to be 1 exactly when the case's flags hold bit 0x20; only the area spot
        // has it.
        EXPECT_EQ(r.area, c.flags & 0x20u ? 1u : 0u);
    }
}

// The sun uses three cascades, so it takes shadow slots 0 to 2 and the spot after it starts at 3.
TEST(DeferredLights, DirectionalCascadesAndSplits)
{
    Lights lights;
    Light* sun = lights.add(entCreateLightDirectional(10.0f, 10.0f, true, 1024, 1024));
    sun->cascadeCount = 3;
    place(*sun, {0.0f, 10.0f, 0.0f}, {90.0f, 0.0f, 0.0f});
    // All kMaxShadowCascades matrices and splits are filled even beyond cascadeCount; m[0] = c + 1
    // tags each matrix, and the splits run 10, 20, 30, 40.
    for (int c = 0; c < kMaxShadowCascades; ++c) {
        sun->cascadeMatrices[c] = Matrix::Identity();
        sun->cascadeMatrices[c].m[0] = float(c + 1);
        sun->cascadeSplits[c] = 10.0f * float(c + 1);
    }
    Light* spot = lights.add(entCreateLightSpot(45.0f, true, 512, 512));
    place(*spot, {}, {});

    deferredUpdateLights(lights.list);
    const LightPropertiesRecord& r = deferredLightRecords()[0];
    EXPECT_EQ(r.flags, 0x09u);
    // Only the first three slots are assigned, so the fourth stays 0, while all four splits are
    // copied.
    EXPECT_EQ((std::vector<int32_t>(r.shadowSlots, r.shadowSlots + 4)), (std::vector<int32_t>{0, 1, 2, 0}));
    EXPECT_EQ((std::vector<float>(r.cascadeSplits, r.cascadeSplits + 4)), (std::vector<float>{10, 20, 30, 40}));
    for (int c = 0; c < kMaxShadowCascades; ++c) {
        EXPECT_EQ(r.cascades[c][0], float(c + 1)) << c;
        Matrix product;
        Matrix::MultiplySafe(sun->view, sun->cascadeMatrices[c], product);
        // Each view-cascade matrix must match view times that cascade byte for byte.
        EXPECT_EQ(std::memcmp(r.viewCascades[c], product.m, sizeof product.m), 0) << c;
    }
    EXPECT_EQ(deferredLightRecords()[1].shadowSlots[0], 3);
    // Spot lights carry no splits.
    EXPECT_EQ(deferredLightRecords()[1].cascadeSplits[0], 0.0f);
}

// A projector takes the slot counter as it stands when its light is packed
// (shadowed lights before it move the counter on); only where an earlier
// projector already holds that slot does it take the next free one above.
TEST(DeferredLights, ProjectorSlotsFollowTheCounterAndMoveOnlyWhereTheyClash)
{
    enum Kind { Plain, Projector, Shadowed, ShadowedProjector, ShadowedSun };
    struct Case {
        const char* what;
        std::vector<Kind> lights;
        std::vector<int32_t> projectorSlots;  // per light, -1 without a projector
        std::vector<int32_t> firstShadowSlots;  // per light, 0 without shadows
    };
    // Traced on the sun case: the sun uses counter values 0 to 3, so the projector takes 4; the
    // shadowed spot also starts at 4 and moves the counter to 5; the last projector takes 5.
    const Case cases[] = {
        {"a shadowed light, then a projector", {Shadowed, Projector}, {-1, 1}, {0, 0}},
        {"a projector, then a shadowed light", {Projector, Shadowed}, {0, -1}, {0, 0}},
        {"a shadowed projector takes the counter before its own cascade", {ShadowedProjector, Projector},
         {0, 1}, {0, 0}},
        {"a sun's four cascades move the counter by four", {ShadowedSun, Projector, Shadowed, Projector},
         {-1, 4, -1, 5}, {0, 0, 4, 0}},
        {"two projectors on one counter value", {Projector, Projector, Plain}, {0, 1, -1}, {0, 0, 0}},
        {"a moved projector's slot is taken when the counter reaches it",
         {Projector, Projector, Shadowed, Projector}, {0, 1, -1, 2}, {0, 0, 0, 0}},
    };
    // One texture is shared by all projectors; only its address is stored in projectorTexture.
    GFXAPI::Texture image;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lights lights;
        for (Kind kind : c.lights) {
            const bool shadowed = kind == Shadowed || kind == ShadowedProjector || kind == ShadowedSun;
            Light* light = kind == ShadowedSun ? lights.add(entCreateLightDirectional(10.0f, 10.0f, true, 64, 64))
                                               : lights.add(entCreateLightSpot(45.0f, shadowed, 64, 64));
            if (kind == ShadowedSun)
                light->cascadeCount = 4;
            // A projector intensity of 2 tells the record apart from the 1.0 expected for lights
            // without a projector.
            if (kind == Projector || kind == ShadowedProjector) {
                light->projectorTexture = &image;
                light->projectorIntensity = 2.0f;
            }
            place(*light, {}, {});
        }
        deferredUpdateLights(lights.list);
        ASSERT_EQ(deferredLightList.size(), c.lights.size());
        for (size_t i = 0; i < c.lights.size(); ++i) {
            const LightPropertiesRecord& r = deferredLightRecords()[i];
            const bool projector = c.projectorSlots[i] >= 0;
            EXPECT_EQ((r.flags & 0x10u) != 0, projector) << i;
            // The test reads the projector slot at 120, the projector intensity at 124 and the
            // first shadow slot at 128.
            EXPECT_EQ(valueAt<int32_t>(r, 120), projector ? c.projectorSlots[i] : 0) << i;
            EXPECT_EQ(valueAt<float>(r, 124), projector ? 2.0f : 1.0f) << i;
            EXPECT_EQ(valueAt<int32_t>(r, 128), c.firstShadowSlots[i]) << i;
        }
    }
}

// Of 19 lights, the dark one is neither lit nor shadowed and is dropped. That leaves 18, and the
// cap of 16 keeps shadowOnly and the first fifteen points, whose intensities run from 0 to 14.
TEST(DeferredLights, OnlyLitOrShadowCastingLightsArePackedAtMostSixteen)
{
    Lights lights;
    Light* dark = lights.add(entCreateLightSpot(45.0f, false, 0, 0));
    dark->lit = 0;
    Light* shadowOnly = lights.add(entCreateLightSpot(45.0f, true, 64, 64));
    shadowOnly->lit = 0;
    for (int i = 0; i < 17; ++i)
        lights.add(entCreateLightPoint(10.0f, false, 0, 0))->intensity = float(i);

    deferredUpdateLights(lights.list);
    ASSERT_EQ(deferredLightList.size(), 16u);
    EXPECT_EQ(deferredLightList[0], shadowOnly);
    EXPECT_EQ(deferredLightList[15], lights.list[16]);
    EXPECT_EQ(deferredLightRecords()[15].intensity, 14.0f);

    // A shorter list leaves no stale records behind it.
    deferredUpdateLights({shadowOnly});
    EXPECT_EQ(deferredLightList.size(), 1u);
    EXPECT_EQ(deferredLightRecords()[1].flags, 0u);
}
