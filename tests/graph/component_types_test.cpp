/*
 * Checks the static component type table and its lookups. The first test checks the table as a
 * whole: 70 distinct, named keys, the row count per category, and no factories at start. The
 * second compares every row with a reference list and checks key and id lookups, including misses
 * and out-of-range ids. The third registers a factory for row 9, checks that six rows refuse one,
 * builds a component through the stored pointer, and clears the factory again so the other tests
 * still see it empty.
 */
#include "graph/component_types.h"

#include "graph_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

TEST(ComponentTypes, TableShape)
{
    // A std::set insert returns false in .second for a repeated key, so each duplicate key fails
    // on the row that repeats it.
    std::set<std::string> keys;
    // Counts rows per category. The whole map is compared below, so any category value outside
    // 0..6 adds an unexpected key and fails.
    std::map<int32_t, int> perCategory;
    std::vector<int32_t> withoutFactory;
    // Walks ids 0 to kComponentTypeCount - 1. The 70-key check below then ties that count to 70
    // distinct rows.
    for (int32_t id = 0; id < kComponentTypeCount; ++id) {
        const ComponentTypeInfo& row = ComponentTypeTable[id];
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_FALSE(row.displayName.empty()) << row.key;
        ++perCategory[row.category];
        // A row counts here when its factory pointer is null.
        if (!row.factory)
            withoutFactory.push_back(id);
    }
    // 70 unique keys over the walked ids means no key repeats and the table has exactly 70 rows.
    EXPECT_EQ(keys.size(), 70u);
    // The last row, id 69, is the "Invalid" row that out-of-range ids fall back to in the next
    // test.
    EXPECT_EQ(ComponentTypeTable[69].key, "Invalid");
    // Value nodes, objects, particles, post/texture, scene things, instancing, resources.
    EXPECT_EQ(perCategory, (std::map<int32_t, int>{{0, 5}, {1, 12}, {2, 15}, {3, 19}, {4, 11}, {5, 6}, {6, 2}}));
    // Until the component classes register their factories every row has none;
    // six rows never get one.
    EXPECT_EQ(withoutFactory.size(), 70u);
    // These six ids are the ones ComponentTypeSetFactory refuses in the factory test. They must
    // stay null even after registration.
    for (int32_t id : {2, 3, 10, 18, 54, 69})
        EXPECT_EQ(ComponentTypeTable[id].factory, nullptr);
}

