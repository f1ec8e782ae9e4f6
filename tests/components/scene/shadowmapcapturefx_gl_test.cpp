/*
 * Runs the shadow map capture component on a GL context. Loading leaves an unlit, shadow-casting
 * spot light with light, depth and mask outputs, and parameter edits either rebuild or adjust that
 * light. A frame turns the light's shadow depth into an 8-bit mask wherever something occludes,
 * and keeps a copy of the depth. The fixture stands in for the graph loader and the scene player:
 * it puts each capture in a current project and attaches a hand-filled depth texture to the
 * light's shadow framebuffer. The last test runs a whole frame through a real scene player
 * instead.
 */
#include "components/scene/shadowmapcapturefx.h"

#include "../../graph/scoped_project.h"
#include "../../renderer/deferred_fixture.h"
#include "engine/timestep.h"
#include "components/scene/scene_components.h"
#include "graph/component_types.h"
#include "graph/graph_evaluation.h"
#include "graph/render_list.h"
#include "renderer/deferred_lights.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/sceneplayer.h"
#include "scene/material.h"
#include "renderer/wireframe.h"
#include "scene_component_fixtures.h"
#include "scene/light.h"

#include <glbinding/gl/gl.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace gl;

namespace {

class ShadowmapCaptureTest : public DeferredTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first and the project scope last. Tear-down runs the other way:
        // the captures go with the scope, then the textures are destroyed, and only then is the
        // base fixture torn down.
        DeferredTest::SetUp();
        wireframeClear();
        m_scope.emplace("capture");
    }
    void TearDown() override
    {
        wireframeClear();
        m_scope.reset();
        for (GFXAPI::Texture* texture : m_textures)
            GFXAPI::txtDestroy(texture);
        DeferredTest::TearDown();
    }

    // As the graph loader leaves it: in the project, configuration loaded.
    shadowmapcapturefx* loaded(const char* name = "Capture")
    {
        // The component is in the project's component list before OnConfigurationLoaded runs, in
        // the order the loader uses.
        auto* capture = static_cast<shadowmapcapturefx*>(shadowmapcapturefx::create(name));
        m_scope->project->components->push_back(capture);
        capture->OnConfigurationLoaded();
        return capture;
    }
    // Writes the value and then notifies the component as an edit does, so state derived from it,
    // such as the light, follows.
    static void set(shadowmapcapturefx* capture, Cvar& parameter, float value)
    {
        parameter.value[0] = value;
        capture->OnParameterChanged(&parameter);
    }
    static void set(shadowmapcapturefx* capture, Cvar& parameter, Vec3 value)
    {
        parameter.SetVec3(value);
        capture->OnParameterChanged(&parameter);
    }

    // What the scene player does in a frame: a cleared shadow depth texture
    // attached to the light's framebuffer. Rectangles {x, y, w, h} are then
    // drawn at depth 0.5.
    GFXAPI::Texture* shadowDepth(shadowmapcapturefx* capture, const std::vector<std::array<int, 4>>& boxes)
    {
        Light& light = *capture->light();
        GFXAPI::Texture* depth = GFXAPI::txtCreate("capture test shadow", GFXAPI::TEXTURE_2D, light.shadowMapWidth,
                                                   light.shadowMapHeight, GFXAPI::DEPTH_COMPONENT32F);
        m_textures.push_back(depth);
        // ConvertToMask takes its depth from this attachment; without it the mask keeps its
        // contents, as a later test shows.
        GFXAPI::fbAttachTexture(entLightShadowFramebuffer(light, 0), 0, depth);
        const float cleared = 1.0f;
        // Depth 1 is the far end, so cleared texels occlude nothing. Each box is written at 0.5
        // and counts as occluded.
        glClearTexImage(depth->glName, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &cleared);
        const float near = 0.5f;
        for (const std::array<int, 4>& b : boxes)
            glClearTexSubImage(depth->glName, 0, b[0], b[1], 0, b[2], b[3], 1, GL_DEPTH_COMPONENT, GL_FLOAT, &near);
        return depth;
    }

    static std::vector<uint8_t> readMask(const GFXAPI::Texture* mask)
    {
        std::vector<uint8_t> texels(size_t(mask->width) * mask->height);
        // Byte alignment keeps rows packed, so a buffer of width times height bytes matches what
        // GL writes for any width.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTextureImage(mask->glName, 0, GL_RED, GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
        return texels;
    }

    // Length of column c of the upper 3 x 3.
    static float columnLength(const Matrix& m, int c)
    {
        // With translation in m[3], m[7] and m[11], entries c, 4+c and 8+c form column c, and its
        // length is the scale along that axis.
        return std::sqrt(m.m[c] * m.m[c] + m.m[4 + c] * m.m[4 + c] + m.m[8 + c] * m.m[8 + c]);
    }

    // Optional so that the scope is made only after the base set-up and dropped before the
    // textures in tear-down.
    std::optional<CurrentProjectScope> m_scope;
    std::vector<GFXAPI::Texture*> m_textures;
};

}  // namespace

