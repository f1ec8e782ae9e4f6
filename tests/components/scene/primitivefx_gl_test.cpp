/*
 * Renders a primitive scene component through the deferred path and reads GPU targets back to
 * check what it draws. The fixture links the primitive under a group and the group under a
 * FrameRoot, so evaluate_project_graph emits its render item. frame() resets the material table,
 * evaluates the graph, uploads the table, and executes only the primitive's items in the Deferred
 * pass. Other tests call the item's callback directly for the Shadowmap and Geometry passes,
 * switch transparency, splice vertex modifiers into its programs, and check the slot values packed
 * into each G-buffer target.
 */
#include "components/scene/primitivefx.h"

#include "../../renderer/deferred_fixture.h"
#include "engine/event_log.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "renderer/modifier_injection.h"
#include "renderer/raytrace_shared.h"
#include "scene/material.h"
#include "scene_component_fixtures.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int32_t kPrimitive = 36;
constexpr int32_t kSceneGroup = 62;

// Moves each vertex by the block's offset, in object or world space.
const char* const kDeclaration = "\nlayout(std140) uniform {Name}\n{\n\tvec4 {Name}_offset;\n};\n";
const char* const kApply = "\n\tvtx_input.pos += {Name}_offset.xyz;\n";

// A primitive hung under a group that a root pulls into every frame, drawn
// into the renderer's G-buffer by the executor as a scene player has it drawn.
class PrimitiveGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        // The root materials and indirect builders are set up once per process: the static's
        // initializer runs only on the first SetUp, and later tests reuse them.
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        sceneComponentsRegister();
        root = project.adopt(new FrameRoot);
        group = make(kSceneGroup, "Group");
        primitive = make(kPrimitive, "Cube");
        // The group's child pin takes the primitive and the root takes the group; a primitive
        // without a parent emits no item, as the loose-primitive unit test shows.
        LinkProject::link(group->childPin, primitive->entityPin->id);
        LinkProject::link(root->fx, group->entityPin->id);
    }

    EngineComponent* make(int32_t typeId, const std::string& name)
    {
        return makeSceneComponent(project, typeId, name);
    }
    Cvar* parameter(const std::string& name) { return CvarTreeNode::FindCvar(name, primitive->GetParameterTree()); }
    Material* slotMaterial(size_t slot)
    {
        // The first child of the parameter tree is the materials branch; each of its children is
        // one slot whose "material" cvar holds that slot's Material.
        const CvarTreeNode* materials = primitive->GetParameterTree()->children.at(0);
        return CvarTreeNode::FindCvar("material", materials->children.at(slot))->material;
    }

    // One frame: evaluation, the material table, the Deferred draws of the
    // primitive's item through the executor. Answers the item count.
    size_t frame(const Camera& camera)
    {
        // Pools advance and the table is reset before evaluation fills it, and the table is
        // uploaded before the draws that read records from it.
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        EXPECT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        RenderList list;
        evaluate_project_graph(list, Timestep{});
        materialTableUpload();
        std::vector<RenderItemPass> ordered;
        for (RenderItem& item : list.items) {
            // Items of the group or other components are skipped, so the returned count covers the
            // primitive's items only; the tests expect one.
            if (item.owner != primitive)
                continue;
            RenderItemPass entry;
            entry.view = camera.view;
            entry.projection = camera.projection;
            entry.camera = const_cast<Camera*>(&camera);
            entry.item = &item;
            entry.pass = Renderer::Deferred;
            ordered.push_back(entry);
        }
        execute_render_item_passes(ordered, Timestep{});
        GFXAPI::fbPop();
        return ordered.size();
    }
    // Samples pixel 960, 540 of the colour target that the current parity selects, the spot the
    // tests aim the shape at.
    std::array<float, 4> centre() const { return rgbaAt(set()->color[set()->parity], 960, 540); }

    LinkProject project;
    FrameRoot* root = nullptr;
    EngineComponent* group = nullptr;
    EngineComponent* primitive = nullptr;
};

}  // namespace

