#include "components/scene/meshrendererfx.h"

#include "../../renderer/deferred_fixture.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/wireframe.h"
#include "graph/output_payload.h"
#include "graph/resource_storage.h"
#include "scene/geometry.h"
#include "scene/gltf_import.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene_component_fixtures.h"
#include "support/temp_dir.h"

#include "gltf_writer.h"

#include <cmath>

#include <string>

using namespace gl;

namespace {

constexpr int32_t kMeshRenderer = 1;
constexpr int32_t kPrimitive = 36;
constexpr int32_t kSceneGroup = 62;
constexpr int32_t kCustomModifier = 50;

// A mesh renderer drawing a primitive's object (a double-sided plane: two
// slots) in front of the camera, hung under a group a root pulls in. The
// primitive itself hangs under nothing, so it draws nothing of its own.
class MeshRendererGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        sceneComponentsRegister();
        root = project.adopt(new FrameRoot);
        EngineComponent* group = make(kSceneGroup, "Group");
        shape = make(kPrimitive, "Shape");
        renderer = make(kMeshRenderer, "Mesh");
        LinkProject::link(root->fx, group->entityPin->id);
        LinkProject::link(group->childPin, renderer->entityPin->id);

        setValue(shape, "type", 5.0f);  // "Doublesided Plane XY"
        setValue(shape, "radius 1", 2.0f);
        shape->OnParameterChanged(parameter(shape, "type"));
        InputPin* obj = renderer->FindInput("obj");
        LinkProject::link(obj, shape->outputs.at(0)->id);
        renderer->OnInputConnected(obj->id);
        parameter(renderer, "position")->SetVec3({0.0f, 0.0f, 5.0f});

        shadowTarget = GFXAPI::fbCreate("test_shadow");
        shadowDepth = GFXAPI::txtCreate("test shadow depth", GFXAPI::TEXTURE_2D, 32, 32,
                                        GFXAPI::DEPTH_COMPONENT32F);
        GFXAPI::fbAttachTexture(shadowTarget, 0, shadowDepth);
        glGenQueries(1, &query);
    }
    void TearDown() override
    {
        raytraceSharedFrameStart(false);
        glDeleteQueries(1, &query);
        GFXAPI::txtDestroy(shadowDepth);
        DeferredTest::TearDown();
    }

    EngineComponent* make(int32_t typeId, const std::string& name)
    {
        return makeSceneComponent(project, typeId, name);
    }
    static Cvar* parameter(EngineComponent* component, const std::string& name)
    {
        return CvarTreeNode::FindCvar(name, component->GetParameterTree());
    }
    static void setValue(EngineComponent* component, const std::string& name, float value)
    {
        parameter(component, name)->value[0] = value;
    }
    Cvar* slotParameter(size_t slot, const std::string& name)
    {
        const CvarTreeNode* materials = renderer->GetParameterTree()->children.at(0);
        return CvarTreeNode::FindCvar(name, materials->children.at(slot));
    }

    struct Drawn {
        GLuint deferred = 0;  // samples that passed
        GLuint shadow = 0;
    };
    // One frame: evaluation, then the renderer's item in the Deferred pass
    // (through the executor, into the G-buffer) and in the Shadowmap pass (as
    // the executor calls it for a cascade, into a small depth target).
    Drawn frame()
    {
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        EXPECT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        list = RenderList{};
        evaluate_project_graph(list, Timestep{});
        materialTableUpload();
        RenderItem* item = nullptr;
        for (RenderItem& candidate : list.items)
            if (candidate.owner == renderer)
                item = &candidate;
        EXPECT_NE(item, nullptr);
        Drawn drawn;
        if (!item) {
            GFXAPI::fbPop();
            return drawn;
        }
        RenderItemPass entry;
        entry.view = camera.view;
        entry.projection = camera.projection;
        entry.camera = &camera;
        entry.item = item;
        glBeginQuery(GL_SAMPLES_PASSED, query);
        execute_render_item_passes({entry}, Timestep{});
        glEndQuery(GL_SAMPLES_PASSED);
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &drawn.deferred);

        GFXAPI::fbPush();
        GFXAPI::fbCurrent = shadowTarget;
        GFXAPI::setcurrent(shadowTarget);
        glClear(GL_DEPTH_BUFFER_BIT);
        GFXAPI::RenderState state;
        state.cullMode = shadowCull;
        GFXAPI::renderStatePush(state);
        glBeginQuery(GL_SAMPLES_PASSED, query);
        item->callback(&camera, &item->matrix, Renderer::Shadowmap, Timestep{});
        glEndQuery(GL_SAMPLES_PASSED);
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &drawn.shadow);
        GFXAPI::renderStatePop();
        GFXAPI::fbPop();
        GFXAPI::fbPop();
        return drawn;
    }

    // The renderer's Geometry pass alone, with or without the frame's shared
    // record current; answers the surfaces it reports.
    std::vector<int32_t> geometryPass(bool shared)
    {
        raytraceSharedStateGet();
        raytraceSharedFrameStart(shared);
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        RenderList items;
        renderer->Update(items, Timestep{});
        items.items.back().callback(&camera, &items.items.back().matrix, Renderer::Geometry, Timestep{});
        return renderer->GetObjectIds();
    }
    const Geometry* drawnGeometry() const
    {
        const auto* record = static_cast<const ResourceRecord*>(FirstLinkPayload(renderer->FindInput("obj")));
        return static_cast<Object*>(record->object)->geometry;
    }

    LinkProject project;
    FrameRoot* root = nullptr;
    EngineComponent* shape = nullptr;
    EngineComponent* renderer = nullptr;
    Camera camera = frontCamera();
    int32_t shadowCull = GFXAPI::CULL_NONE;
    RenderList list;
    GFXAPI::Framebuffer* shadowTarget = nullptr;
    GFXAPI::Texture* shadowDepth = nullptr;
    GLuint query = 0;
};

}  // namespace