TEST_F(ShadowmapCaptureTest, DefaultsAfterLoadingOfferAnUnlitShadowCastingSpotAndItsTextures)
{
    shadowmapcapturefx* capture = loaded();
    ASSERT_NE(shadowmapCaptureProgram(), nullptr);
    EXPECT_EQ(shadowmapCaptureProgram()->error, 0);
    const Light& light = *capture->light();
    EXPECT_EQ(light.name, "LightSpot");
    EXPECT_EQ(light.lightType, LightType::Spot);
    EXPECT_FLOAT_EQ(light.fov, 90.0f);
    EXPECT_FLOAT_EQ(light.nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(light.farPlane, 200.0f);
    EXPECT_EQ(light.shadowMapWidth, 1024u);
    EXPECT_EQ(light.shadowMapHeight, 1024u);
    EXPECT_TRUE(light.shadowcasting);
    // Zero intensity and a black colour mean it makes a shadow map but adds no light, which the
    // last test checks in a frame.
    EXPECT_EQ(light.intensity, 0.0f);
    for (float channel : light.color)
        EXPECT_EQ(channel, 0.0f);
    // Culling 2 is what the default parameter value 0, None, maps to in the table further down.
    EXPECT_EQ(light.culling, 2);
    EXPECT_EQ(light.ownerComponent, capture);

    ASSERT_EQ(capture->outputs.size(), 3u);
    const char* const names[] = {"light", "smap", "smask"};
    const int32_t types[] = {PinType::Light, PinType::Texture, PinType::Texture};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(capture->outputs[i]->name, names[i]);
        EXPECT_EQ(capture->outputs[i]->type, types[i]);
    }
    // Each output's payload is a record owned by the capture, and the records are named after the
    // component: Capture/light and Capture/light/mask.
    EXPECT_EQ(capture->outputs[0]->payload, &capture->lightRecord());
    EXPECT_EQ(capture->lightRecord().object, &light);
    EXPECT_EQ(capture->lightRecord().name, "Capture/light");
    EXPECT_EQ(capture->outputs[2]->payload, capture->maskRecord());
    GFXAPI::Texture* mask = capture->mask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(capture->maskRecord()->object, mask);
    EXPECT_EQ(mask->name, "Capture/light/mask");
    EXPECT_EQ(mask->width, 1024u);
    EXPECT_EQ(mask->height, 1024u);
    EXPECT_EQ(mask->imageType, GFXAPI::R8);
}

TEST_F(ShadowmapCaptureTest, PlacementScalesASpotToItsFrustumAndLeavesOtherTypesUnscaled)
{
    shadowmapcapturefx* capture = loaded();
    set(capture, capture->position, Vec3{1.0f, 2.0f, 3.0f});
    set(capture, capture->rotation, Vec3{30.0f, 45.0f, 10.0f});
    Matrix m;
    capture->ComputeMatrix(m);
    // A spot is scaled to its frustum. The width of 400 matches 2 × far × tan(fov / 2) = 2 × 200 ×
    // tan 45°, and the depth is far, 200.
    EXPECT_NEAR(columnLength(m, 0), 400.0f, 1e-3f);
    EXPECT_NEAR(columnLength(m, 1), 400.0f, 1e-3f);
    EXPECT_NEAR(columnLength(m, 2), 200.0f, 1e-3f);
    // Scaling leaves the translation in m[3], m[7] and m[11] as set.
    EXPECT_EQ(m.m[3], 1.0f);
    EXPECT_EQ(m.m[7], 2.0f);
    EXPECT_EQ(m.m[11], 3.0f);

    // Type 1 is directional and type 2 is still a spot, yet neither is scaled to a frustum.
    for (float type : {1.0f, 2.0f}) {
        set(capture, capture->type, type);
        capture->ComputeMatrix(m);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(columnLength(m, c), 1.0f, 1e-5f) << type;
    }
    // Type 2 still makes a spot light, outlined by a box.
    EXPECT_EQ(capture->light()->lightType, LightType::Spot);
    capture->selected = true;
    RenderList outlined;
    capture->Update(outlined, Timestep{});
    // Invoking the callback with no camera still registers the outline under the component's id.
    outlined.items.at(0).callback(nullptr, &outlined.items[0].matrix, Renderer::Deferred, Timestep{});
    EXPECT_EQ(wireframeEntries().at(capture->id).shape, WireframeBox);
    capture->selected = false;

    // The light itself is placed rigidly by the last item: its shadow view
    // keeps the fov, near and far it was given.
    set(capture, capture->type, 0.0f);
    RenderList list;
    capture->Update(list, Timestep{});
    // Two items and one function are expected. The first item carries the frustum-scaled matrix
    // and the second the light's rigid one, still at z 3.
    ASSERT_EQ(list.items.size(), 2u);
    ASSERT_EQ(list.functions.size(), 1u);
    EXPECT_NEAR(columnLength(list.items[0].matrix, 0), 400.0f, 1e-3f);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(columnLength(list.items[1].matrix, c), 1.0f, 1e-5f);
    EXPECT_EQ(list.items[1].matrix.m[11], 3.0f);
}

