/*
 * Tests for the light component. Each test builds a component the way the graph loader does,
 * changes its parameters through the same change callback the editor uses, and checks the Light it
 * publishes on its single output. Some changes edit the light in place and others swap in a new
 * Light, so tests check pointer identity, that settings and selection carry over, and that the old
 * light is freed and dropped from the deferred light list. Other cases cover how stored float
 * choices map to resolutions and cull modes, the area-light transform and scale handle, and the
 * outline shapes a selected light submits.
 */
#include "renderer/lightcomponent.h"

#include "graph/project.h"
#include "graph/render_list.h"
#include "graph/scoped_project.h"
#include "renderer/deferred_lights.h"
#include "renderer/wireframe.h"
#include "scene/light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include <cmath>
#include <memory>

namespace {

class LightComponentTest : public ::testing::Test {
protected:
    // The wireframe registry is global and keyed by component id, so it is cleared here; otherwise
    // a request left by an earlier test could satisfy this test's lookups.
    LightComponentTest() { wireframeClear(); }
    // Runs before the scope deletes the components (each frees what it retired).
    ~LightComponentTest() override { wireframeClear(); }

    // A component as the graph loader leaves it: in the project, configuration loaded.
    lightcomponent* loaded(const char* name = "Light")
    {
        // create answers the base component type, so the result is cast. The name also prefixes
        // the output record's name, which is "Light/light" for the default.
        auto* light = static_cast<lightcomponent*>(lightcomponent::create(name));
        // Putting the component in the project's list lets the scope delete it at the end of the
        // test.
        project->components->push_back(light);
        // The Light is only built here, so light() is not used before this call.
        light->OnConfigurationLoaded();
        return light;
    }

    // Writes the first value slot, then raises the change callback as the editor would. Writing
    // the value alone would leave the Light unchanged.
    void set(lightcomponent* light, Cvar& parameter, float value)
    {
        parameter.value[0] = value;
        light->OnParameterChanged(&parameter);
    }

    // Declared before project, so it is already built when project is initialised from it, because
    // members initialise in declaration order.
    CurrentProjectScope m_scope{"light-component"};
    Project* project = m_scope.project;
};

}  // namespace

