#include "graph/component_types.h"

#include "graph_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

TEST(ComponentTypes, TableShape)
{
    std::set<std::string> keys;
    std::map<int32_t, int> perCategory;
    std::vector<int32_t> withoutFactory;
    for (int32_t id = 0; id < kComponentTypeCount; ++id) {
        const ComponentTypeInfo& row = ComponentTypeTable[id];
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_FALSE(row.displayName.empty()) << row.key;
        ++perCategory[row.category];
        if (!row.factory)
            withoutFactory.push_back(id);
    }
    EXPECT_EQ(keys.size(), 70u);
    EXPECT_EQ(ComponentTypeTable[69].key, "Invalid");
    // Value nodes, objects, particles, post/texture, scene things, instancing, resources.
    EXPECT_EQ(perCategory, (std::map<int32_t, int>{{0, 5}, {1, 12}, {2, 15}, {3, 19}, {4, 11}, {5, 6}, {6, 2}}));
    // Until the component classes register their factories every row has none;
    // six rows never get one.
    EXPECT_EQ(withoutFactory.size(), 70u);
    for (int32_t id : {2, 3, 10, 18, 54, 69})
        EXPECT_EQ(ComponentTypeTable[id].factory, nullptr);
}

TEST(ComponentTypes, KeysAndDisplayNames)
{
    struct Case {
        const char* key;
        int32_t id;
        int32_t category;
        const char* displayName;
    };
    const Case cases[] = {
        {"Sceneplayer", 0, 4, "Sceneplayer"},
        {"Meshrenderer", 1, 1, "Renderer: Mesh"},
        {"DestroyModifier", 3, 4, "Mesh Modifier: Destroy"},
        {"GlobalParticles", 10, 2, "Global Particles"},
        {"ParticleRendererTrails", 18, 2, "Particle Renderer: Trails"},
        {"ValueMultiplyAdd", 29, 0, "Value: MultiplyAdd"},
        {"TextObject", 35, 1, "Object: Test"},
        {"Primitive", 36, 1, "Renderer: Primitive"},
        {"OutputBuffer", 46, 3, "Image Output Buffer"},
        {"RaymarchProcedural", 47, 4, "Raymarcher: Custom"},
        {"TextureGeneratorKinect", 54, 3, "Texture Generator: Kinect"},
        {"TextureGeneratorLoopback", 56, 3, "Texture Generator: Audio Loopback"},
        {"InstanceModifierRandomizer", 63, 5, "Instance Randomizer"},
        {"GeometryMirror", 66, 1, "Geometry: Mirror"},
        {"ResourcImageBuffer", 68, 6, "Resource: ImageBuffer"},
        {"Invalid", 69, 4, "Invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(ComponentTypeFindByKey(c.key), c.id);
        EXPECT_EQ(ComponentTypeTable[c.id].category, c.category);
        EXPECT_EQ(ComponentTypeTable[c.id].displayName, c.displayName);
    }
    for (const char* missing : {"ResourceImageBuffer", "primitive", "Renderer: Mesh", "", "Primitive "})
        EXPECT_EQ(ComponentTypeFindByKey(missing), -1) << missing;
    EXPECT_EQ(ComponentTypeInfoFor(-1).key, "Invalid");
    EXPECT_EQ(ComponentTypeInfoFor(70).key, "Invalid");
}

namespace {
EngineComponent* createTest(const std::string& name)
{
    return new TestComponent(name, 9);
}
}  // namespace

TEST(ComponentTypes, FactoriesAreRegisteredByTheComponentLibraries)
{
    ComponentTypeSetFactory(9, createTest);
    for (int32_t id : {2, 3, 10, 18, 54, 69}) {
        EXPECT_FALSE(ComponentTypeHasClass(id));
        ComponentTypeSetFactory(id, createTest);
        EXPECT_EQ(ComponentTypeTable[id].factory, nullptr) << id;
    }
    EXPECT_TRUE(ComponentTypeHasClass(68));
    ComponentFactory factory = ComponentTypeTable[ComponentTypeFindByKey("Null")].factory;
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<EngineComponent> component(factory("made"));
    EXPECT_EQ(component->GetTypeName(), "Null");
    EXPECT_EQ(component->name, "made");
    ComponentTypeSetFactory(9, nullptr);
}
