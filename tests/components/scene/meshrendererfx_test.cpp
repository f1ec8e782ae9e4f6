/*
 * Tests the mesh renderer's parameter tree without drawing: its eleven top-level parameters, its
 * "Material N" branches, and how a linked object's slots label, show, save and colour those
 * branches. Objects come from TestObject, linked to the "obj" input as the node editor does or
 * looked up by name in the storage. The reload tests replay the graph loader's order (factory,
 * links, Rebuild, saved JSON, OnConfigurationLoaded) and check that saved values and slot
 * materials survive without error messages. A last test checks how componentTagsMask turns tag
 * indices into bits.
 */
#include "components/scene/meshrendererfx.h"

#include "components/scene/mesh_draw.h"
#include "graph/cvar_json.h"
#include "graph/graph_evaluation.h"
#include "scene/geometry.h"
#include "scene/object.h"
#include "scene_component_fixtures.h"
#include "support/log_capture.h"

#include <string>
#include <vector>

namespace {

// Type id passed to the fixture's make to build a mesh renderer.
constexpr int32_t kMeshRenderer = 1;

// An object of `slots` named slots, slot i coloured (i / 10, 0.5, 1, 1) with
// transparency, roughness and metalness from i.
struct TestObject {
    // Slot i gets diffuse (i/10, 0.5, 1, 1), emissive green 0.25, transparency 0.1i, roughness
    // 0.05i and metalness 0.02i; slot 5, for example, has diffuse red 0.5 and metalness 0.1. The
    // record points at the member object, so a copy's record would still point at the original
    // object.
    explicit TestObject(int32_t slots)
    {
        object.geometry = geomCreate(3, slots, {geomAttrCoords});
        for (int32_t i = 0; i < slots; ++i) {
            GeometrySlot& slot = *object.geometry->slots[size_t(i)];
            slot.name = "part" + std::to_string(i);
            const float colour[4] = {float(i) / 10.0f, 0.5f, 1.0f, 1.0f};
            std::copy(colour, colour + 4, slot.diffuse);
            slot.emissive[1] = 0.25f;
            slot.transparency = 0.1f * float(i);
            slot.roughness = 0.05f * float(i);
            slot.metalness = 0.02f * float(i);
        }
        record.kind = PinType::Object;
        record.name = "model";
        record.object = &object;
    }
    ~TestObject() { geomReleaseGPU(object.geometry); }

    Object object;
    ResourceRecord record;
};

class MeshRendererTest : public SceneComponentTest {
protected:
    MeshRendererTest() { ensureFlatRoot(); }

    // The branch children are the per-slot branches in slot order, so child i is "Material i".
    static CvarTreeNode* materials(EngineComponent* component) { return materialsBranch(component); }
    static Cvar* slotParameter(EngineComponent* component, size_t slot, const char* name)
    {
        return CvarTreeNode::FindCvar(name, materials(component)->children.at(slot));
    }
    // Links the object's record to "obj" as the node editor does.
    void linkObject(EngineComponent* renderer, TestObject& source)
    {
        InputPin* obj = renderer->FindInput("obj");
        LinkProject::link(obj, project.source("model source")->offer(PinType::Object, &source.record));
        // OnInputConnected follows the link so the renderer reacts to the new connection as it
        // does in the editor.
        renderer->OnInputConnected(obj->id);
    }
};

}  // namespace