TEST_F(MeshRendererGLTest, HiddenObjectStillCastsShadows)
{
    const Drawn shown = frame();
    EXPECT_GT(shown.deferred, 0u);
    EXPECT_GT(shown.shadow, 0u);
    // Records of the frame: the table's default and the two slots.
    EXPECT_EQ(materialTableCount, 3);

    setValue(renderer, "hidden", 1.0f);
    const Drawn hidden = frame();
    EXPECT_EQ(hidden.deferred, 0u);
    EXPECT_EQ(hidden.shadow, shown.shadow);

    setValue(renderer, "shadow cast", 0.0f);
    EXPECT_EQ(frame().shadow, 0u);
}

TEST_F(MeshRendererGLTest, ShadowCastAtOneHalfDrawsWhileTheRecordsSayNo)
{
    setValue(renderer, "shadow cast", 0.5f);
    const Drawn drawn = frame();
    EXPECT_GT(drawn.shadow, 0u);
    EXPECT_EQ(materialTable[1].shadowCast, 0);
    EXPECT_EQ(materialTable[2].shadowCast, 0);
}

TEST_F(MeshRendererGLTest, InvisibleSlotsAreNotDrawn)
{
    const Drawn both = frame();
    slotParameter(0, "visible")->value[0] = 0.0f;
    slotParameter(1, "visible")->value[0] = 0.0f;
    const Drawn none = frame();
    EXPECT_GT(both.deferred, 0u);
    EXPECT_EQ(none.deferred, 0u);
    EXPECT_EQ(none.shadow, 0u);
}

// Each slot is drawn with its own triangle count: the plane's back slot cut
// to the first half of its triangles covers half of what the front slot covers.
TEST_F(MeshRendererGLTest, EachSlotDrawsItsOwnTriangleCount)
{
    InputPin* obj = renderer->FindInput("obj");
    const auto* record = static_cast<const ResourceRecord*>(FirstLinkPayload(obj));
    ASSERT_TRUE(record && record->kind == PinType::Object);
    Geometry* geometry = static_cast<Object*>(record->object)->geometry;
    ASSERT_EQ(geometry->slots.size(), 2u);
    ASSERT_EQ(geometry->slots[0]->triangleCount, geometry->slots[1]->triangleCount);
    frame();
    geometry->slots[1]->triangleCount = geometry->slots[0]->triangleCount / 2;
    geomUpload(geometry);

    slotParameter(1, "visible")->value[0] = 0.0f;
    const GLuint front = frame().shadow;
    slotParameter(0, "visible")->value[0] = 0.0f;
    slotParameter(1, "visible")->value[0] = 1.0f;
    const GLuint back = frame().shadow;
    ASSERT_GT(front, 0u);
    EXPECT_NEAR(double(back) / double(front), 0.5, 0.1) << "front " << front << ", back " << back;
}