TEST_F(PrimitiveGLTest, CubeLeavesItsAlbedoInTheGBuffer)
{
    // Type 1 with no bevel builds the plain cube. The values are written directly, and only the
    // type change is reported, so the shape is rebuilt once with all three in place.
    parameter("type")->value[0] = 1.0f;
    parameter("bevel size")->value[0] = 0.0f;
    parameter("radius 1")->value[0] = 1.0f;
    primitive->OnParameterChanged(parameter("type"));
    parameter("position")->SetVec3({0.0f, 0.0f, 6.0f});
    parameter("rotation")->SetVec3({30.0f, 40.0f, 0.0f});
    const Camera camera = frontCamera();

    // The cube at z 6 covers the centre pixel, so some albedo is written there; the corner at 20,
    // 20 lies outside it and keeps the cleared black.
    ASSERT_EQ(frame(camera), 1u);
    const std::array<float, 4> albedo = centre();
    EXPECT_GT(albedo[0] + albedo[1] + albedo[2], 0.1f);
    // A corner of the picture shows nothing.
    const std::array<float, 4> corner = rgbaAt(set()->color[set()->parity], 20, 20);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0.0f);

    // Moved out of view, the centre is empty.
    parameter("position")->SetVec3({50.0f, 0.0f, 6.0f});
    // At x 50 the cube leaves the view, so the centre stays black; this shows the first frame's
    // colour came from the cube.
    frame(camera);
    const std::array<float, 4> empty = centre();
    EXPECT_EQ(empty[0] + empty[1] + empty[2], 0.0f);
}

// Hidden, the primitive leaves the G-buffer but still casts its shadow and
// is still submitted in the Geometry pass; without a geometry-pass program
// its surfaces are submitted but no vertices are transformed.
TEST_F(PrimitiveGLTest, HiddenPrimitiveStillCastsAndIsSubmitted)
{
    // The Geometry pass below needs the partition geometry programs; the test stops if they cannot
    // be built.
    ASSERT_TRUE(partitionGeometryProgramsInit());
    parameter("type")->value[0] = 1.0f;
    parameter("radius 1")->value[0] = 1.0f;
    primitive->OnParameterChanged(parameter("type"));
    parameter("position")->SetVec3({0.0f, 0.0f, 6.0f});
    parameter("raytrace")->value[0] = 1.0f;
    const Camera camera = frontCamera();

    // A 32 x 32 depth-only target for the Shadowmap pass. It is cleared to 1 before each draw, so
    // any depth below 1 at its centre was written by the cube.
    GFXAPI::Framebuffer* target = GFXAPI::fbCreate("primitive_shadow");
    GFXAPI::Texture* depth =
        GFXAPI::txtCreate("primitive shadow depth", GFXAPI::TEXTURE_2D, 32, 32, GFXAPI::DEPTH_COMPONENT32F);
    GFXAPI::fbAttachTexture(target, 0, depth);
    // The item's Shadowmap and Geometry passes after a frame's Deferred one.
    uint64_t verticesReserved = 0;
    // Draws the item outside a frame: its Shadowmap pass into that target, then its Geometry pass
    // between raytraceSharedFrameStart(true) and (false). The shared state's reserved vertex count
    // is copied before the second call. Answers whether depth was written at the target's centre.
    auto otherPasses = [&] {
        RenderList list;
        primitive->Update(list, Timestep{});
        EXPECT_EQ(list.items.size(), 1u);
        RenderItem& item = list.items.at(0);
        GFXAPI::fbPush();
        GFXAPI::fbCurrent = target;
        GFXAPI::setcurrent(target);
        GFXAPI::txtClearDepthStencil(depth, 1.0f);
        item.callback(const_cast<Camera*>(&camera), &item.matrix, Renderer::Shadowmap, Timestep{});
        GFXAPI::fbPop();
        RaytraceSharedState* shared = raytraceSharedStateGet();
        raytraceSharedFrameStart(true);
        item.callback(const_cast<Camera*>(&camera), &item.matrix, Renderer::Geometry, Timestep{});
        verticesReserved = shared->verticesReserved;
        raytraceSharedFrameStart(false);
        return depthAt(depth, 16, 16) < 1.0f;
    };
    // Hidden 0 writes albedo and hidden 1 leaves the centre black, yet in both cases the cube
    // still casts into the depth target, keeps object id 0 and reserves vertices.
    for (const float hidden : {0.0f, 1.0f}) {
        SCOPED_TRACE(hidden);
        parameter("hidden")->value[0] = hidden;
        ASSERT_EQ(frame(camera), 1u);
        const std::array<float, 4> albedo = centre();
        EXPECT_EQ(albedo[0] + albedo[1] + albedo[2] > 0.0f, hidden == 0.0f);
        EXPECT_TRUE(otherPasses());
        EXPECT_EQ(primitive->GetObjectIds(), std::vector<int32_t>{0});
        EXPECT_GT(verticesReserved, 0u);
    }
    ShaderProgram* program = slotMaterial(0)->GetProgram(MATERIAL_PASS_GEOMETRY);
    ASSERT_NE(program, nullptr);
    // With error set on slot 0's geometry-pass program, the Geometry pass still yields object id 0
    // but reserves no vertices.
    program->error = 1;
    otherPasses();
    EXPECT_EQ(primitive->GetObjectIds(), std::vector<int32_t>{0});
    EXPECT_EQ(verticesReserved, 0u);
    // Cleared again so the program is left as it was built.
    program->error = 0;
    GFXAPI::txtDestroy(depth);
}

