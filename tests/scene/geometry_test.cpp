/*
 * Tests the CPU side of Geometry: creation with a vertex capacity, slots and an attribute layout,
 * slot naming, the builtinIndex lookup by semantic, capacity growth, the information block,
 * bounds, normals, appending and cloning. Each attribute owns a GFXAPI::Buffer sized as vertex
 * capacity times element size, and each slot owns its triangle indices. Any change to either must
 * set the buffer's dirty flag so that a later upload sends it. The helpers read slot names,
 * triangle indices and float attribute data straight from those buffers.
 */
#include "scene/geometry.h"

#include "engine/api/buffer.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A custom attribute of one float, 4 bytes per vertex, with a name outside the built-in set.
const GeometryAttribute kCustom{GEOM_SEMANTIC_CUSTOM, GEOM_COMPONENT_FLOAT, 1, "VTXDeferredProjectionPlane"};

std::vector<std::string> slotNames(const Geometry& geometry)
{
    std::vector<std::string> names;
    for (const auto& slot : geometry.slots)
        names.push_back(slot->name);
    return names;
}

// Copies triangleCount·3 indices, or nothing when the slot has no index storage.
std::vector<uint32_t> triangles(const GeometrySlot& slot)
{
    const uint32_t* data = geomSlotTriangles(&slot);
    return data ? std::vector<uint32_t>(data, data + size_t(slot.triangleCount) * 3) : std::vector<uint32_t>{};
}

// Gives a raw float view of an attribute's CPU buffer, or null if the name is absent.
float* floats(const Geometry& geometry, const char* name)
{
    return reinterpret_cast<float*>(geomFindAttributeBuffer(&geometry, name));
}

// A unit quad in the XY plane: (0,0), (1,0), (1,1), (0,1), triangles (0,1,2), (0,2,3).
GeometryPtr quad(std::vector<GeometryAttribute> layout = {geomAttrCoords, geomAttrNormals})
{
    // Normals, when in the layout, stay zero until geomComputeNormals runs.
    GeometryPtr geometry(geomCreate(4, 1, layout));
    const float coords[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    std::memcpy(floats(*geometry, "VTXCoords"), coords, sizeof coords);
    geomAppendTriangle(geometry->slots[0].get(), 0, 1, 2);
    geomAppendTriangle(geometry->slots[0].get(), 0, 2, 3);
    return geometry;
}

}  // namespace

TEST(Geometry, SlotsAreNamedUniquely)
{
    // Asking for zero slots still yields one.
    GeometryPtr one(geomCreate(8, 0, {geomAttrCoords}));
    EXPECT_EQ(slotNames(*one), (std::vector<std::string>{"Unnamed"}));
    GeometryPtr three(geomCreate(8, 3, {geomAttrCoords}));
    // Later slots take the suffix " (n)", counting from 2.
    EXPECT_EQ(slotNames(*three), (std::vector<std::string>{"Unnamed", "Unnamed (2)", "Unnamed (3)"}));

    struct Case {
        std::vector<std::string> names;
        const char* base;
        const char* expected;
    };
    // The suffix is not the smallest free number: in the third row "(2)" is free, yet the expected
    // name is "(4)". A base that is not itself a slot name comes back bare, even when a suffixed
    // form exists.
    const Case cases[] = {
        {{"Tile", "Tile (2)"}, "Tile", "Tile (3)"},
        {{"Stone", "Tile (2)"}, "Tile", "Tile"},
        {{"Tile", "Tiles", "Tile (9)", "Tile (x"}, "Tile", "Tile (4)"},
    };
    for (const Case& c : cases) {
        // An empty layout is accepted; only the slot names matter here.
        GeometryPtr geometry(geomCreate(1, int32_t(c.names.size()), {}));
        for (size_t i = 0; i < c.names.size(); ++i)
            geometry->slots[i]->name = c.names[i];
        EXPECT_EQ(geomUniqueSlotName(geometry.get(), c.base), c.expected);
    }
}