// Every row against a reference: key, category and display name, and the key
// finds its own row.
TEST(ComponentTypes, EveryRowMatchesTheReferenceTable)
{
    // One expected row: id, lookup key, category number and the text shown to users.
    struct Row {
        int32_t id;
        const char* key;
        int32_t category;
        const char* displayName;
    };
    // The reference lists all 70 ids in order. The size check below makes a row added to the table
    // fail until it is added here too.
    const Row reference[] = {
        {0, "Sceneplayer", 4, "Sceneplayer"},
        {1, "Meshrenderer", 1, "Renderer: Mesh"},
        {2, "Object", 1, "Object"},
        {3, "DestroyModifier", 4, "Mesh Modifier: Destroy"},
        {4, "Raytracer", 4, "Raytracer"},
        {5, "Voxelizer", 4, "Voxelizer"},
        {6, "Light", 4, "Light"},
        {7, "ShadowmapCapture", 4, "Shadowmap Capture"},
        {8, "Camera", 4, "Camera"},
        {9, "Null", 4, "Null"},
        {10, "GlobalParticles", 2, "Global Particles"},
        {11, "ParticleContainer", 2, "Particle Container"},
        {12, "ParticleEmitterPrimitive", 2, "Particle Emitter: Primitive"},
        {13, "ParticleEmitterGeometry", 2, "Particle Emitter: Geometry"},
        {14, "ParticleEmitterInstances", 2, "Particle Emitter: Instances"},
        {15, "ParticleRendererInstanced", 2, "Particle Renderer: Instanced"},
        {16, "ParticleRendererBlended", 2, "Particle Renderer: Blended"},
        {17, "ParticleRendererRibbon", 2, "Particle Renderer: Ribbon"},
        {18, "ParticleRendererTrails", 2, "Particle Renderer: Trails"},
        {19, "ParticleModifierVelocity", 2, "Particle Modifier: Velocity"},
        {20, "ParticleModifierColorize", 2, "Particle Modifier: Colorize"},
        {21, "ParticleModifierCurl", 2, "Particle Modifier: Curl"},
        {22, "ParticleModifierNoiseKill", 2, "Particle Modifier: Noise Kill"},
        {23, "ParticleModifierPrimitiveConstraint", 2, "Particle Modifier: Primitive Constraint"},
        {24, "ParticleModifierSwirl", 2, "Particle Modifier: Swirl"},
        {25, "ValueWave", 0, "Value: Wave"},
        {26, "ValueLinear", 0, "Value: Linear"},
        {27, "ValueManual", 0, "Value: Manual"},
        {28, "ValueNoise", 0, "Value: Noise"},
        {29, "ValueMultiplyAdd", 0, "Value: MultiplyAdd"},
        {30, "Replicator", 5, "Instancing: Replicator"},
        {31, "InstancingGeometry", 5, "Instancing: Geometry"},
        {32, "InstancingLight", 5, "Instancing: Light"},
        {33, "InstancingImage", 5, "Instancing: Image"},
        {34, "InstancingVoxelizer", 5, "Instancing: Voxelizer"},
        {35, "TextObject", 1, "Object: Test"},
        {36, "Primitive", 1, "Renderer: Primitive"},
        {37, "Material", 4, "Material"},
        {38, "PostCustom", 3, "Post: Custom"},
        {39, "PostCustomExternal", 3, "Post: CustomExternal"},
        {40, "PostTonemap", 3, "Post: Tonemap"},
        {41, "PostAberration", 3, "Post: Aberration"},
        {42, "PostDisplace", 3, "Post: Displace"},
        {43, "PostGlow", 3, "Post: Glow"},
        {44, "PostSimpleImage2D", 3, "Post: SimpleImage2D"},
        {45, "PostDepthOfField", 3, "Post: DepthOfField"},
        {46, "OutputBuffer", 3, "Image Output Buffer"},
        {47, "RaymarchProcedural", 4, "Raymarcher: Custom"},
        {48, "VertexModifierNoise", 1, "Vertex Modifier: Noise"},
        {49, "VertexModifierTwist", 1, "Vertex Modifier: Twist"},
        {50, "VertexModifierCustom", 1, "Vertex Modifier: Custom"},
        {51, "VertexModifierUV", 1, "Vertex Modifier: UV"},
        {52, "VertexModifierDisplace", 1, "Vertex Modifier: Displace"},
        {53, "VertexModifierTextureDisplace", 1, "Vertex Modifier: Texture Displace"},
        {54, "TextureGeneratorKinect", 3, "Texture Generator: Kinect"},
        {55, "TextureGeneratorCustom", 3, "Texture Generator: Custom"},
        {56, "TextureGeneratorLoopback", 3, "Texture Generator: Audio Loopback"},
        {57, "TextureGenerator4PointRamp", 3, "Texture Generator: 4 Point Ramp"},
        {58, "TextureGeneratorMaskFromDepth", 3, "Texture Generator: Mask From Depth"},
        {59, "TextureGeneratorMaskFromTags", 3, "Texture Generator: Mask From Tags"},
        {60, "TextureGeneratorFromNormal", 3, "Texture Generator: From Normal"},
        {61, "TextureGeneratorFromDepth", 3, "Texture Generator: From Depth"},
        {62, "SceneGroup", 1, "Scene Group"},
        {63, "InstanceModifierRandomizer", 5, "Instance Randomizer"},
        {64, "TexProcessCustom", 3, "Texture Modifier: Custom"},
        {65, "TexProcessMerge", 3, "Texture Modifier: Merge"},
        {66, "GeometryMirror", 1, "Geometry: Mirror"},
        {67, "ResourceTexture", 6, "Resource: Texture"},
        {68, "ResourcImageBuffer", 6, "Resource: ImageBuffer"},
        {69, "Invalid", 4, "Invalid"},
    };
    // Asserting the count first keeps the loop from passing on a table that has extra rows the
    // reference lacks.
    ASSERT_EQ(std::size(reference), size_t(kComponentTypeCount));
    for (const Row& row : reference) {
        SCOPED_TRACE(row.key);
        // ASSERT rather than EXPECT: if the key finds the wrong id, the checks that index by
        // row.id would compare against the wrong row.
        ASSERT_EQ(ComponentTypeFindByKey(row.key), row.id);
        EXPECT_EQ(ComponentTypeTable[row.id].key, row.key);
        EXPECT_EQ(ComponentTypeTable[row.id].category, row.category);
        EXPECT_EQ(ComponentTypeTable[row.id].displayName, row.displayName);
        // ComponentTypeInfoFor must give the same row as direct indexing for every valid id.
        EXPECT_EQ(ComponentTypeInfoFor(row.id).key, row.key);
    }
    // Lookup matches only the exact stored key. Near spellings, lower case, a display name, the
    // empty string and a trailing space all give -1; "ResourceImageBuffer" misses because row 68
    // is keyed "ResourcImageBuffer".
    for (const char* missing : {"ResourceImageBuffer", "primitive", "Renderer: Mesh", "", "Primitive "})
        EXPECT_EQ(ComponentTypeFindByKey(missing), -1) << missing;
    // Ids just outside 0..69 on both sides fall back to the "Invalid" row instead of indexing past
    // the table.
    EXPECT_EQ(ComponentTypeInfoFor(-1).key, "Invalid");
    EXPECT_EQ(ComponentTypeInfoFor(70).key, "Invalid");
}

namespace {
// Factory used by the registration test. It allocates a new TestComponent with the given name, and
// the caller owns the result.
EngineComponent* createTest(const std::string& name)
{
    return new TestComponent(name, 9);
}
}  // namespace

TEST(ComponentTypes, FactoriesAreRegisteredByTheComponentLibraries)
{
    // Registers a factory for row 9, the "Null" key, which is looked up by name at 148.
    ComponentTypeSetFactory(9, createTest);
    // For each excluded id: no class is reported, and registering a factory leaves the row's
    // pointer null.
    for (int32_t id : {2, 3, 10, 18, 54, 69}) {
        EXPECT_FALSE(ComponentTypeHasClass(id));
        ComponentTypeSetFactory(id, createTest);
        EXPECT_EQ(ComponentTypeTable[id].factory, nullptr) << id;
    }
    // Row 68 reports a class, unlike the six excluded rows checked just above.
    EXPECT_TRUE(ComponentTypeHasClass(68));
    // Finding the row by key rather than by 9 checks that key lookup and the registration at 141
    // reach the same row.
    ComponentFactory factory = ComponentTypeTable[ComponentTypeFindByKey("Null")].factory;
    ASSERT_NE(factory, nullptr);
    // The factory returns a raw new'd pointer, so the unique_ptr takes ownership and deletes it at
    // scope end.
    std::unique_ptr<EngineComponent> component(factory("made"));
    EXPECT_EQ(component->GetTypeName(), "Null");
    EXPECT_EQ(component->name, "made");
    // Clears the factory again so the table returns to its all-null state, which TableShape
    // expects whatever order the tests run in.
    ComponentTypeSetFactory(9, nullptr);
}