TEST_F(PrimitiveGLTest, TransparentPrimitiveDrawsIntoTheParticleTarget)
{
    for (const float transparent : {0.0f, 0.6f}) {
        parameter("transparent")->value[0] = transparent;
        RenderList list;
        primitive->Update(list, Timestep{});
        ASSERT_EQ(list.items.size(), 1u);
        // 0.6 lies above the 0.5 threshold the expectation uses, so it goes to the particle
        // target; 0 stays in the G-buffer.
        EXPECT_EQ(list.items[0].target, transparent > 0.5f ? RenderItem::TargetParticles : RenderItem::TargetGBuffer);
    }
}

TEST_F(PrimitiveGLTest, SplicedProgramsBuildWithNoneOneAndThreeModifiers)
{
    // Three vertex-modifier records, each with its own 16-byte block (one vec4 under std140); only
    // record 1 gets stage 1. offer() hands each record out on the project's source and answers its
    // link id.
    std::vector<ModifierInjection> records(3);
    std::vector<GFXAPI::Buffer*> blocks;
    std::vector<int32_t> links;
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(GFXAPI::bufCreate("offset", 16));
        records[size_t(i)] = ModifierInjection("vertexmodifier/m" + std::to_string(i), kApply, kDeclaration,
                                               blocks.back());
        records[size_t(i)].stage = i == 1 ? 1 : 0;
        links.push_back(project.source()->offer(PinType::VertexModifier, &records[size_t(i)]));
    }
    InputPin* vm = primitive->FindInput("vm");
    const Camera camera = frontCamera();
    parameter("position")->SetVec3({0.0f, 0.0f, 30.0f});
    for (size_t count : {size_t(3), size_t(1), size_t(0)}) {
        SCOPED_TRACE(count);
        // Links the first count records, with counts tried in the order 3, 1, 0, so each round
        // drops links from the previous build.
        vm->connections.assign(links.begin(), links.begin() + std::ptrdiff_t(count));
        EventLog::Clear();
        // Reporting the connection logs the rebuild request at once. The 49 updates that follow
        // must not splice yet; the update inside frame() is the 50th.
        primitive->OnInputConnected(vm->id);
        // The splice runs in the 50th frame after the link change.
        for (int i = 0; i < 49; ++i) {
            RenderList list;
            primitive->Update(list, Timestep{});
        }
        EXPECT_EQ(eventLog().text, "Rebuild program initiated\n");
        frame(camera);
        // The rebuilt programs report themselves after the splice's line.
        EXPECT_EQ(eventLog().text.rfind("Rebuild program initiated\nRebuild shader. Inject vertex modifiers\n", 0), 0u)
            << eventLog().text;
        // Both the Deferred and Shadowmap programs build without error and carry the block named
        // by modifierLinkPrefix for each linked record only. At count 1, only link 0's block is
        // present.
        for (MaterialPass pass : {MATERIAL_PASS_DEFERRED, MATERIAL_PASS_SHADOWMAP}) {
            ShaderProgram* program = slotMaterial(0)->GetProgram(pass);
            ASSERT_NE(program, nullptr);
            EXPECT_EQ(program->error, 0);
            for (size_t link = 0; link < 3; ++link)
                EXPECT_EQ(program->uniformBlocks.count(modifierLinkPrefix(link)), link < count ? 1u : 0u);
        }
        // Of the tried counts, only 3 links record 1, the one with stage 1. The world-transform
        // define then holds its apply text with {Name} replaced by VM1, and it is empty at counts
        // 1 and 0.
        EXPECT_EQ(slotMaterial(0)->deferredProgram->defines.at("INLINE_VERTEX_MODIFIERS_TRANSFORM_WORLD_BLOCK"),
                  count == 3 ? replaceNamePlaceholders(kApply, "VM1") : std::string());
    }
    for (GFXAPI::Buffer* block : blocks)
        GFXAPI::bufDestroy(block);
}