TEST(Geometry, NewSlotsCarryTheDefaultMaterialValues)
{
    // Material defaults are roughness 0.5 and diffuse alpha 0.5, with the other values checked
    // here at zero and no index storage yet.
    GeometryPtr geometry(geomCreate(3, 2, {geomAttrCoords}));
    for (const auto& slot : geometry->slots) {
        EXPECT_EQ(slot->triangleCount, 0u);
        EXPECT_EQ(slot->indexBuffer, nullptr);
        EXPECT_FALSE(slot->hidden);
        EXPECT_FLOAT_EQ(slot->roughness, 0.5f);
        EXPECT_FLOAT_EQ(slot->transparency, 0.0f);
        EXPECT_FLOAT_EQ(slot->metalness, 0.0f);
        EXPECT_FLOAT_EQ(slot->diffuse[3], 0.5f);
        EXPECT_FLOAT_EQ(slot->emissive[0], 0.0f);
    }
}

TEST(Geometry, MoreThanSixtyFourSlotsAreClamped)
{
    LogCapture log;
    // 65 slots are cut to kGeometryMaxSlots with one log line, and the naming still runs up to
    // "(64)".
    GeometryPtr geometry(geomCreate(3, 65, {geomAttrCoords}));
    EXPECT_EQ(geometry->slots.size(), size_t(kGeometryMaxSlots));
    EXPECT_EQ(log.count("Geometry with 65 slots clamped to 64"), 1) << log.dump();
    EXPECT_EQ(geometry->slots.back()->name, "Unnamed (64)");
    uint32_t words[kGeometryInfoBlockSize / 4];
    geomBuildInfoBlock(geometry.get(), words);
    // Word 1 of the information block reports the clamped count.
    EXPECT_EQ(words[1], 64u);
}

TEST(Geometry, AttributesAndBuiltinIndex)
{
    // builtinIndex maps each semantic to the position of its attribute in the layout, or −1 when
    // absent. The custom attribute takes position 1 but no semantic entry.
    GeometryPtr geometry(geomCreate(5, 1, {geomAttrUV0, kCustom, geomAttrCoords}));
    EXPECT_EQ(geometry->builtinIndex[GEOM_SEMANTIC_COORDS], 2);
    EXPECT_EQ(geometry->builtinIndex[GEOM_SEMANTIC_UV0], 0);
    EXPECT_EQ(geometry->builtinIndex[GEOM_SEMANTIC_NORMALS], -1);
    EXPECT_EQ(geomFindAttributeIndex(geometry.get(), "VTXDeferredProjectionPlane"), 1);
    // Names match case-sensitively.
    EXPECT_EQ(geomFindAttributeIndex(geometry.get(), "vtxcoords"), -1);
    EXPECT_EQ(geomFindAttribute(geometry.get(), "VTXNormals"), nullptr);
    EXPECT_EQ(geomFindAttributeBuffer(geometry.get(), "VTXNormals"), nullptr);

    // Buffers are sized by the capacity and start zero-filled and dirty.
    const struct {
        const char* name;
        uint64_t bytes;
    } sizes[] = {{"VTXUV0", 40}, {"VTXDeferredProjectionPlane", 20}, {"VTXCoords", 60}};
    for (const auto& size : sizes) {
        GFXAPI::Buffer* buffer = geomFindAttribute(geometry.get(), size.name);
        ASSERT_NE(buffer, nullptr) << size.name;
        EXPECT_EQ(buffer->size, size.bytes) << size.name;
        EXPECT_EQ(buffer->dirty, 1) << size.name;
        EXPECT_EQ(std::vector<uint8_t>(buffer->cpu, buffer->cpu + buffer->size), std::vector<uint8_t>(size.bytes, 0));
    }
    EXPECT_EQ(geomElementSize(geomAttrBonesWeights), 16u);
    // An unknown component code has size 0.
    EXPECT_EQ(geomComponentSize(7), 0u);

    // Added later, the index follows the first attribute of each built-in name.
    geomAddAttribute(geometry.get(), geomAttrNormals);
    // Normals land at position 3 and are sized for the existing capacity of 5 vertices, 5·12 = 60.
    EXPECT_EQ(geometry->builtinIndex[GEOM_SEMANTIC_NORMALS], 3);
    EXPECT_EQ(geomFindAttribute(geometry.get(), "VTXNormals")->size, 60u);
}

