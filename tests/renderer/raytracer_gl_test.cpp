#include "renderer/raytracer.h"

#include "deferred_fixture.h"
#include "engine/api/framebuffer.h"
#include "engine/shader.h"
#include "renderer/indirect_draw.h"
#include "renderer/raytrace_shared.h"
#include "scene/material.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace gl;

namespace {

class RaytracerTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool roots = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)roots;
        tracer.reset(static_cast<raytracerfx*>(raytracerfx::create("Raytracer")));
        ASSERT_NE(tracer, nullptr);
        shared = raytraceSharedStateGet();
        ASSERT_NE(shared, nullptr);
    }
    void TearDown() override
    {
        tracer.reset();
        raytraceSharedFrameStart(false);
        DeferredTest::TearDown();
    }

    static std::string define(Material* material, const char* name)
    {
        if (!material || !material->deferredProgram)
            return "<no program>";
        auto found = material->deferredProgram->defines.find(name);
        return found == material->deferredProgram->defines.end() ? "<unset>" : found->second;
    }

    RaytraceSharedState* shared = nullptr;
    std::unique_ptr<raytracerfx> tracer;
};

}  // namespace

TEST_F(RaytracerTest, TheFactoryMakesItsMaterialsTargetsAndSharedRecord)
{
    EXPECT_EQ(tracer->shared, shared);
    EXPECT_NE(tracer->raytraceMaterial, nullptr);
    EXPECT_NE(tracer->partitionMaterial, nullptr);
    EXPECT_NE(tracer->visualizeMaterial, nullptr);
    ASSERT_NE(tracer->framebuffer, nullptr);
    EXPECT_EQ(tracer->framebuffer->name, "raytracer_raytrace");
    ASSERT_NE(tracer->fallbackEnvMap, nullptr);
    EXPECT_EQ(tracer->fallbackEnvMap->name, "FallbackEnvMap");
    ASSERT_NE(raytraceFresnelTexture(), nullptr);
    ASSERT_NE(raytracePrimitiveIdTexture(), nullptr);
    // A second ray tracer shares the record and the first one's textures.
    std::unique_ptr<raytracerfx> second(static_cast<raytracerfx*>(raytracerfx::create("Second")));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->shared, shared);
    EXPECT_EQ(raytracePrimitiveIdTexture()->name.find("Second"), std::string::npos);
    EXPECT_NE(raytracePrimitiveIdTexture()->name.find(":PrimitiveIDTagMask"), std::string::npos);
}

TEST_F(RaytracerTest, BounceMaterialsCarryTheirCountAndAreMadeOnce)
{
    const struct {
        float maxBounces;
        const char* define;
    } cases[] = {{1.0f, "2"}, {3.0f, "3"}, {9.0f, "4"}};
    for (const auto& c : cases) {
        Material* material = raytracerMaterialForBounces(*tracer, raytracerBounceCount(c.maxBounces));
        ASSERT_NE(material, nullptr);
        EXPECT_NE(material, tracer->raytraceMaterial);
        EXPECT_EQ(define(material, "MAX_BOUNCES"), c.define) << c.maxBounces;
        EXPECT_EQ(define(material, "PROXY_PASS_STENCIL_PRIMID"), "1");
        EXPECT_EQ(raytracerMaterialForBounces(*tracer, raytracerBounceCount(c.maxBounces)), material);
    }
    // The root's own program is left as it was.
    EXPECT_EQ(define(tracer->raytraceMaterial, "MAX_BOUNCES"), "<unset>");
}

TEST_F(RaytracerTest, LoadingTheConfigurationMakesTheGlassVariant)
{
    tracer->OnConfigurationLoaded();
    EXPECT_EQ(tracer->bounceMaterials.size(), 3u);
    EXPECT_EQ(define(tracer->glassMaterial, "GLASS_REFLECTION_PASS"), "1");
    EXPECT_EQ(define(tracer->glassMaterial, "PROXY_PASS_STENCIL_PRIMID"), "1");
    // Both variants build.
    EXPECT_NE(tracer->glassMaterial->GetProgram(MATERIAL_PASS_DEFERRED), nullptr);
    EXPECT_NE(raytracerMaterialForBounces(*tracer, 4)->GetProgram(MATERIAL_PASS_DEFERRED), nullptr);
}

TEST_F(RaytracerTest, DeletingTheRaytracerLeavesNoCurrentRecordBehind)
{
    raytraceCurrentGeometry = &tracer->geometry;
    raytraceSharedFrameStart(true);
    ASSERT_EQ(raytraceCurrentShared, shared);
    tracer.reset();
    EXPECT_EQ(raytraceCurrentGeometry, nullptr);
    EXPECT_EQ(raytraceCurrentShared, nullptr);
}