// The Geometry pass skins a skinned glTF object at the renderer's "animation
// time": the strip's top bends away at 50 and is back in its rest pose at 0.
TEST_F(MeshRendererGLTest, AnimationTimePosesASkinnedObjectInTheGeometryPass)
{
    TempDir folder;
    {
        ScopedAssetsBase base(folder.path());
        folder.write("rig.gltf", gltfw::skinnedTwoBoneScene(2).gltfEmbedded());
        ASSERT_TRUE(scene_load_gltf("rig.gltf"));
    }
    EngineComponent* skinned = make(kMeshRenderer, "Skinned");
    parameter(skinned, "object")->text = "rig.gltf/mesh/0/Strip";
    skinned->OnParameterChanged(parameter(skinned, "object"));
    auto* strip = static_cast<Object*>(
        static_cast<ResourceRecord*>(CurrentStorage->Find("rig.gltf/mesh/0/Strip"))->object);
    const Geometry* geometry = strip->geometry;

    auto topAfterGeometryPass = [&](float time) {
        setValue(skinned, "animation time", time);
        RenderList items;
        skinned->Update(items, Timestep{});
        items.items.back().callback(&camera, &items.items.back().matrix, Renderer::Geometry, Timestep{});
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        float top[3];
        glGetNamedBufferSubData(geomFindAttribute(geometry, "VTXCoords")->glName, 5 * 12, 12, top);
        return std::vector<float>(top, top + 3);
    };
    const std::vector<float> bent = topAfterGeometryPass(50.0f);
    EXPECT_GT(std::abs(bent[0] - 0.25f), 0.25f);  // bind pose: (0.25, 2, 0)
    const std::vector<float> rest = topAfterGeometryPass(0.0f);
    EXPECT_NEAR(rest[0], 0.25f, 1e-5f);
    EXPECT_NEAR(rest[1], 2.0f, 1e-5f);
}