TEST(Geometry, DuplicateBuiltinIsWarnedAndTheFirstKept)
{
    LogCapture log;
    // Repeated custom attributes pass silently; only a built-in semantic seen twice warns.
    GeometryPtr geometry(geomCreate(2, 1, {geomAttrCoords, kCustom, kCustom}));
    EXPECT_EQ(log.lines().size(), 0u) << log.dump();
    geomAddAttribute(geometry.get(), geomAttrCoords);
    ASSERT_EQ(log.lines().size(), 1u);
    // The warning is a yellow ANSI-coloured line tagged Geometry::ValidateAttributes.
    EXPECT_NE(log.lines()[0].find("\033[33m[Geometry::ValidateAttributes : "), std::string::npos) << log.dump();
    EXPECT_NE(log.lines()[0].find("\"Duplicate of builtin attribute found\""), std::string::npos) << log.dump();
    // The duplicate is still stored, but builtinIndex keeps pointing at the first.
    EXPECT_EQ(geometry->attributes.size(), 4u);
    EXPECT_EQ(geometry->builtinIndex[GEOM_SEMANTIC_COORDS], 0);
}

TEST(Geometry, GrowthKeepsTheDataAndMarksBuffersDirty)
{
    struct Case {
        uint32_t request;
        uint32_t capacity;
    };
    // Below 1024 a request grows by a fixed 64 (1023 → 1087, 1 → 65, 0 → 64). From 1024 on it
    // grows by half (1024 → 1536).
    const Case cases[] = {{1023, 1087}, {1024, 1536}, {0, 64}, {1, 65}};
    for (const Case& c : cases) {
        EXPECT_EQ(geomGrownCapacity(c.request), c.capacity) << c.request;
    }

    GeometryPtr geometry(geomCreate(0, 1, {geomAttrCoords, geomAttrUV0}));
    // Reserving raises the capacity but never vertexCount.
    EXPECT_EQ(geomReserveVertices(geometry.get(), 1023), 1087u);
    EXPECT_EQ(geometry->vertexCount, 0u);
    float* coords = floats(*geometry, "VTXCoords");
    for (uint32_t i = 0; i < 1087 * 3; ++i)
        coords[i] = float(i);
    // Cleared so that the growth below can be seen setting it again.
    geomFindAttribute(geometry.get(), "VTXCoords")->dirty = 0;
    // At or below the capacity nothing moves.
    EXPECT_EQ(geomReserveVertices(geometry.get(), 1087), 1087u);
    EXPECT_EQ(floats(*geometry, "VTXCoords"), coords);

    // 1088 is past 1024, so the capacity becomes 1088·1.5 = 1632. The data is copied into the
    // bigger buffer and the new tail is zero.
    EXPECT_EQ(geomReserveVertices(geometry.get(), 1088), 1632u);
    coords = floats(*geometry, "VTXCoords");
    EXPECT_EQ(geomFindAttribute(geometry.get(), "VTXCoords")->size, 1632u * 12);
    EXPECT_EQ(geomFindAttribute(geometry.get(), "VTXCoords")->dirty, 1);
    for (uint32_t i = 0; i < 1087 * 3; ++i)
        ASSERT_EQ(coords[i], float(i)) << i;
    EXPECT_EQ(coords[1087 * 3], 0.0f);
    // A null geometry reports capacity 0.
    EXPECT_EQ(geomReserveVertices(nullptr, 10), 0u);

    GeometrySlot* slot = geometry->slots[0].get();
    // Indices grow by the same rule counted in triangles, 2 + 64 = 66, and the call also sets
    // triangleCount to the request.
    geomReserveIndices(slot, 2);
    EXPECT_EQ(slot->triangleCapacity, 66u);
    // Index 5 is the last index of the second triangle; it shows that growth copies the old
    // indices.
    geomSlotTriangles(slot)[5] = 77;
    slot->indexBuffer->dirty = 0;
    geomReserveIndices(slot, 1024);
    EXPECT_EQ(slot->triangleCapacity, 1536u);
    EXPECT_EQ(slot->triangleCount, 1024u);
    EXPECT_EQ(geomSlotTriangles(slot)[5], 77u);
    EXPECT_EQ(slot->indexBuffer->dirty, 1);
    // A smaller request keeps the capacity but still lowers triangleCount to 3.
    geomReserveIndices(slot, 3);
    EXPECT_EQ(slot->triangleCapacity, 1536u);
    EXPECT_EQ(slot->triangleCount, 3u);
}