TEST_F(ShadowmapCaptureTest, ACaptureNothingConsumesIsNotEvaluated)
{
    shadowmapcapturefx* capture = loaded();
    RenderList alone;
    // Loaded into the project but linked to nothing, the capture adds neither items nor functions.
    evaluate_project_graph(alone, Timestep{});
    EXPECT_TRUE(alone.items.empty());
    EXPECT_TRUE(alone.functions.empty());

    auto* root = new FrameRoot;
    m_scope->project->components->push_back(root);
    // Connecting the root's fx input straight to the light output makes the capture part of the
    // frame, and its per-frame function is then queued.
    root->fx->connections.push_back(capture->outputs.at(0)->id);
    RenderList consumed;
    evaluate_project_graph(consumed, Timestep{});
    EXPECT_FALSE(consumed.items.empty());
    ASSERT_EQ(consumed.functions.size(), 1u);
    EXPECT_EQ(consumed.functions[0].owner, capture);
}

TEST_F(ShadowmapCaptureTest, ADirectionalCaptureTakesItsExtentFromTheDimensionsAndOutlinesABox)
{
    shadowmapcapturefx* capture = loaded();
    set(capture, capture->type, 1.0f);
    // Switching to directional zeroes fov and leaves the orthographic extent at 0 until dimensions
    // are set.
    EXPECT_EQ(capture->light()->lightType, LightType::Directional);
    EXPECT_EQ(capture->light()->fov, 0.0f);
    EXPECT_EQ(capture->light()->orthoWidth, 0.0f);
    EXPECT_EQ(capture->light()->orthoHeight, 0.0f);

    set(capture, capture->dimensions, Vec3{50.0f, 30.0f, 0.0f});
    EXPECT_EQ(capture->light()->orthoWidth, 50.0f);
    EXPECT_EQ(capture->light()->orthoHeight, 30.0f);
    capture->selected = true;
    // OnSelected passes the selection on to the light, as checked below.
    capture->OnSelected(true);
    RenderList list;
    capture->Update(list, Timestep{});
    list.items[0].callback(nullptr, &list.items[0].matrix, Renderer::Geometry, Timestep{});
    const WireframeRegistry& entries = wireframeEntries();
    ASSERT_EQ(entries.size(), 1u);
    const WireframeRequest& request = entries.begin()->second;
    EXPECT_TRUE(capture->light()->selected);
    EXPECT_EQ(request.shape, WireframeBox);
    // The box is centred across, with half of 50 and half of 30 on either side, and runs in depth
    // from 0 to the far plane, 200.
    EXPECT_EQ(request.cornerA.x, -25.0f);
    EXPECT_EQ(request.cornerA.y, -15.0f);
    EXPECT_EQ(request.cornerA.z, 0.0f);
    EXPECT_EQ(request.cornerB.x, 25.0f);
    EXPECT_EQ(request.cornerB.y, 15.0f);
    EXPECT_EQ(request.cornerB.z, 200.0f);
}

