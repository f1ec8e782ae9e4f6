/*
 * Unit tests of the primitive scene component that need no drawing. Its parameters choose a shape
 * builder, and each rebuilt geometry is compared with what that builder gives directly. The
 * fixture reads the Object out of the first output's ResourceRecord and writes parameters
 * silently, so that one edit() triggers a single rebuild with every value in place. Further tests
 * cover the sixteen material slot branches, slot values kept across rebuilds, notification of
 * linked inputs, the empty render list of a parentless primitive, and the rebuild request on
 * modifier links.
 */
#include "components/scene/primitivefx.h"

#include "engine/event_log.h"
#include "renderer/material_override.h"
#include "renderer/material_table.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/primitives.h"
#include "scene_component_fixtures.h"
#include "support/log_capture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int32_t kPrimitive = 36;

class PrimitiveTest : public SceneComponentTest {
protected:
    PrimitiveTest() { ensureFlatRoot(); }

    static Object* objectOf(EngineComponent* primitive)
    {
        const OutputPin* obj = primitive->outputs.at(0);
        EXPECT_EQ(obj->name, "obj");
        // The obj output's payload is a ResourceRecord whose kind is expected to be Object before
        // its object is cast.
        const auto* record = static_cast<const ResourceRecord*>(obj->payload);
        EXPECT_EQ(record->kind, PinType::Object);
        return static_cast<Object*>(record->object);
    }
    static CvarTreeNode* materials(EngineComponent* component) { return materialsBranch(component); }
    // Sets the parameter without telling the component (as a loaded value is).
    static void set(EngineComponent* component, const std::string& name, float value)
    {
        // Writes value[0] only, without OnParameterChanged, so nothing is rebuilt until a later
        // edit() reports a change.
        parameter(component, name)->value[0] = value;
    }
};

// The same vertices, slots and triangles.
void expectSameGeometry(const Geometry* actual, const Geometry* expected)
{
    ASSERT_NE(actual, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(actual->vertexCount, expected->vertexCount);
    ASSERT_EQ(actual->slots.size(), expected->slots.size());
    for (size_t i = 0; i < actual->slots.size(); ++i)
        EXPECT_EQ(actual->slots[i]->triangleCount, expected->slots[i]->triangleCount) << "slot " << i;
    const uint8_t* a = geomFindAttributeBuffer(actual, "VTXCoords");
    const uint8_t* b = geomFindAttributeBuffer(expected, "VTXCoords");
    ASSERT_TRUE(a && b);
    // Each vertex's coordinates are three floats, 12 bytes, so the buffers are compared bytewise
    // over vertexCount vertices.
    EXPECT_EQ(std::memcmp(a, b, size_t(actual->vertexCount) * 12), 0);
}

}  // namespace