TEST_F(LightComponentTest, DefaultsAfterLoadingOfferALitSpotLight)
{
    lightcomponent* component = loaded();
    const Light& light = *component->light();
    EXPECT_EQ(light.name, "LightSpot");
    EXPECT_EQ(light.lightType, LightType::Spot);
    EXPECT_FLOAT_EQ(light.fov, 90.0f);
    EXPECT_FLOAT_EQ(light.nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(light.farPlane, 200.0f);
    EXPECT_EQ(light.shadowMapWidth, 2048u);
    EXPECT_EQ(light.shadowMapHeight, 2048u);
    EXPECT_FALSE(light.shadowcasting);
    EXPECT_TRUE(light.lit);
    EXPECT_EQ(light.color[0], 1.0f);
    EXPECT_EQ(light.color[3], 0.0f);
    EXPECT_FLOAT_EQ(light.intensity, 100.0f);
    // A stored cull mode of 1 is what lightCullingMode gives for choice 2, as the table in the
    // next test shows.
    EXPECT_EQ(light.culling, 1);
    EXPECT_EQ(light.ownerComponent, component);

    ASSERT_EQ(component->outputs.size(), 1u);
    EXPECT_EQ(component->outputs[0]->name, "light");
    EXPECT_EQ(component->outputs[0]->type, PinType::Light);
    // The pin carries the component's output record, and that record points at the Light. A
    // replaced light is therefore reached through the same pin.
    EXPECT_EQ(component->outputs[0]->payload, &component->outputRecord());
    EXPECT_EQ(component->outputRecord().name, "Light/light");
    EXPECT_EQ(component->outputRecord().object, &light);
    EXPECT_TRUE(component->IsDependencyOnly());
}

// Any float is mapped. Negative values and NaN fall to the smallest size, 512. Values past the top
// choice, including infinity, 3e9 and 1e38, land on the largest, 8192. 2 gives 2048.
TEST_F(LightComponentTest, ChoicesMapToResolutionsAndCullModes)
{
    struct Resolution {
        float value;
        uint32_t size;
    };
    // A null in "graph.json" reads as NaN; a hand-edited file may hold anything.
    for (const Resolution& c : {Resolution{0, 512}, Resolution{2, 2048}, Resolution{5.9f, 8192},
                                Resolution{9, 8192}, Resolution{-1, 512}, Resolution{NAN, 512},
                                Resolution{INFINITY, 8192}, Resolution{-INFINITY, 512}, Resolution{3e9f, 8192},
                                Resolution{-3e9f, 512}, Resolution{1e38f, 8192}})
        EXPECT_EQ(lightShadowmapResolution(c.value), c.size) << c.value;

    struct Culling {
        float value;
        int32_t mode;
    };
    // Choices 0, 1 and 2 give modes 2, 0 and 1. Any other choice, such as 4, gives the fallback
    // passed as the second argument, here 7.
    for (const Culling& c : {Culling{0, 2}, Culling{1, 0}, Culling{2, 1}, Culling{4, 7}})
        EXPECT_EQ(lightCullingMode(c.value, 7), c.mode) << c.value;

    // The same mappings apply when the value arrives through the change callback.
    lightcomponent* component = loaded();
    set(component, component->shadowmapResolution, 9.0f);
    EXPECT_EQ(component->light()->shadowMapWidth, 8192u);
    set(component, component->shadowmapResolution, -1.0f);
    EXPECT_EQ(component->light()->shadowMapWidth, 512u);
    set(component, component->culling, 0.0f);
    EXPECT_EQ(component->light()->culling, 2);
}

// Type 2 is directional. Its fov is zeroed, and the ortho extent is 200 by 200 with the loaded
// defaults.
TEST_F(LightComponentTest, DirectionalLightTakesItsOrthoExtentFromTheDimensions)
{
    lightcomponent* component = loaded();
    set(component, component->type, 2.0f);
    const Light& light = *component->light();
    EXPECT_EQ(light.lightType, LightType::Directional);
    EXPECT_EQ(light.fov, 0.0f);
    EXPECT_EQ(light.orthoWidth, 200.0f);
    EXPECT_EQ(light.orthoHeight, 200.0f);
}

// Intensity and colour edit the current Light in place. Turning on shadow casting swaps in a new
// Light and repoints the output record at it, so downstream readers follow the swap.
TEST_F(LightComponentTest, OnlyKindResolutionAndShadowChangesReplaceTheLight)
{
    lightcomponent* component = loaded();
    Light* first = component->light();
    set(component, component->intensity, 5.0f);
    component->color.value[1] = 0.5f;
    component->OnParameterChanged(&component->color);
    EXPECT_EQ(component->light(), first);
    EXPECT_EQ(first->intensity, 5.0f);
    EXPECT_EQ(first->color[1], 0.5f);

    set(component, component->shadowcasting, 1.0f);
    EXPECT_NE(component->light(), first);
    EXPECT_TRUE(component->light()->shadowcasting);
    EXPECT_EQ(component->outputRecord().object, component->light());
    // Settings carry over to the new light.
    EXPECT_EQ(component->light()->intensity, 5.0f);
}

// i % 6 cycles through 0..5, so every step changes the resolution and replaces the light. The
// retired count stays zero because each old light is freed at once when no scene lists it.
TEST_F(LightComponentTest, ReplacedLightsAreFreedOnceNoSceneListsThem)
{
    lightcomponent* component = loaded();
    EXPECT_EQ(lightRetiredCount(), 0u);
    // Every replacement would leave one light behind: none may stay.
    for (int i = 0; i < 20; ++i)
        set(component, component->shadowmapResolution, float(i % 6));
    EXPECT_EQ(lightRetiredCount(), 0u);

    // The frame's light list forgets a freed light.
    deferredUpdateLights({component->light()});
    // The frame's list now holds the current light. A type change frees that light, and the list
    // must drop it rather than keep a dangling pointer.
    ASSERT_EQ(deferredLightList.size(), 1u);
    set(component, component->type, 0.0f);
    EXPECT_TRUE(deferredLightList.empty());
}

// With area on, dimensions (3, 2, 9) scale x and y only. z keeps 1, so the matrix diagonal is 3,
// 2, 1, and the position lands in the last column at elements 3, 7 and 11.
TEST_F(LightComponentTest, AreaLightScalesItsPlacementAndOffersAScaleHandle)
{
    lightcomponent* component = loaded();
    component->position.SetVec3({1.0f, 2.0f, 3.0f});
    component->dimensions.SetVec3({3.0f, 2.0f, 9.0f});
    set(component, component->area, 1.0f);

    Matrix m;
    component->ComputeMatrix(m);
    EXPECT_FLOAT_EQ(m.m[0], 3.0f);
    EXPECT_FLOAT_EQ(m.m[5], 2.0f);
    EXPECT_FLOAT_EQ(m.m[10], 1.0f);
    EXPECT_FLOAT_EQ(m.m[3], 1.0f);
    EXPECT_FLOAT_EQ(m.m[7], 2.0f);
    EXPECT_FLOAT_EQ(m.m[11], 3.0f);
    Cvar* handles[3] = {};
    // The third handle is the scale handle, and an area light offers its dimensions as that
    // handle. With area off there is no scale handle and the diagonal returns to 1.
    EXPECT_TRUE(component->GetTransformHandles(&handles[0], &handles[1], &handles[2]));
    EXPECT_EQ(handles[2], &component->dimensions);

    set(component, component->area, 0.0f);
    component->ComputeMatrix(m);
    EXPECT_FLOAT_EQ(m.m[0], 1.0f);
    EXPECT_FLOAT_EQ(m.m[5], 1.0f);
    component->GetTransformHandles(&handles[0], &handles[1], &handles[2]);
    EXPECT_EQ(handles[2], nullptr);
}

// A 90 degree turn about y moves the x axis, scaled by 3, from element 0 to element 8. y keeps its
// scale of 2. The sign is left unchecked through fabs.
TEST_F(LightComponentTest, RotationAndScaleCombineAsRotationTimesScale)
{
    lightcomponent* component = loaded();
    component->rotation.SetVec3({0.0f, 90.0f, 0.0f});
    component->dimensions.SetVec3({3.0f, 2.0f, 0.0f});
    set(component, component->area, 1.0f);
    Matrix m;
    component->ComputeMatrix(m);
    // Column 0 (the local x axis, scaled by 3) turns onto -z.
    EXPECT_NEAR(m.m[0], 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(m.m[8]), 3.0f, 1e-5f);
    EXPECT_NEAR(m.m[5], 2.0f, 1e-5f);
}

// Selection together with a range of 100 makes Update submit one G-buffer item. Its callback runs
// once before the cases to prepare the outline.
TEST_F(LightComponentTest, SelectedLightsSubmitTheirOutline)
{
    lightcomponent* component = loaded();
    component->selected = true;
    component->OnSelected(true);
    set(component, component->range, 100.0f);

    RenderList list;
    component->Update(list, Timestep{});
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].owner, component);
    EXPECT_EQ(list.items[0].target, RenderItem::TargetGBuffer);
    list.items[0].callback(nullptr, &list.items[0].matrix, Renderer::Deferred, Timestep{});

    struct Case {
        float type;
        float area;
        Vec3 a;
        Vec3 b;
        int32_t shape;
    };
    // The shapes by the numbers the outline stage draws: 0 box, 1 sphere, 2 cone.
    const Case cases[] = {
        {1, 0, {-100, -100, 0}, {100, 100, 100}, 2},  // spot, fov 90
        {0, 0, {-50, -50, -50}, {50, 50, 50}, 1},     // point
        {2, 0, {-100, -100, 0}, {100, 100, 100}, 0},  // directional, 200 x 200
        {1, 1, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 0},
    };
    // Type and area changes replace the light, so each case also checks that selection survives.
    // Requests are keyed by component id, and each submit overwrites the last one. Spot at fov 90
    // and range 100 spans ±100 at depth 100. The point sphere spans ±50. Directional uses its 200
    // by 200 extent. An area light draws a unit box that its matrix scales.
    for (const Case& c : cases) {
        set(component, component->type, c.type);
        set(component, component->area, c.area);
        component->SubmitWireframe(&list.items[0].matrix);
        const WireframeRequest& request = wireframeEntries().at(component->id);
        EXPECT_EQ(request.shape, c.shape) << c.type;
        EXPECT_NEAR(request.cornerA.x, c.a.x, 1e-3f) << c.type;
        EXPECT_NEAR(request.cornerA.z, c.a.z, 1e-3f) << c.type;
        EXPECT_NEAR(request.cornerB.y, c.b.y, 1e-3f) << c.type;
        EXPECT_NEAR(request.cornerB.z, c.b.z, 1e-3f) << c.type;
        EXPECT_EQ(component->light()->selected, 1) << "kept across replacement";
    }
}

// A texture name with no match leaves the light without a projector rather than keeping an old
// one.
TEST_F(LightComponentTest, UnknownProjectedImageLeavesNoProjector)
{
    lightcomponent* component = loaded();
    component->projectedImage.text = "no such texture";
    component->OnParameterChanged(&component->projectedImage);
    EXPECT_EQ(component->light()->projectorTexture, nullptr);
}