// The slot's values reach every G-buffer target through the primitive's own
// draw: its record index, the record's fields, its switches as attributes.
TEST_F(PrimitiveGLTest, SlotValuesReachEveryGBufferTarget)
{
    // A turned cube, so that the centre is a face that is not square to the view.
    parameter("type")->value[0] = 1.0f;
    parameter("bevel size")->value[0] = 0.0f;
    parameter("radius 1")->value[0] = 1.0f;
    primitive->OnParameterChanged(parameter("type"));
    parameter("position")->SetVec3({0.3f, -0.2f, 6.0f});
    parameter("rotation")->SetVec3({30.0f, 40.0f, 10.0f});
    const Camera camera = frontCamera();
    // The first slot of the materials branch. setSlot copies values straight into one of its cvars
    // and fails the test when the name is not found.
    const CvarTreeNode* slot = primitive->GetParameterTree()->children.at(0)->children.at(0);
    const auto setSlot = [slot](const char* name, std::initializer_list<float> values) {
        Cvar* cvar = CvarTreeNode::FindCvar(name, slot);
        ASSERT_NE(cvar, nullptr) << name;
        std::copy(values.begin(), values.end(), cvar->value);
    };
    // Every value different, so that a field read from the wrong place shows.
    setSlot("diffuse", {0.8f, 0.3f, 0.1f, 1.0f});
    setSlot("emmisive", {0.05f, 0.2f, 0.7f, 1.0f});
    setSlot("emissive factor", {0.9f});
    setSlot("roughness", {0.35f});
    setSlot("metalness", {0.6f});
    setSlot("transparency", {0.25f});

    struct Case {
        const char* what;
        float flat, reflective, ssr;
        uint32_t attributes;  // shadow receive 0x1, flat 0x2, reflective 0x4, ssr 0x8
    };
    // "lit" expects shadow receive and reflective, 0x5; "flat" expects shadow receive, flat and
    // ssr, 0xB. Shadow receive is set in both without being touched here.
    const Case cases[] = {{"lit", 0.0f, 1.0f, 0.0f, 0x1u | 0x4u}, {"flat", 1.0f, 0.0f, 1.0f, 0x1u | 0x2u | 0x8u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setSlot("flat", {c.flat});
        setSlot("reflective", {c.reflective});
        setSlot("ssr", {c.ssr});
        ASSERT_EQ(frame(camera), 1u);
        const GBufferSet& s = *set();
        const std::array<float, 4> albedo = centre();
        // Alpha 0.75 is 1 less the transparency 0.25; the colour channels are the diffuse values
        // unchanged.
        const float expectedAlbedo[4] = {0.8f, 0.3f, 0.1f, 0.75f};
        const std::array<float, 4> emissive = rgbaAt(deferredTargets().emissive, 960, 540);
        // Emissive is the colour times the emissive factor, for example 0.05 * 0.9 = 0.045 in red.
        const float expectedEmissive[3] = {0.05f * 0.9f, 0.2f * 0.9f, 0.7f * 0.9f};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(albedo[size_t(i)], expectedAlbedo[i], 1e-3f) << "albedo " << i;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(emissive[size_t(i)], expectedEmissive[i], 1e-3f) << "emissive " << i;
        const std::vector<uint16_t> material =
            readRegion<uint16_t>(s.materialTags, 960, 540, 1, 1, gl::GL_RGBA_INTEGER, gl::GL_UNSIGNED_SHORT, 4);
        // The low byte holds metalness and the high byte roughness, each scaled to 255: 0.6 * 255
        // = 153, and 0.35 * 255 = 89.25 stored as 89.
        EXPECT_EQ(material[0] & 0xFFu, 153u);  // metalness 0.6
        EXPECT_EQ(material[0] >> 8, 89u);      // roughness 0.35
        EXPECT_EQ(material[1], 1u);            // the frame's first record
        const uint32_t normal =
            readRegion<uint32_t>(s.normalAttribute, 960, 540, 1, 1, gl::GL_RED_INTEGER, gl::GL_UNSIGNED_INT, 1)[0];
        // The top byte of the normal word carries the four attribute bits listed in Case.
        EXPECT_EQ(normal >> 24, c.attributes) << std::hex << normal;
    }
}