TEST_F(PrimitiveTest, TypesBuildTheirShapes)
{
    // The type picks the builder: 0 torus, 1 cube (bevelled with a bevel size above 0), 2 and 3
    // split-face cube, 4 to 7 planes, 8 triangle cloud, 9 icosphere. Any other type, including NaN
    // or infinity, falls back to the split-face cube.
    struct Case {
        const char* what;
        float type, s1, s2, r1, r2, bevel;
        std::function<Geometry*()> expected;
        // Only positive infinity is clamped with a warning: a subdivisions 2 of -inf becomes 3
        // silently, as NaN does.
        std::vector<std::string> clamps;  // the warnings of the rebuild: counts past what memory holds
    };
    // Scales the icosphere mesh's coordinates after building, since geomIcosphereMesh takes only a
    // level.
    auto icosphere = [](int32_t level, float size) {
        MeshData mesh = geomIcosphereMesh(level);
        for (float& coordinate : mesh.points)
            coordinate *= size;
        return geomFromMeshData(mesh);
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The expected builders get twice radius 1 as the size: radius 2 gives the cube 4, and radius
    // 3 gives the planes 6. Torus subdivisions below 3, NaN or -40 become 3; icosphere
    // subdivisions 0 is level 1, and 9 or 1e30 is level 5.
    const Case cases[] = {
        {"torus 2 x 2 gets 3 rings and 3 sides", 0, 2, 2, 5, 1, 0, [] { return geomCreateTorus(5, 1, 3, 3); },
         {}},
        {"torus", 0, 12, 7, 5, 1, 0, [] { return geomCreateTorus(5, 1, 12, 7); }, {}},
        {"cube without bevel", 1, 3, 0, 2, 0, 0, [] { return geomCreateCube(4, 3); }, {}},
        {"bevelled cube", 1, 0, 0, 2, 0, 0.25f, [] { return geomCreateCubeBevel(4, 0.25f, 1); }, {}},
        {"split faces", 2, 2, 0, 1, 0, 0, [] { return geomCreateCubeSplitFaces(2, 2); }, {}},
        {"sphere is the split-face cube", 3, 2, 0, 1, 0, 0, [] { return geomCreateCubeSplitFaces(2, 2); }, {}},
        {"plane XY", 4, 4, 0, 3, 0, 0, [] { return geomCreatePlane(6, 4, false, false); }, {}},
        {"doublesided plane XY", 5, 4, 0, 3, 0, 0, [] { return geomCreatePlane(6, 4, true, false); }, {}},
        {"plane XZ", 6, 0, 0, 3, 0, 0, [] { return geomCreatePlane(6, 1, false, true); }, {}},
        {"doublesided plane XZ", 7, 2, 0, 3, 0, 0, [] { return geomCreatePlane(6, 2, true, true); }, {}},
        {"triangle cloud", 8, 20, 0, 3, 0.5f, 0, [] { return geomCreateTriangleCloud(6, 0.5f, 20); }, {}},
        {"icosphere 9 is level 5", 9, 9, 0, 2, 0, 0, [&] { return icosphere(5, 4); }, {}},
        {"icosphere 0 is level 1", 9, 0, 0, 2, 0, 0, [&] { return icosphere(1, 4); }, {}},
        {"a type beyond the table", 12, 1, 0, 1, 0, 0, [] { return geomCreateCubeSplitFaces(2, 1); }, {}},
        {"a negative type", -1, 1, 0, 1, 0, 0, [] { return geomCreateCubeSplitFaces(2, 1); }, {}},
        {"a type that is no number", std::nanf(""), 1, 0, 1, 0, 0, [] { return geomCreateCubeSplitFaces(2, 1); }, {}},
        {"an infinite type", inf, 1, 0, 1, 0, 0, [] { return geomCreateCubeSplitFaces(2, 1); }, {}},
        {"subdivisions that are no number", 0, std::nanf(""), -40, 5, 1, 0, [] { return geomCreateTorus(5, 1, 3, 3); }, {}},
        {"infinite subdivisions", 0, inf, -inf, 5, 1, 0,
         [] { return geomCreateTorus(5, 1, kPrimitiveMaxTorusCount, 3); },
         {"\"subdivisions 1\" inf lowered to 2047"}},
        {"subdivisions beyond the icosphere's levels", 9, 1e30f, 0, 1, 0, 0, [&] { return icosphere(5, 2); }, {}},
    };
    EngineComponent* primitive = make(kPrimitive, "Shape");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(primitive, "subdivisions 1", c.s1);
        set(primitive, "subdivisions 2", c.s2);
        set(primitive, "radius 1", c.r1);
        set(primitive, "radius 2", c.r2);
        set(primitive, "bevel size", c.bevel);
        LogCapture log;
        // edit() reports the type change, rebuilding with the five values set above; the capture
        // made just before sees only this rebuild's warnings.
        edit(primitive, "type", c.type);
        // Once per clamp, from the component: the builders get counts in range.
        EXPECT_EQ(log.count(" lowered to "), int(c.clamps.size())) << log.dump();
        for (const std::string& clamp : c.clamps)
            EXPECT_EQ(log.count("Primitive <Shape> " + clamp), 1) << log.dump();
        // Built fresh for each case and released by GeometryPtr at the end of the iteration.
        GeometryPtr expected(c.expected());
        expectSameGeometry(objectOf(primitive)->geometry, expected.get());
    }
    // The same cut again, rebuilt for another reason: not logged again.
    set(primitive, "subdivisions 1", inf);
    // A torus with infinite subdivisions 1 logs its clamp in this rebuild, before the capture
    // starts, so only the rebuild triggered by radius 1 is watched.
    edit(primitive, "type", 0.0f);
    LogCapture log;
    edit(primitive, "radius 1", 3.0f);
    EXPECT_FALSE(log.contains("lowered to")) << log.dump();
}