TEST_F(ShadowmapCaptureTest, OnlyTypeAndResolutionReplaceTheLightAndTheMask)
{
    shadowmapcapturefx* capture = loaded();
    struct Case {
        // A pointer to the parameter member, so one loop can edit each in turn.
        Cvar shadowmapcapturefx::*parameter;
        float value;
        bool replaces;
    };
    const Case cases[] = {
        {&shadowmapcapturefx::nearPlane, 2.0f, false}, {&shadowmapcapturefx::farPlane, 50.0f, false},
        {&shadowmapcapturefx::fov, 45.0f, false},      {&shadowmapcapturefx::culling, 1.0f, false},
        {&shadowmapcapturefx::resolution, 512.0f, true}, {&shadowmapcapturefx::type, 1.0f, true},
    };
    for (const Case& c : cases) {
        const Light* before = capture->light();
        const GFXAPI::Texture* mask = capture->mask();
        set(capture, capture->*c.parameter, c.value);
        // Replacement is judged by pointer identity. Whether or not the light and mask were
        // replaced, the records must point at the current ones and the light must keep its owner.
        EXPECT_EQ(capture->light() != before, c.replaces) << (capture->*c.parameter).name;
        EXPECT_EQ(capture->mask() != mask, c.replaces) << (capture->*c.parameter).name;
        EXPECT_EQ(capture->maskRecord()->object, capture->mask());
        EXPECT_EQ(capture->lightRecord().object, capture->light());
        EXPECT_EQ(capture->light()->ownerComponent, capture);
    }
    // Values set in earlier cases survive the later rebuilds: width 512 from the resolution case,
    // and near 2 and far 50 through the type change.
    EXPECT_EQ(capture->light()->shadowMapWidth, 512u);
    EXPECT_EQ(capture->light()->nearPlane, 2.0f);
    EXPECT_EQ(capture->light()->farPlane, 50.0f);

    // "culling": None, Front, Back.
    const std::pair<float, int32_t> culling[] = {{0.0f, 2}, {1.0f, 0}, {2.0f, 1}};
    for (const auto& [value, mode] : culling) {
        set(capture, capture->culling, value);
        EXPECT_EQ(capture->light()->culling, mode) << value;
    }
}

TEST_F(ShadowmapCaptureTest, ResolutionIsClampedAndTheMaskDispatchCoversEverySide)
{
    struct Case {
        float resolution;
        uint32_t side;
        uint32_t groups;
    };
    // The side is truncated (1024.9 to 1024) and clamped into 1 to 8192. Groups cover it in
    // eights, rounded up: 1000 gives 125, 1020 gives 127.5 raised to 128, and 8192 gives 1024.
    const Case cases[] = {{1000.0f, 1000, 125}, {1020.0f, 1020, 128}, {1024.9f, 1024, 128},
                          {0.0f, 1, 1},         {-5.0f, 1, 1},        {100000.0f, 8192, 1024}};
    for (const Case& c : cases) {
        EXPECT_EQ(shadowmapCaptureResolution(c.resolution), c.side) << c.resolution;
        EXPECT_EQ(shadowmapCaptureGroups(c.side), c.groups) << c.resolution;
    }

    shadowmapcapturefx* capture = loaded();
    set(capture, capture->resolution, 1000.0f);
    shadowDepth(capture, {});
    capture->ConvertToMask(Timestep{});
    // The same group count is dispatched on both axes of the square mask.
    EXPECT_EQ(capture->lastGroupsX(), 125u);
    EXPECT_EQ(capture->lastGroupsY(), 125u);
    set(capture, capture->resolution, 1020.0f);
    shadowDepth(capture, {});
    capture->ConvertToMask(Timestep{});
    EXPECT_EQ(capture->lastGroupsX(), 128u);
    EXPECT_EQ(capture->lastGroupsY(), 128u);
}

TEST_F(ShadowmapCaptureTest, MaskIsSetExactlyWhereSomethingOccludesUpToTheLastRowsAndColumns)
{
    shadowmapcapturefx* capture = loaded();
    set(capture, capture->resolution, 1020.0f);
    // A box in the middle and one in the far corner, within the last 4 texels.
    const std::vector<std::array<int, 4>> boxes = {{300, 200, 150, 100}, {1010, 1012, 10, 8}};
    GFXAPI::Texture* shadow = shadowDepth(capture, boxes);
    // Stale contents must not survive a frame.
    const uint8_t stale = 77;
    // Filling with 77, which is neither 0 nor 255, makes any texel the conversion skips show up as
    // wrong.
    glClearTexImage(capture->mask()->glName, 0, GL_RED, GL_UNSIGNED_BYTE, &stale);
    capture->ConvertToMask(Timestep{});

    const std::vector<uint8_t> mask = readMask(capture->mask());
    size_t wrong = 0;
    for (int y = 0; y < 1020; ++y) {
        for (int x = 0; x < 1020; ++x) {
            bool inside = false;
            for (const std::array<int, 4>& b : boxes)
                inside = inside || (x >= b[0] && x < b[0] + b[2] && y >= b[1] && y < b[1] + b[3]);
            // Every texel must be 255 inside a box and 0 elsewhere, and the count of mismatches
            // must be zero.
            wrong += mask[size_t(y) * 1020 + size_t(x)] != (inside ? 255 : 0);
        }
    }
    EXPECT_EQ(wrong, 0u);

    // The depth on "smap" is a copy that outlives the shadow texture's return
    // to the cache, not that texture itself.
    auto* depth = static_cast<GFXAPI::Texture*>(capture->depthRecord()->object);
    ASSERT_NE(depth, nullptr);
    EXPECT_NE(depth, shadow);
    const float cleared = 1.0f;
    // After the shadow texture is cleared back to 1, the copy must still hold 0.5 at (310, 210),
    // inside the first box.
    glClearTexImage(shadow->glName, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &cleared);
    float copied = 0.0f;
    glGetTextureSubImage(depth->glName, 0, 310, 210, 0, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, sizeof copied,
                         &copied);
    EXPECT_EQ(copied, 0.5f);
}

