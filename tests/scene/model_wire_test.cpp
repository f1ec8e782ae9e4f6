#include "scene/model_wire.h"

#include "imported_model_sample.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::string encoded(const ImportedModel& model)
{
    std::string bytes;
    modelWireEncode(model, bytes);
    return bytes;
}

}  // namespace

TEST(ModelWire, AModelComesBackWhole)
{
    const ImportedModel sent = importedModelSample();
    const std::string bytes = encoded(sent);
    ImportedModel received;
    std::string why;
    ASSERT_TRUE(modelWireDecode(bytes, received, why)) << why;
    ASSERT_EQ(received.materials.size(), 2u);
    EXPECT_EQ(received.materials[1].name, "Iron");
    EXPECT_FLOAT_EQ(received.materials[0].diffuse[1], 0.3f);
    ASSERT_EQ(received.meshes.size(), 2u);
    const ImportedMesh& quad = received.meshes[1];
    EXPECT_EQ(quad.material, 0u);
    EXPECT_EQ(quad.positions, sent.meshes[1].positions);
    EXPECT_TRUE(quad.normals.empty());
    EXPECT_EQ(quad.colors, sent.meshes[1].colors);
    EXPECT_EQ(quad.triangles, sent.meshes[1].triangles);
    ASSERT_EQ(quad.bones.size(), 1u);
    EXPECT_EQ(quad.bones[0].node, 2u);
    ASSERT_EQ(quad.bones[0].weights.size(), 2u);
    EXPECT_EQ(quad.bones[0].weights[1].vertex, 3u);
    EXPECT_FLOAT_EQ(quad.bones[0].weights[1].weight, 0.5f);
    EXPECT_EQ(received.meshes[0].normals, sent.meshes[0].normals);
    ASSERT_EQ(received.nodes.size(), 3u);
    EXPECT_EQ(received.nodes[0].parent, kImportedNoParent);
    EXPECT_EQ(received.nodes[2].parent, 0u);
    EXPECT_EQ(received.nodes[2].meshes, std::vector<uint32_t>{1});
    // Nothing is lost or added: the same bytes again.
    EXPECT_EQ(encoded(received), bytes);
}

TEST(ModelWire, EveryCutOfAModelIsRefusedWithWhereItEnds)
{
    const std::string bytes = encoded(importedModelSample());
    for (size_t length = 0; length < bytes.size(); ++length) {
        ImportedModel model;
        std::string why;
        EXPECT_FALSE(modelWireDecode(std::string_view(bytes).substr(0, length), model, why)) << length;
        EXPECT_FALSE(why.empty()) << length;
    }
    // Cut inside the second mesh's positions: 8 bytes of header, the
    // materials, then the mesh count and the whole first mesh.
    const size_t materials = 4 + (4 + 3 + 12) + (4 + 4 + 12);
    const size_t firstMesh = 4 + 4 + 1 + 36 + 36 + 4 + 12 + 4 + 4;
    ImportedModel model;
    std::string why;
    EXPECT_FALSE(modelWireDecode(std::string_view(bytes).substr(0, 8 + materials + 4 + firstMesh + 20), model, why));
    EXPECT_EQ(why, "truncated in mesh 1");
}

TEST(ModelWire, ForeignOrOverlongBytesAndCountsPastTheEndAreRefused)
{
    const std::string valid = encoded(importedModelSample());
    // The count of materials sits right after the magic word and the version.
    auto withCount = [&](size_t at, uint32_t count) {
        std::string bytes = valid;
        std::memcpy(&bytes[at], &count, 4);
        return bytes;
    };
    std::string otherVersion = withCount(4, 2);
    struct Case {
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        {"", "no model data"},
        {"Error, T0: no scene\n", "no model data"},
        {otherVersion, "unknown version 2"},
        {valid + "x", "no end mark after the nodes"},
        // Four billion materials in a few bytes: refused before any is made.
        {withCount(8, 0xFFFFFFFFu), "truncated before the materials"},
        // A name longer than the rest.
        {withCount(12, 0x7FFFFFFFu), "truncated in material 0"},
        // Four billion vertices in the first mesh (after the two materials'
        // 43 bytes, the mesh count and its material).
        {withCount(8 + 43 + 4 + 4, 0xFFFFFFFFu), "truncated in mesh 0"},
    };
    for (const Case& c : cases) {
        ImportedModel model;
        std::string why;
        EXPECT_FALSE(modelWireDecode(c.bytes, model, why)) << c.why;
        EXPECT_EQ(why, c.why);
    }
}
