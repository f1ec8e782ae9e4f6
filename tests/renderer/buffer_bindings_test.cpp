/*
 * Checks how buffer binding maps are built. It covers the standard map over the two shared
 * deferred arrays, copying that map and overriding one entry with inline CPU data, and the
 * per-attribute blocks made for a geometry, with and without a name prefix.
 */
#include "renderer/buffer_bindings.h"

#include "engine/api/buffer.h"
#include "renderer/deferred_programs.h"
#include "scene/geometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

// Gathers the map keys into a sorted set, so the comparisons ignore the map's order.
std::set<std::string> namesOf(const BufferBindings& bindings)
{
    std::set<std::string> names;
    for (const auto& [name, binding] : bindings)
        names.insert(name);
    return names;
}

// The two shared arrays as deferredLoadPrograms makes them, CPU side only.
class SharedArrays {
public:
    // bufferBindingsStandard binds deferredPrograms.materialProperties and lightProperties, so
    // both must exist before the map is built.
    SharedArrays()
    {
        deferredPrograms.lightProperties = GFXAPI::bufCreateDeferred(kLightPropertiesBufferSize);
        deferredPrograms.materialProperties = GFXAPI::bufCreateDeferred(kMaterialPropertiesBufferSize);
    }
    ~SharedArrays()
    {
        GFXAPI::bufDestroy(deferredPrograms.lightProperties);
        GFXAPI::bufDestroy(deferredPrograms.materialProperties);
        // Nulling the globals after destroying them keeps later tests from seeing freed buffers.
        deferredPrograms.lightProperties = nullptr;
        deferredPrograms.materialProperties = nullptr;
    }
};

}  // namespace

TEST(BufferBindings, StandardMapNamesTheSharedArrays)
{
    SharedArrays arrays;
    const BufferBindings bindings = bufferBindingsStandard();
    EXPECT_EQ(namesOf(bindings), (std::set<std::string>{"MaterialPropertiesDataBuffer",
                                                         "MaterialPropertiesDataBuffer.materials",
                                                         "LightPropertiesBuffer"}));
    const GFXAPI::BufferBinding& materials = bindings.at("MaterialPropertiesDataBuffer");
    EXPECT_EQ(materials.kind, GFXAPI::BUFFER_BINDING_RANGE);
    EXPECT_EQ(materials.pointer, deferredPrograms.materialProperties);
    EXPECT_EQ(materials.size, 49152u);
    EXPECT_EQ(materials.offset, 0u);
    // The ".materials" entry points at the same buffer as the whole block.
    EXPECT_EQ(bindings.at("MaterialPropertiesDataBuffer.materials").pointer, deferredPrograms.materialProperties);
    EXPECT_EQ(bindings.at("LightPropertiesBuffer").pointer, deferredPrograms.lightProperties);
    EXPECT_EQ(bindings.at("LightPropertiesBuffer").size, 11776u);

    BufferBindings copy = bufferBindingsCopy(bindings);
    // Adding under an existing name replaces that entry, so the copy keeps 3 entries and that one
    // becomes CPU data. The original map still holds its range binding, which shows the copy is
    // independent of it.
    bufferBindingsAddInline(copy, "LightPropertiesBuffer", &arrays, 4);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy.at("LightPropertiesBuffer").kind, GFXAPI::BUFFER_BINDING_CPU_DATA);
    EXPECT_EQ(bindings.at("LightPropertiesBuffer").kind, GFXAPI::BUFFER_BINDING_RANGE);
    // Destroying the copy leaves it empty.
    bufferBindingsDestroy(copy);
    EXPECT_TRUE(copy.empty());
}

TEST(BufferBindings, GeometryBlocksPlainAndPrefixed)
{
    GeometryAttribute custom;
    custom.semantic = GEOM_SEMANTIC_CUSTOM;
    custom.componentCount = 2;
    custom.name = "VTXWind";
    // The two-component custom attribute is expected to bind 3 × 8 = 24 bytes, which follows the
    // first geomCreate count of 3.
    GeometryPtr geometry(geomCreate(3, 1, {geomAttrCoords, geomAttrUV0, custom}));

    BufferBindings plain;
    bufferBindingsAddGeometryInfo(plain, *geometry);
    EXPECT_EQ(namesOf(plain),
              (std::set<std::string>{"VTXCoords", "VTXUV0", "VTXWind", "GeometryInformationBuffer"}));
    // Each attribute binding points at that attribute as found by name in the geometry.
    EXPECT_EQ(plain.at("VTXWind").pointer, geomFindAttribute(geometry.get(), "VTXWind"));
    EXPECT_EQ(plain.at("VTXWind").size, 3u * 8u);

    BufferBindings prefixed;
    // The prefix goes in front of every name, the information buffer included.
    geometryInformationBufferSetup(*geometry, prefixed, "Source");
    EXPECT_EQ(namesOf(prefixed), (std::set<std::string>{"SourceVTXCoords", "SourceVTXUV0", "SourceVTXWind",
                                                         "SourceGeometryInformationBuffer"}));
}