TEST_F(PrimitiveTest, DoublesidedPlaneShowsTwoOfItsSixteenSlots)
{
    EngineComponent* primitive = make(kPrimitive, "Ground");
    CvarTreeNode* branches = materials(primitive);
    // Sixteen slot branches exist before the shape changes; the doublesided XZ plane of type 7
    // uses two of them.
    ASSERT_EQ(branches->children.size(), 16u);
    edit(primitive, "type", 7.0f);
    const Geometry* geometry = objectOf(primitive)->geometry;
    ASSERT_EQ(geometry->slots.size(), 2u);
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const CvarTreeNode* branch = branches->children[i];
        EXPECT_EQ(branch->name, "Material " + std::to_string(i));
        // Only branches backed by a geometry slot are saved, visible and labelled with the slot's
        // name; the other fourteen are hidden, unsaved and unlabelled.
        EXPECT_EQ(branch->save, i < 2 ? 1 : 0);
        EXPECT_EQ(branch->visible, i < 2 ? 1 : 0);
        EXPECT_EQ(branch->label, i < 2 ? geometry->slots[i]->name : std::string());
    }
}

TEST_F(PrimitiveTest, ShapeChangeKeepsSlotColoursAndTellsTheLinks)
{
    EngineComponent* primitive = make(kPrimitive, "Shape");
    CvarTreeNode* slot0 = materials(primitive)->children[0];
    Cvar* diffuse = CvarTreeNode::FindCvar("diffuse", slot0);
    Cvar* metalness = CvarTreeNode::FindCvar("metalness", slot0);
    const GeometrySlot& source = *objectOf(primitive)->geometry->slots[0];
    // Slot 0's diffuse and roughness start from geometry slot 0, while metalness starts at 0, and
    // normal factor and visible start at 1.
    EXPECT_EQ(diffuse->value[0], source.diffuse[0]);  // copied at creation
    EXPECT_EQ(CvarTreeNode::FindCvar("roughness", slot0)->value[0], source.roughness);
    EXPECT_EQ(metalness->value[0], 0.0f);  // not taken from the geometry
    EXPECT_EQ(CvarTreeNode::FindCvar("normal factor", slot0)->value[0], 1.0f);
    EXPECT_EQ(CvarTreeNode::FindCvar("visible", slot0)->value[0], 1.0f);

    // A user value in slot 0 that the rebuild below must leave in place instead of restoring the
    // geometry's colour.
    diffuse->value[0] = 0.9f;
    struct Listener : PayloadSource {
        using PayloadSource::PayloadSource;
        void OnInputChanged(int32_t pinId) override { heard.push_back(pinId); }
        std::vector<int32_t> heard;
    };
    auto* listener = project.adopt(new Listener("renderer"));
    InputPin* obj = listener->AddInput("obj", {PinType::Object}, false);
    LinkProject::link(obj, primitive->outputs[0]->id);

    const Geometry* before = objectOf(primitive)->geometry;
    const uint32_t verticesBefore = before->vertexCount;
    // Twenty subdivisions change the vertex count, yet the edited diffuse stays 0.9 and the linked
    // input hears exactly one change.
    edit(primitive, "subdivisions 1", 20.0f);
    EXPECT_NE(objectOf(primitive)->geometry->vertexCount, verticesBefore);
    EXPECT_EQ(diffuse->value[0], 0.9f);
    EXPECT_EQ(listener->heard, std::vector<int32_t>{obj->id});
    const Vec3 extent = objectOf(primitive)->boundsMax;
    edit(primitive, "radius 1", 40.0f);
    // A radius 1 of 40 moves boundsMax outward in x, so the bounds follow each rebuild.
    EXPECT_GT(objectOf(primitive)->boundsMax.x, extent.x);
}

TEST_F(PrimitiveTest, WithoutParentItDrawsNothing)
{
    EngineComponent* primitive = make(kPrimitive, "Loose");
    // With no parent, Update adds no item, and the table count is 1 afterwards.
    materialTableReset();
    RenderList list;
    primitive->Update(list, Timestep{});
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(materialTableCount, 1);
}

TEST_F(PrimitiveTest, VertexModifierLinksAskForARebuild)
{
    EngineComponent* primitive = make(kPrimitive, "Shape");
    EventLog::Clear();
    InputPin* vm = primitive->FindInput("vm");
    ASSERT_NE(vm, nullptr);
    // Connecting both the vm and inst inputs logs the rebuild request only once.
    primitive->OnInputConnected(vm->id);
    primitive->OnInputConnected(primitive->FindInput("inst")->id);
    EXPECT_EQ(eventLog().text, "Rebuild program initiated\n");
    EXPECT_EQ(primitive->GetObjectIds(), std::vector<int32_t>{});
}