TEST(Geometry, InformationBlock)
{
    // Capacity 7, two slots and three attributes, with 12 triangles reserved in slot 0.
    GeometryPtr geometry(geomCreate(7, 2, {geomAttrCoords, geomAttrUV0, kCustom}));
    geomReserveIndices(geometry->slots[0].get(), 12);
    uint32_t words[kGeometryInfoBlockSize / 4];
    geomBuildInfoBlock(geometry.get(), words);
    uint8_t bytes[kGeometryInfoBlockSize];
    // Copied to bytes and read by byte offset so the test pins the byte layout rather than the
    // word type.
    std::memcpy(bytes, words, sizeof bytes);
    auto word = [&](size_t offset) {
        uint32_t value = 0;
        std::memcpy(&value, bytes + offset, 4);
        return value;
    };
    EXPECT_EQ(word(0), 7u);
    EXPECT_EQ(word(4), 2u);
    // The word at byte 8 is the attribute mask and byte 12 is zero. From byte 16 there is one
    // triangle count per slot, here 12 and then 0.
    EXPECT_EQ(word(8), 0x49u);
    EXPECT_EQ(word(12), 0u);
    EXPECT_EQ(word(16), 12u);
    EXPECT_EQ(word(20), 0u);
    // Byte 268 is word 67, the entry of the 64th slot, which is zero past the two real slots.
    EXPECT_EQ(word(268), 0u);
}

TEST(Geometry, Bounds)
{
    GeometryPtr single(geomCreate(1, 1, {geomAttrCoords}));
    const float point[3] = {1.5f, -2.0f, 3.0f};
    std::memcpy(floats(*single, "VTXCoords"), point, sizeof point);
    float box[6] = {};
    // The box is min x, y, z then max x, y, z, so a single point gives a box of zero size.
    geomComputeBounds(single.get(), box);
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{1.5f, -2.0f, 3.0f, 1.5f, -2.0f, 3.0f}));

    // The last vertex widens the box like every other.
    GeometryPtr three(geomCreate(3, 1, {geomAttrCoords}));
    const float points[9] = {0, 0, 0, 1, -1, 2, -5, 4, 9};
    std::memcpy(floats(*three, "VTXCoords"), points, sizeof points);
    geomComputeBounds(three.get(), box);
    // Min (−5, −1, 0) and max (1, 4, 9) are gathered from different vertices, the last one
    // included.
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{-5, -1, 0, 1, 4, 9}));

    GeometryPtr empty(geomCreate(0, 1, {geomAttrCoords}));
    float untouched[6] = {7, 7, 7, 7, 7, 7};
    // With no vertices the output array is left as it was.
    geomComputeBounds(empty.get(), untouched);
    EXPECT_EQ(untouched[0], 7.0f);
}

TEST(Geometry, NormalsOfAFlatQuadFollowTheWinding)
{
    GeometryPtr geometry = quad();
    geomReserveVertices(geometry.get(), 5);
    // Vertex 4 lies outside every triangle and must come out with a zero normal.
    geometry->vertexCount = 5;  // vertex 4 is in no triangle
    geomFindAttribute(geometry.get(), "VTXNormals")->dirty = 0;
    // Counter-clockwise triangles in the XY plane give normals along +z, and the normals buffer is
    // flagged dirty afterwards.
    geomComputeNormals(geometry.get());
    const float* normals = floats(*geometry, "VTXNormals");
    for (int v = 0; v < 4; ++v) {
        EXPECT_FLOAT_EQ(normals[v * 3 + 2], 1.0f) << v;
        EXPECT_FLOAT_EQ(normals[v * 3 + 0], 0.0f) << v;
    }
    EXPECT_EQ(std::vector<float>(normals + 12, normals + 15), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(geomFindAttribute(geometry.get(), "VTXNormals")->dirty, 1);

    // Reversed winding, and a zero-area triangle that must not poison the mean.
    uint32_t* index = geomSlotTriangles(geometry->slots[0].get());
    std::swap(index[1], index[2]);
    std::swap(index[4], index[5]);
    // This triangle uses vertex 0 twice and so has zero area. Its normal must not turn the
    // averaged result into NaN or tilt it.
    geomAppendTriangle(geometry->slots[0].get(), 0, 0, 1);
    geomComputeNormals(geometry.get());
    for (int v = 0; v < 4; ++v)
        EXPECT_FLOAT_EQ(normals[v * 3 + 2], -1.0f) << v;
}

TEST(Geometry, AppendOffsetsTheFirstSlotsTriangles)
{
    GeometryPtr destination = quad({geomAttrCoords, geomAttrUV0});
    GeometryPtr source = quad({geomAttrCoords, geomAttrNormals, kCustom});
    floats(*source, "VTXCoords")[0] = 9.0f;
    // This degenerate triangle traces the index offset; after the append it becomes (5, 5, 5).
    geomAppendTriangle(source->slots[0].get(), 1, 1, 1);
    geomFindAttribute(destination.get(), "VTXCoords")->dirty = 0;

    // Source triangles are shifted by the destination's old vertex count, 4, and source
    // coordinates land from float 4·3 = 12. Attributes found only in the source, here the normals
    // and the custom one, are not added.
    ASSERT_TRUE(geomAppend(destination.get(), source.get()));
    EXPECT_EQ(destination->vertexCount, 8u);
    EXPECT_EQ(triangles(*destination->slots[0]),
              (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 5, 5, 5}));
    EXPECT_EQ(floats(*destination, "VTXCoords")[12], 9.0f);
    EXPECT_EQ(geomFindAttribute(destination.get(), "VTXCoords")->dirty, 1);
    EXPECT_EQ(destination->attributes.size(), 2u);

    // Onto itself: the triangles read are the ones from before the append.
    ASSERT_TRUE(geomAppend(destination.get(), destination.get()));
    EXPECT_EQ(destination->vertexCount, 16u);
    EXPECT_EQ(destination->slots[0]->triangleCount, 10u);
    EXPECT_EQ(triangles(*destination->slots[0])[29], 13u);
}