TEST_F(ShadowmapCaptureTest, WithoutAShadowTextureTheMaskKeepsItsContents)
{
    shadowmapcapturefx* capture = loaded();
    set(capture, capture->resolution, 16.0f);
    // There is no shadowDepth call here, so nothing is attached to the light's framebuffer and the
    // conversion must leave 9 in every texel.
    const uint8_t kept = 9;
    glClearTexImage(capture->mask()->glName, 0, GL_RED, GL_UNSIGNED_BYTE, &kept);
    capture->ConvertToMask(Timestep{});
    for (uint8_t texel : readMask(capture->mask()))
        EXPECT_EQ(texel, kept);
}

TEST_F(ShadowmapCaptureTest, ASceneFrameLeavesTheCapturesMaskWhereABoxStandsInItsView)
{
    // The function-local static runs root material creation and indirect builder set-up once per
    // process, however many tests reach this line.
    static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
    (void)built;
    sceneComponentsRegister();
    std::vector<EngineComponent*>& components = *m_scope->project->components;
    auto* player = static_cast<sceneplayerfx*>(sceneplayerfx::create("Sceneplayer"));
    player->AddChildPin();
    components.push_back(player);
    EngineComponent* cube = ComponentTypeTable[36].factory("Cube");
    cube->AddChildPin();
    cube->AddEntityPin();
    components.push_back(cube);
    // A cube of side 2 ten units along the capture's view axis.
    CvarTreeNode* cubeTree = cube->GetParameterTree();
    // Type, radius, bevel and position are set before OnConfigurationLoaded so that the cube is
    // built from them.
    CvarTreeNode::FindCvar("type", cubeTree)->value[0] = 1.0f;
    CvarTreeNode::FindCvar("radius 1", cubeTree)->value[0] = 1.0f;
    CvarTreeNode::FindCvar("bevel size", cubeTree)->value[0] = 0.0f;
    CvarTreeNode::FindCvar("position", cubeTree)->SetVec3({0.0f, 0.0f, 10.0f});
    cube->OnConfigurationLoaded();
    shadowmapcapturefx* capture = loaded();
    set(capture, capture->resolution, 64.0f);

    // Each connection is followed by OnInputConnected so the player takes up the new link. The
    // assertion confirms a scene now holds the capture's light.
    player->ConnectInput("child", cube->entityPin->id);
    player->OnInputConnected(player->FindInput("child")->id);
    player->ConnectInput("fx", capture->outputs.front()->id);
    player->OnInputConnected(player->FindInput("fx")->id);
    ASSERT_TRUE(sceneplayerAnySceneHolds(capture->light()));

    process_graph_frame(Timestep{});
    // Unlit: it casts its shadow map but lights nothing.
    EXPECT_EQ(std::count(deferredLightList.begin(), deferredLightList.end(), capture->light()), 0);
    const std::vector<uint8_t> mask = readMask(capture->mask());
    ASSERT_EQ(mask.size(), 64u * 64u);
    // The cube, ten units out along the view axis, covers the centre texel while the corners stay
    // clear.
    EXPECT_EQ(mask[32 * 64 + 32], 255);
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[63 * 64 + 63], 0);
    // The cube spans about 2 / (9 * 2 tan 45) of the view: a few texels around the centre.
    size_t set = 0;
    for (uint8_t texel : mask)
        set += texel != 0;
    // Bounds rather than an exact count leave room for rasterisation at the cube's edges.
    EXPECT_GT(set, 16u);
    EXPECT_LT(set, 200u);
}