TEST_F(MeshRendererTest, FreshRendererShowsFourUnlabelledSlots)
{
    // A renderer with no object shows four default branches: saved, visible, unlabelled, diffuse
    // 1, roughness 0.5, accumulation factor 1 and a shader text of fixed length.
    EngineComponent* renderer = make(kMeshRenderer, "Mesh");
    const CvarTreeNode* tree = renderer->GetParameterTree();
    const char* const names[] = {"scale",          "rotation", "position",       "raytrace",
                                 "voxelize",       "reflect",  "shadow cast",    "shadow receive",
                                 "hidden",         "animation time", "object"};
    ASSERT_EQ(tree->cvars.size(), 11u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(tree->cvars[i]->name, names[i]);
    const CvarTreeNode* branches = materials(renderer);
    ASSERT_EQ(branches->children.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const CvarTreeNode* branch = branches->children[i];
        EXPECT_EQ(branch->name, "Material " + std::to_string(i));
        EXPECT_EQ(branch->save, 1);
        EXPECT_EQ(branch->visible, 1);
        EXPECT_EQ(branch->label, "");
        EXPECT_EQ(CvarTreeNode::FindCvar("diffuse", branch)->value[0], 1.0f);
        EXPECT_EQ(CvarTreeNode::FindCvar("roughness", branch)->value[0], 0.5f);
        EXPECT_EQ(CvarTreeNode::FindCvar("temporal accumulation factor", branch)->value[0], 1.0f);
        EXPECT_EQ(CvarTreeNode::FindCvar("shader", branch)->text.size(), 1246u);
    }
}

TEST_F(MeshRendererTest, LinkedObjectLabelsItsSlotsAndGivesItsColours)
{
    EngineComponent* renderer = make(kMeshRenderer, "Mesh");
    TestObject model(2);
    // With two object slots, branches 0 and 1 are visible, saved and labelled part0 and part1,
    // while 2 and 3 are hidden, unsaved and unlabelled.
    linkObject(renderer, model);
    const CvarTreeNode* branches = materials(renderer);
    ASSERT_EQ(branches->children.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const CvarTreeNode* branch = branches->children[i];
        EXPECT_EQ(branch->visible, i < 2);
        EXPECT_EQ(branch->save, i < 2);
        EXPECT_EQ(branch->label, i < 2 ? "part" + std::to_string(i) : "");
    }
    // Slot 1 carries TestObject's i = 1 values: diffuse red 0.1, green 0.25 in "emmisive",
    // transparency 0.1, roughness 0.05 and metalness 0.02.
    EXPECT_FLOAT_EQ(slotParameter(renderer, 1, "diffuse")->value[0], 0.1f);
    EXPECT_FLOAT_EQ(slotParameter(renderer, 1, "emmisive")->value[1], 0.25f);
    EXPECT_FLOAT_EQ(slotParameter(renderer, 1, "transparency")->value[0], 0.1f);
    EXPECT_FLOAT_EQ(slotParameter(renderer, 1, "roughness")->value[0], 0.05f);
    EXPECT_FLOAT_EQ(slotParameter(renderer, 1, "metalness")->value[0], 0.02f);
    EXPECT_FLOAT_EQ(slotParameter(renderer, 2, "diffuse")->value[0], 1.0f);  // a slot the object lacks
}

TEST_F(MeshRendererTest, SixSlotsGrowTheMaterialSlots)
{
    EngineComponent* renderer = make(kMeshRenderer, "Mesh");
    TestObject model(6);
    linkObject(renderer, model);
    const CvarTreeNode* branches = materials(renderer);
    // Six object slots grow the four default branches to six, and the new ones get the object's
    // values and the other defaults.
    ASSERT_EQ(branches->children.size(), 6u);
    EXPECT_EQ(branches->children[5]->name, "Material 5");
    EXPECT_EQ(branches->children[5]->label, "part5");
    EXPECT_FLOAT_EQ(slotParameter(renderer, 5, "diffuse")->value[0], 0.5f);
    EXPECT_FLOAT_EQ(slotParameter(renderer, 5, "metalness")->value[0], 0.1f);
    EXPECT_FLOAT_EQ(slotParameter(renderer, 5, "normal factor")->value[0], 1.0f);

    // A later object with fewer slots hides the extra branches; none go.
    TestObject smaller(1);
    // Dropping the old connection first leaves the smaller object as the only link on "obj".
    renderer->FindInput("obj")->connections.clear();
    linkObject(renderer, smaller);
    ASSERT_EQ(branches->children.size(), 6u);
    EXPECT_EQ(branches->children[1]->visible, 0);
    EXPECT_EQ(branches->children[5]->visible, 0);
}

TEST_F(MeshRendererTest, ReloadKeepsTheSavedColours)
{
    TestObject model(6);
    std::string saved;
    {
        EngineComponent* renderer = make(kMeshRenderer, "Mesh");
        linkObject(renderer, model);
        slotParameter(renderer, 0, "diffuse")->value[0] = 0.75f;
        slotParameter(renderer, 5, "roughness")->value[0] = 0.9f;
        saved = CvarTreeToJson(renderer->GetParameterTree());
    }
    // As the graph loader does: factory, links, Rebuild, saved values, loaded.
    EngineComponent* renderer = make(kMeshRenderer, "Mesh");
    InputPin* obj = renderer->FindInput("obj");
    LinkProject::link(obj, project.source("again")->offer(PinType::Object, &model.record));
    renderer->Rebuild();
    ASSERT_NE(CvarTreeLoadFromJson(saved, 2, renderer->GetParameterTree()), nullptr);
    renderer->OnConfigurationLoaded();
    EXPECT_FLOAT_EQ(slotParameter(renderer, 0, "diffuse")->value[0], 0.75f);
    EXPECT_FLOAT_EQ(slotParameter(renderer, 5, "roughness")->value[0], 0.9f);
    // Slot 1 was never edited and still holds the object's 0.1 next to the two edited values.
    EXPECT_FLOAT_EQ(slotParameter(renderer, 1, "diffuse")->value[0], 0.1f);
}

// The graph loader's sequence on a saved renderer: every slot keeps the
// material it was saved with, and no step looks a material up by an empty
// name.
TEST_F(MeshRendererTest, ReloadKeepsTheSlotMaterialsWithoutErrors)
{
    TestObject model(2);
    std::string saved;
    {
        EngineComponent* renderer = make(kMeshRenderer, "Mesh");
        linkObject(renderer, model);
        saved = CvarTreeToJson(renderer->GetParameterTree());
    }
    // Precondition: the saved JSON names the "flat" material for the slots.
    ASSERT_NE(saved.find("\"material_name\": \"flat\""), std::string::npos) << saved;
    LogCapture log;
    EngineComponent* renderer = make(kMeshRenderer, "Mesh");
    InputPin* obj = renderer->FindInput("obj");
    LinkProject::link(obj, project.source("again")->offer(PinType::Object, &model.record));
    renderer->Rebuild();
    ASSERT_NE(CvarTreeLoadFromJson(saved, 2, renderer->GetParameterTree()), nullptr);
    renderer->OnConfigurationLoaded();
    // A second Rebuild after loading must still log neither message, leave "flat" in all four
    // slots, hidden ones included, and write back exactly the saved JSON.
    renderer->Rebuild();
    EXPECT_FALSE(log.contains("maternal")) << log.dump();
    EXPECT_FALSE(log.contains("does not exist")) << log.dump();
    for (size_t slot = 0; slot < 4; ++slot) {
        const Cvar* material = slotParameter(renderer, slot, "material");
        ASSERT_NE(material->material, nullptr) << slot;
        EXPECT_EQ(material->material->name, "flat");
    }
    EXPECT_EQ(CvarTreeToJson(renderer->GetParameterTree()), saved);
}

TEST_F(MeshRendererTest, ObjectOfAnotherKindIsIgnoredWithAWarning)
{
    EngineComponent* renderer = make(kMeshRenderer, "Mesh");
    ResourceRecord texture;
    texture.kind = PinType::Texture;
    texture.name = "a texture";
    {
        LogCapture log;
        InputPin* obj = renderer->FindInput("obj");
        LinkProject::link(obj, project.source()->offer(PinType::Texture, &texture));
        renderer->OnInputConnected(obj->id);
        // A linked record of the wrong kind is rejected with the storage's kind warning, and slot
        // 0 stays unlabelled.
        EXPECT_TRUE(log.contains("Resource <a texture> found but with different type. Found: 15, requested: 5"))
            << log.dump();
        EXPECT_EQ(materials(renderer)->children[0]->label, "");
        obj->connections.clear();
    }
    // By name: the storage's own warning.
    ResourceManagerStorage::AddTexture(CurrentStorage, "stone", nullptr);
    LogCapture log;
    edit(renderer, "object", 0.0f);
    parameter(renderer, "object")->text = "stone";
    renderer->OnParameterChanged(parameter(renderer, "object"));
    // Looking the texture up by name as an object gives the storage's warning exactly once.
    EXPECT_EQ(log.count("Resource <stone> found but with different type. Found: 15, requested: 5"), 1)
        << log.dump();
    // Frames that retry the lookup stay quiet.
    RenderList list;
    renderer->Update(list, Timestep{});
    renderer->Update(list, Timestep{});
    EXPECT_EQ(log.count("found but with different type"), 1);
    // Each Update still adds one item to the list, so the two frames leave two items.
    EXPECT_EQ(list.items.size(), 2u);
}

TEST_F(MeshRendererTest, ObjectByNameFromTheStorage)
{
    TestObject model(3);
    ResourceManagerStorage::AddObject(CurrentStorage, "statue", &model.object);
    EngineComponent* renderer = make(kMeshRenderer, "Mesh");
    parameter(renderer, "object")->text = "statue";
    renderer->OnParameterChanged(parameter(renderer, "object"));
    // A three-slot object found by name labels branch 2 and hides branch 3.
    EXPECT_EQ(materials(renderer)->children[2]->label, "part2");
    EXPECT_EQ(materials(renderer)->children[3]->visible, 0);
}

TEST(MeshDraw, TagMaskUsesBitIndexModulo32)
{
    PayloadSource component("tagged");
    component.tags = {"one", "thirty-three", "unknown"};
    FrameTagMap = {{"one", 1}, {"thirty-three", 33}};
    // Each known tag sets bit (index mod 32) and unknown tags add nothing: 1 sets bit 1, and 33
    // mod 32 is also 1, so the mask is 2.
    EXPECT_EQ(componentTagsMask(component), 2);
    FrameTagMap = {{"one", 0}, {"thirty-three", 31}};
    // Indices 0 and 31 set bits 0 and 31; the cast is needed because 0x80000001 is negative as
    // int32_t.
    EXPECT_EQ(componentTagsMask(component), int32_t(0x80000001u));
    // FrameTagMap is global, so it is emptied to keep these tags out of later tests.
    FrameTagMap.clear();
}