TEST(Geometry, MismatchedAppendIsRefused)
{
    GeometryPtr destination = quad();
    // Normals of four floats take 16 bytes per vertex, against the destination's 12.
    const GeometryAttribute wideNormals{GEOM_SEMANTIC_NORMALS, GEOM_COMPONENT_FLOAT, 4, "VTXNormals"};
    GeometryPtr wide = quad({geomAttrCoords, wideNormals});
    {
        LogCapture log;
        EXPECT_FALSE(geomAppend(destination.get(), wide.get()));
        EXPECT_EQ(log.count("Cannot append attribute <VTXNormals>: 16 bytes per vertex onto 12"), 1) << log.dump();
    }
    // 129 attributes, one past the limit of 128 that geomAppend accepts.
    std::vector<GeometryAttribute> many(129, kCustom);
    GeometryPtr crowded(geomCreate(2, 1, many));
    {
        LogCapture log;
        EXPECT_FALSE(geomAppend(destination.get(), crowded.get()));
        EXPECT_EQ(log.count("Cannot append a geometry of 129 attributes (at most 128)"), 1) << log.dump();
    }
    // Both refusals leave the destination's vertices and triangles untouched.
    EXPECT_EQ(destination->vertexCount, 4u);
    EXPECT_EQ(destination->slots[0]->triangleCount, 2u);
}

TEST(Geometry, CloneCopiesDataButNotSlotNames)
{
    GeometryPtr source(geomCreate(4, 2, {geomAttrCoords, geomAttrUV0}));
    source->slots[0]->name = "Body";
    source->slots[1]->name = "Glass";
    source->slots[1]->roughness = 0.9f;
    floats(*source, "VTXUV0")[7] = 0.25f;
    geomAppendTriangle(source->slots[0].get(), 0, 1, 2);
    geomAppendTriangle(source->slots[1].get(), 3, 2, 1);
    geomAppendTriangle(source->slots[1].get(), 0, 3, 1);

    // The clone gets fresh default slots, so slot names and material values revert. Vertex count,
    // attribute data and triangles are copied, and the clone starts dirty.
    GeometryPtr copy(geomClone(source.get()));
    EXPECT_EQ(slotNames(*copy), (std::vector<std::string>{"Unnamed", "Unnamed (2)"}));
    EXPECT_FLOAT_EQ(copy->slots[1]->roughness, 0.5f);
    EXPECT_EQ(copy->vertexCount, 4u);
    EXPECT_EQ(floats(*copy, "VTXUV0")[7], 0.25f);
    EXPECT_EQ(triangles(*copy->slots[0]), triangles(*source->slots[0]));
    EXPECT_EQ(triangles(*copy->slots[1]), triangles(*source->slots[1]));
    EXPECT_TRUE(geomIsDirty(copy.get()));
}