// Surfaces are counted only in frames with a shared record: a frame without
// one leaves the last frame's, one with every switch off clears them.
TEST_F(MeshRendererGLTest, GeometryPassReportsItsSurfacesOnlyWithASharedRecord)
{
    ASSERT_TRUE(partitionGeometryProgramsInit());
    setValue(renderer, "raytrace", 1.0f);
    EXPECT_EQ(geometryPass(true), (std::vector<int32_t>{0, 1}));
    // A slot drawn nowhere else is still submitted.
    slotParameter(1, "visible")->value[0] = 0.0f;
    EXPECT_EQ(geometryPass(true), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(geometryPass(false), (std::vector<int32_t>{0, 1}));

    // Nothing asks for surfaces: the ids go, the outline is still offered.
    setValue(renderer, "raytrace", 0.0f);
    wireframeClear();
    renderer->selected = true;
    EXPECT_TRUE(geometryPass(true).empty());
    EXPECT_EQ(wireframeEntries().count(renderer->id), 1u);
    renderer->selected = false;
    wireframeClear();

    // Without a usable program in slot 0 nothing is transformed or submitted.
    for (const char* name : {"voxelize", "reflect"}) {
        setValue(renderer, name, 1.0f);
        EXPECT_EQ(geometryPass(true), (std::vector<int32_t>{0, 1})) << name;
        ShaderProgram* program = slotParameter(0, "material")->material->GetProgram(MATERIAL_PASS_GEOMETRY);
        ASSERT_NE(program, nullptr);
        program->error = 1;
        EXPECT_TRUE(geometryPass(true).empty()) << name;
        program->error = 0;
        setValue(renderer, name, 0.0f);
    }
}

TEST_F(MeshRendererGLTest, DoublesidedSlotIsDrawnWhateverTheCulling)
{
    shadowCull = GFXAPI::CULL_BACK;
    GLuint drawn[2] = {};
    for (size_t slot : {0, 1}) {
        slotParameter(slot, "visible")->value[0] = 1.0f;
        slotParameter(1 - slot, "visible")->value[0] = 0.0f;
        drawn[slot] = frame().shadow;
    }
    // One side of the plane faces the camera; the other is culled.
    ASSERT_NE(drawn[0] == 0, drawn[1] == 0) << drawn[0] << " " << drawn[1];
    const size_t away = drawn[0] == 0 ? 0 : 1;
    slotParameter(away, "visible")->value[0] = 1.0f;
    slotParameter(1 - away, "visible")->value[0] = 0.0f;
    slotParameter(away, "doublesided")->value[0] = 1.0f;
    EXPECT_EQ(frame().shadow, drawn[1 - away]);
    shadowCull = GFXAPI::CULL_FRONT;
    EXPECT_EQ(frame().shadow, drawn[1 - away]);
}

// Two modifiers each move the plane by the block bound under its link's
// name: together by both in every pass once the splice has run, 50 updates
// after the link change, and not before.
TEST_F(MeshRendererGLTest, TwoModifiersAreBoundInEveryPassAfterTheSplice)
{
    ASSERT_TRUE(partitionGeometryProgramsInit());
    const Vec3 moves[2] = {{0.5f, 0.0f, 1.0f}, {0.0f, 0.25f, 2.0f}};
    InputPin* vm = renderer->FindInput("vm");
    for (const Vec3& move : moves) {
        EngineComponent* modifier = make(kCustomModifier, "Move" + std::to_string(vm->connections.size()));
        CvarTreeNode::FindCvar("program", modifier->GetParameterTree())->text =
            "vtx_input.pos += {Name}_params.scale;";
        parameter(modifier, "Strength")->SetVec3(move);
        modifier->OnConfigurationLoaded();
        LinkProject::link(vm, modifier->outputs.at(0)->id);
    }
    // The plane's depth at the centre with nothing moved, and moved by 3.
    auto depths = [this] {
        frame();
        return std::make_pair(depthAt(set()->depth[set()->parity], 960, 540), depthAt(shadowDepth, 16, 16));
    };
    const auto at5 = depths();
    parameter(renderer, "position")->SetVec3({0.0f, 0.0f, 8.0f});
    const auto at8 = depths();
    parameter(renderer, "position")->SetVec3({0.0f, 0.0f, 5.0f});
    ASSERT_LT(at5.first, at8.first);
    ASSERT_LT(at5.second, at8.second);

    renderer->OnInputConnected(vm->id);
    for (int i = 0; i < 48; ++i) {
        RenderList items;
        renderer->Update(items, Timestep{});
    }
    EXPECT_EQ(depths(), at5);  // the 49th update
    EXPECT_EQ(depths(), at8);

    // The draws above leave their blocks bound; the pass must bind its own.
    GLint bindingPoints = 0;
    glGetIntegerv(GL_MAX_UNIFORM_BUFFER_BINDINGS, &bindingPoints);
    for (GLint point = 0; point < bindingPoints; ++point)
        glBindBufferBase(GL_UNIFORM_BUFFER, GLuint(point), 0);
    setValue(renderer, "raytrace", 1.0f);
    ASSERT_EQ(geometryPass(true).size(), 2u);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    const Geometry* geometry = drawnGeometry();
    std::vector<float> out(size_t(geometry->vertexCount) * 8);
    glGetNamedBufferSubData(raytraceCurrentShared->transformedVertices->glName, 0, GLsizeiptr(out.size() * 4),
                            out.data());
    const auto* coords = reinterpret_cast<const float*>(geomFindAttributeBuffer(geometry, "VTXCoords"));
    for (size_t v = 0; v < geometry->vertexCount; ++v) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(out[v * 8], coords[v * 3] + 0.5f, 1e-5f);
        EXPECT_NEAR(out[v * 8 + 1], coords[v * 3 + 1] + 0.25f, 1e-5f);
        EXPECT_NEAR(out[v * 8 + 2], coords[v * 3 + 2] + 8.0f, 1e-5f);
    }
}
