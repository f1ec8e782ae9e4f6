/*
 * Writes glTF files with a test writer into a temporary asset folder, loads them through
 * scene_load_gltf, and checks what lands in the current project's resource storage. That covers
 * geometry layout, material slots, resource names, node trees, skins and animations, and a table
 * of hostile files that must be refused or skipped with a logged reason. Each fixture holds a
 * temporary folder, a project scope and an asset base on that folder, so loaded paths resolve
 * inside the folder. The million-node test calls gltfImportNodes directly on a model built in
 * memory.
 */
#include "scene/gltf_import.h"

#include "graph/project.h"
#include "graph/resource_storage.h"
#include "scene/geometry.h"
#include "scene/object.h"
#include "support/deadline.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "../graph/scoped_project.h"
#include "gltf_writer.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

using nlohmann::json;

namespace {

// dir is declared before m_base, so it is already constructed when the initialiser list passes
// dir.path() to m_base.
class GltfImportTest : public ::testing::Test {
protected:
    GltfImportTest() : m_base(dir.path()) {}

    // The resource is looked up by its full name; the result is null when it is missing, and
    // otherwise the record's object is cast to Object without checking its kind.
    Object* object(const std::string& name) const
    {
        auto* record = static_cast<ResourceRecord*>(CurrentStorage->Find(name));
        return record ? static_cast<Object*>(record->object) : nullptr;
    }

    TempDir dir;
    CurrentProjectScope project;

private:
    ScopedAssetsBase m_base;
};

// The skinned fixture without its picture (images need a GL context).
gltfw::Writer skinnedWithoutImage()
{
    // Images, textures and the material's PBR block are removed so that importing needs no GL
    // context.
    gltfw::Writer w = gltfw::skinnedTwoBoneScene();
    w.doc.erase("images");
    w.doc.erase("textures");
    w.doc["materials"][0].erase("pbrMetallicRoughness");
    return w;
}

const float* floats(const Geometry* g, const char* name)
{
    return reinterpret_cast<const float*>(geomFindAttributeBuffer(g, name));
}

}  // namespace

TEST_F(GltfImportTest, TwoPrimitivesFollowOneAnotherWithASlotPerMaterial)
{
    dir.write("models/pair.gltf", gltfw::twoPrimitiveScene().gltfEmbedded());
    LogCapture log;
    ASSERT_TRUE(scene_load_gltf("models/pair.gltf")) << log.dump();
    Object* pair = object("pair.gltf/mesh/0/Pair");
    ASSERT_NE(pair, nullptr);
    const Geometry* g = pair->geometry;
    EXPECT_EQ(pair->name, "Pair");
    // The quad's 4 vertices are followed by the triangle's 3, giving 7.
    ASSERT_EQ(g->vertexCount, 7u);
    ASSERT_EQ(g->slots.size(), 2u);
    std::vector<std::string> layout;
    for (const auto& a : g->attributes)
        layout.push_back(a.name);
    EXPECT_EQ(layout, (std::vector<std::string>{"VTXNormals", "VTXCoords", "VTXAlbedo", "VTXUV0"}));
    EXPECT_EQ(g->slots[0]->name, "Red");
    EXPECT_EQ(g->slots[1]->name, "Blue");
    EXPECT_EQ(g->slots[0]->diffuse[0], 1.0f);
    EXPECT_EQ(g->slots[1]->emissive[0], 0.0f);
    ASSERT_EQ(g->slots[0]->triangleCount, 2u);
    ASSERT_EQ(g->slots[1]->triangleCount, 1u);
    const uint32_t* second = geomSlotTriangles(g->slots[1].get());
    // The triangle's indices are offset past the quad's four vertices, so they are 4, 5 and 6.
    EXPECT_EQ((std::vector<uint32_t>(second, second + 3)), (std::vector<uint32_t>{4, 5, 6}));
    // Vertex 5's x coordinate sits at float 3·5.
    EXPECT_FLOAT_EQ(floats(g, "VTXCoords")[3 * 5], 3.0f);  // the triangle's second corner
    EXPECT_FLOAT_EQ(floats(g, "VTXAlbedo")[3 * 1 + 1], 1.0f);
    EXPECT_FLOAT_EQ(floats(g, "VTXUV0")[2 * 2 + 1], 1.0f);
    EXPECT_FLOAT_EQ(pair->boundsMax.x, 3.0f);
    // The summary line gives the vertex count, the triangle count and the bounds.
    EXPECT_TRUE(log.contains("V:7 F:3 0.000,0.000,0.000 - 3.000,1.000,0.000"));
    ASSERT_NE(pair->gltfScene, nullptr);
    GltfScene* first = pair->gltfScene;
    EXPECT_EQ(first->nodes.size(), 1u);
    EXPECT_EQ(first->nodes[0]->mesh, CurrentStorage->Find("pair.gltf/mesh/0/Pair"));

    // A second import reuses the object and points it at a new scene.
    ASSERT_TRUE(scene_load_gltf("models/pair.gltf"));
    EXPECT_EQ(object("pair.gltf/mesh/0/Pair"), pair);
    EXPECT_NE(pair->gltfScene, first);
    // The summary line still appears only once after both imports.
    EXPECT_EQ(log.count("V:7 F:3"), 1);
}

TEST_F(GltfImportTest, ResourcesAreNamedAfterTheFileIndexAndName)
{
    gltfw::Writer w;
    json meshes = json::array();
    // Three single-triangle meshes without indices are written, with the middle one left unnamed.
    for (const char* name : {"Keel", "", "Hull"}) {
        int pos = w.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        json mesh = {{"primitives", {{{"attributes", {{"POSITION", pos}}}}}}};
        if (*name)
            mesh["name"] = name;
        meshes.push_back(mesh);
    }
    w.doc["meshes"] = meshes;
    const char notPng[] = "not a picture";
    // The embedded image is a buffer view of plain text, labelled as PNG.
    w.doc["images"] = json::array({{{"bufferView", w.view(notPng, sizeof notPng)}, {"mimeType", "image/png"}}});
    dir.write("models/ship.glb", w.glb());
    LogCapture log;
    ASSERT_TRUE(scene_load_gltf("models/ship.glb")) << log.dump();
    EXPECT_NE(object("ship.glb/mesh/2/Hull"), nullptr);
    // The names follow file/mesh/index/name, with "<unnamed>" used when a mesh has no name.
    EXPECT_NE(object("ship.glb/mesh/1/<unnamed>"), nullptr);
    EXPECT_NE(object("ship.glb/mesh/0/Keel"), nullptr);
    // An image that does not decode still registers its resource, without
    // texture; the log says which and why.
    EXPECT_EQ(log.count("\"Image ship.glb/images/0/<unnamed> could not be decoded (embedded images are read as "
                        "PNG): not a PNG file\""),
              1)
        << log.dump();
    auto* image = static_cast<ResourceRecord*>(CurrentStorage->Find("ship.glb/images/0/<unnamed>"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->kind, PinType::Texture);
    EXPECT_EQ(image->object, nullptr);
    // Without indices a primitive is a plain triangle list.
    EXPECT_EQ(object("ship.glb/mesh/2/Hull")->geometry->slots[0]->triangleCount, 1u);
}

TEST_F(GltfImportTest, NodesSkinsAndAnimationsArePosedAtImport)
{
    dir.write("rig.gltf", skinnedWithoutImage().gltfEmbedded());
    LogCapture log;
    ASSERT_TRUE(scene_load_gltf("rig.gltf")) << log.dump();
    Object* strip = object("rig.gltf/mesh/0/Strip");
    ASSERT_NE(strip, nullptr);
    GltfScene* scene = strip->gltfScene;
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->nodes.size(), 3u);
    ASSERT_EQ(scene->roots.size(), 2u);  // Body and Root
    GltfNode* root = scene->nodes[1];
    GltfNode* tip = scene->nodes[2];
    EXPECT_EQ(tip->parent, root);
    EXPECT_EQ(root->children, std::vector<GltfNode*>{tip});
    // The matrices are row-major with the translation in m[3], m[7] and m[11], so m[7] is Tip's
    // rest y offset.
    EXPECT_EQ(tip->restLocal.m[7], 1.0f);
    ASSERT_EQ(scene->skins.size(), 1u);
    EXPECT_EQ(scene->skins[0]->name, "Rig");
    EXPECT_EQ(scene->skins[0]->joints, (std::vector<GltfNode*>{root, tip}));
    EXPECT_EQ(scene->nodes[0]->skin, scene->skins[0]);
    // Column-major (0, -1, 0) translation of Tip's inverse bind, transposed.
    EXPECT_EQ(scene->skins[0]->inverseBindMatrices[1].m[7], -1.0f);
    EXPECT_EQ(log.count("  Loading joint:"), 2);
    EXPECT_TRUE(log.contains("  Loading joint:Tip"));

    ASSERT_EQ(scene->animations.size(), 1u);
    GltfAnimation* bend = scene->animations[0];
    EXPECT_EQ(bend->name, "Bend");
    EXPECT_EQ(bend->duration, 1.0f);
    ASSERT_EQ(bend->channels.size(), 2u);
    EXPECT_EQ(bend->channels[0].path, GLTF_ROTATION);
    EXPECT_EQ(bend->channels[0].components, 4);
    EXPECT_EQ(bend->targets.size(), 2u);
    // Sampled once at time 2.0 (s = 0.02): Root moved 0.02 along x.
    EXPECT_NEAR(root->local.m[3], 0.02f, 1e-6f);
    EXPECT_EQ(root->restLocal.m[3], 0.0f);

    // Joints in the even and weights x 65535 in the odd places; bind-pose copies.
    const Geometry* g = strip->geometry;
    ASSERT_EQ(g->vertexCount, 6u);
    auto* bones = reinterpret_cast<const uint16_t*>(geomFindAttributeBuffer(g, "VTXBonesWeights"));
    ASSERT_NE(bones, nullptr);
    // Vertex 2 lies halfway along the strip, so each of the two joints gets 0.5 × 65535 = 32767.5,
    // which is stored as 32767.
    const uint16_t middle[8] = {0, 32767, 1, 32767, 0, 0, 0, 0};  // vertex 2, y = 1
    // Each vertex takes 8 uint16 values, four pairs of joint and weight.
    EXPECT_EQ(std::memcmp(bones + 2 * 8, middle, sizeof middle), 0);
    EXPECT_EQ(bones[5 * 8 + 3], 65535);
    for (const char* name : {"VTXCoords", "VTXNormals"}) {
        const float* live = floats(g, name);
        const float* copy = floats(g, (std::string(name) + "Copy").c_str());
        ASSERT_NE(copy, nullptr) << name;
        // The live and copied buffers must agree over 6 vertices of three floats, which is 12
        // bytes each.
        EXPECT_EQ(std::memcmp(live, copy, 6 * 12), 0) << name;
    }
    EXPECT_EQ(g->attributes.back().semantic, GEOM_SEMANTIC_CUSTOM);
    // Texture coordinates span the strip: u along, v across (a planar texture covers it whole).
    const float* uv = floats(g, "VTXUV0");
    ASSERT_NE(uv, nullptr);
    const float corners[6][2] = {{0, 0}, {0, 1}, {0.5f, 0}, {0.5f, 1}, {1, 0}, {1, 1}};
    for (int v = 0; v < 6; ++v) {
        EXPECT_EQ(uv[2 * v], corners[v][0]) << v;
        EXPECT_EQ(uv[2 * v + 1], corners[v][1]) << v;
    }
}

TEST_F(GltfImportTest, SkinWithoutAccessorKeepsIdentityMatrices)
{
    gltfw::Writer w = skinnedWithoutImage();
    w.doc["skins"][0].erase("inverseBindMatrices");
    w.doc["skins"][0].erase("name");
    w.doc["nodes"][2].erase("name");
    dir.write("rig.gltf", w.gltfEmbedded());
    LogCapture log;
    ASSERT_TRUE(scene_load_gltf("rig.gltf"));
    GltfSkin* skin = object("rig.gltf/mesh/0/Strip")->gltfScene->skins[0];
    // A skin without a name gets this exact string, spelling included.
    EXPECT_EQ(skin->name, " <unnamned>");
    // Without an accessor, each inverse bind matrix stays identity, with ones at indices 0, 5, 10
    // and 15, where i % 5 == 0.
    for (const Matrix& m : skin->inverseBindMatrices)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(m.m[i], i % 5 == 0 ? 1.0f : 0.0f);
    EXPECT_EQ(log.count("  Loading joint:"), 2);
    EXPECT_TRUE(log.contains("  Loading joint:<unnamed>"));
}

TEST_F(GltfImportTest, ReloadingMeshesHandsNewObjectsToTheListeners)
{
    struct Listener : ResourceReplacedListener {
        void OnResourceReplaced(ResourceHead* previous, ResourceHead* replacement) override
        {
            calls.push_back({previous, replacement});
        }
        std::vector<std::pair<ResourceHead*, ResourceHead*>> calls;
    } listener;
    CurrentStorage->replacedListeners.push_back(&listener);
    dir.write("pair.gltf", gltfw::twoPrimitiveScene().gltfEmbedded());
    ASSERT_TRUE(scene_load_gltf("pair.gltf"));
    ResourceHead* before = CurrentStorage->Find("pair.gltf/mesh/0/Pair");
    // Reloading only the meshes replaces the record, and the listener is told once with the old
    // and the new head.
    ASSERT_TRUE(scene_load_gltf_meshes("pair.gltf"));
    ResourceHead* after = CurrentStorage->Find("pair.gltf/mesh/0/Pair");
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].first, before);
    EXPECT_EQ(listener.calls[0].second, after);
    EXPECT_NE(static_cast<ResourceRecord*>(after)->object, static_cast<ResourceRecord*>(before)->object);
    EXPECT_EQ(object("pair.gltf/mesh/0/Pair")->geometry->vertexCount, 7u);
    // The listener is a local, so it is removed before it goes out of scope.
    CurrentStorage->replacedListeners.clear();
}

// Every hostile file gives its logged reason, reads nothing out of bounds and
// does not crash; a refused file creates nothing.
TEST_F(GltfImportTest, HostileFilesAreRefusedOrSkippedWithTheirReason)
{
    // The deadline bounds cases that could block, such as opening a pipe.
    TestDeadline deadline;  // opening a pipe would wait for ever
    struct Case {
        const char* what;
        std::function<std::string(TempDir&)> write;  // answers the path to import
        bool loads;
        const char* logged;
    };
    // This edits the two-primitive scene, then writes it with its buffers embedded.
    auto embedded = [](std::function<void(gltfw::Writer&)> edit) {
        return [edit](TempDir& d) {
            gltfw::Writer w = gltfw::twoPrimitiveScene();
            edit(w);
            d.write("m/x.gltf", w.gltfEmbedded());
            return std::string("m/x.gltf");
        };
    };
    // The word "absolute" stands for the absolute path of outside.bin in the temporary folder; any
    // other string is used as the buffer URI as it is.
    auto external = [](std::string uri) {
        return [uri](TempDir& d) {
            gltfw::Writer w = gltfw::twoPrimitiveScene();
            d.write("outside.bin", std::string(w.bin.begin(), w.bin.end()));
            std::string name = uri == "absolute" ? d.path() + "outside.bin" : uri;
            d.write("m/x.gltf", w.gltfExternal(name));
            return std::string("m/x.gltf");
        };
    };
    // The buffer file beside the model, written by `make` in place of the real one.
    auto beside = [](std::function<void(TempDir&, const std::string& bin)> make) {
        // outside.bin is written at the top of the folder, make then puts whatever it likes at
        // m/x.bin, and the model names x.bin.
        return [make](TempDir& d) {
            gltfw::Writer w = gltfw::twoPrimitiveScene();
            d.write("outside.bin", std::string(w.bin.begin(), w.bin.end()));
            std::filesystem::create_directories(d.path() + "m");
            make(d, std::string(w.bin.begin(), w.bin.end()));
            d.write("m/x.gltf", w.gltfExternal("x.bin"));
            return std::string("m/x.gltf");
        };
    };
    auto rigged = [](std::function<void(gltfw::Writer&)> edit) {
        return [edit](TempDir& d) {
            gltfw::Writer w = skinnedWithoutImage();
            edit(w);
            d.write("m/x.gltf", w.gltfEmbedded());
            return std::string("m/x.gltf");
        };
    };
    // This puts 100,000 opening brackets, then as many closing ones, as an extras value ahead of
    // the model's own keys; substr(1) drops the model's opening brace.
    auto deepExtras = [](const std::string& json) {
        return "{\"extras\": " + std::string(100000, '[') + std::string(100000, ']') + ", " + json.substr(1);
    };
    const Case cases[] = {
        {"accessor index out of range",
         embedded([](gltfw::Writer& w) { w.doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 99; }), true,
         "Skipped primitive 0 of mesh <Pair> in <m/x.gltf>"},
        {"count past its buffer view", embedded([](gltfw::Writer& w) { w.doc["accessors"][0]["count"] = 100000; }),
         true, "past the end of its buffer view"},
        {"index at the vertex count",
         embedded([](gltfw::Writer& w) {
             // Index 3 equals the triangle's vertex count of 3.
             w.doc["meshes"][0]["primitives"][1]["indices"] = w.indices({0, 1, 3});
         }),
         true, "index at or above the vertex count"},
        {"stride below the element size",
         embedded([](gltfw::Writer& w) { w.doc["bufferViews"][0]["byteStride"] = 4; }), true, "Skipped primitive 0"},
        {"points and lines",
         embedded([](gltfw::Writer& w) { w.doc["meshes"][0]["primitives"][1]["mode"] = 1; }), true,
         "not a triangle list"},
        {"\"../\" buffer", external("../outside.bin"), false, "Refusing glTF reference outside the model's folder"},
        {"absolute buffer", external("absolute"), false, "Refusing glTF reference outside the model's folder"},
        {"percent-encoded escape", external("%2e%2e/outside.bin"), false,
         "Refusing glTF reference outside the model's folder"},
        {"link out of the folder", beside([](TempDir& d, const std::string&) {
             // m/x.bin is a link that resolves to outside.bin above the model folder.
             std::filesystem::create_symlink(d.path() + "outside.bin", d.path() + "m/x.bin");
         }),
         false, "Refusing glTF reference outside the model's folder: <"},
        {"link to a folder outside", beside([](TempDir& d, const std::string&) {
             // The link passes through a folder link that points out of the model folder.
             std::filesystem::create_symlink("..", d.path() + "m/up");
             std::filesystem::create_symlink("up/outside.bin", d.path() + "m/x.bin");
         }),
         false, "Refusing glTF reference outside the model's folder: <"},
        // "m_private" begins with the model folder's name "m" and is still outside it.
        {"\"../\" into a folder beside it", [](TempDir& d) {
             gltfw::Writer w = gltfw::twoPrimitiveScene();
             d.write("m_private/x.bin", std::string(w.bin.begin(), w.bin.end()));
             d.write("m/x.gltf", w.gltfExternal("../m_private/x.bin"));
             return std::string("m/x.gltf");
         },
         false, "Refusing glTF reference outside the model's folder: <"},
        {"link into a folder beside it", beside([](TempDir& d, const std::string& bin) {
             d.write("m_private/x.bin", bin);
             std::filesystem::create_symlink("../m_private/x.bin", d.path() + "m/x.bin");
         }),
         false, "Refusing glTF reference outside the model's folder: <"},
        {"pipe", beside([](TempDir& d, const std::string&) { mkfifo((d.path() + "m/x.bin").c_str(), 0600); }), false,
         "/m/x.bin>: it is not a regular file"},
        {"folder",
         beside([](TempDir& d, const std::string&) { std::filesystem::create_directory(d.path() + "m/x.bin"); }),
         false, "/m/x.bin>: it is a folder"},
        {"file shorter than its byteLength",
         beside([](TempDir& d, const std::string& bin) { d.write("m/x.bin", bin.substr(0, bin.size() - 4)); }), false,
         "/m/x.bin>: it is shorter than the buffer's byteLength"},
        // Only byteLength is read (5 GiB would not fit): the mesh loads.
        {"huge sparse file", beside([](TempDir& d, const std::string& bin) {
             d.write("m/x.bin", bin);
             // The file grows to 5 GiB without data written; the buffer's byteLength bounds what
             // is read.
             std::filesystem::resize_file(d.path() + "m/x.bin", uintmax_t(5) << 30);
         }),
         true, "V:7 F:3 "},
        {"image through a link out", embedded([](gltfw::Writer& w) { w.doc["images"] = {{{"uri", "link.png"}}}; }),
         true, "Refusing glTF reference outside the model's folder: <link.png>"},
        {"channel without keys",
         rigged([](gltfw::Writer& w) {
             // The first sampler gets an empty input accessor, so its channel has no keys.
             w.doc["animations"][0]["samplers"][0]["input"] = w.floats({}, "SCALAR");
         }),
         true, "channel 0 skipped: no keys"},
        {"duration 0",
         rigged([](gltfw::Writer& w) {
             int one = w.floats({0.0f}, "SCALAR");
             // Both samplers share one key at time 0, so the animation lasts 0.
             w.doc["animations"][0]["samplers"][0]["input"] = one;
             w.doc["animations"][0]["samplers"][1]["input"] = one;
         }),
         true, "has a duration of 0"},
        {"morph weights",
         rigged([](gltfw::Writer& w) { w.doc["animations"][0]["channels"][1]["target"]["path"] = "weights"; }), true,
         "morph-target weights are not animated"},
        {"node cycle", rigged([](gltfw::Writer& w) { w.doc["nodes"][2]["children"] = {1}; }), true, "closes a cycle"},
        {"joint beyond the skin",
         rigged([](gltfw::Writer& w) { w.doc["skins"][0]["joints"] = {1}; }), true,
         "joint indices at or above the joint count 1 get weight 0"},
        {"weights without joints",
         rigged([](gltfw::Writer& w) { w.doc["meshes"][0]["primitives"][0]["attributes"].erase("JOINTS_0"); }), true,
         "Attribute WEIGHTS_0 of mesh"},
        {"not glTF at all",
         [](TempDir& d) {
             d.write("m/x.gltf", "{\"asset\": 7");
             return std::string("m/x.gltf");
         },
         false, "Failed to load glTF file <m/x.gltf>"},
        // The library copies extras one call per level: a deep one never reaches it.
        {"extras nested 100,000 levels deep",
         [&deepExtras](TempDir& d) {
             d.write("m/x.gltf", deepExtras(gltfw::twoPrimitiveScene().gltfEmbedded()));
             return std::string("m/x.gltf");
         },
         false, "Failed to load glTF file <m/x.gltf>: it nests deeper than 1000 levels"},
        {"a binary file's extras nested 100,000 levels deep",
         [&deepExtras](TempDir& d) {
             const std::string glb = gltfw::twoPrimitiveScene().glb();
             uint32_t length = 0;
             // GLB layout: a 12-byte header with the total length at offset 8, then the JSON
             // chunk's length at offset 12, its type at 16 and its text from 20.
             std::memcpy(&length, glb.data() + 12, 4);
             std::string text = deepExtras(glb.substr(20, length));
             // GLB chunks are padded to multiples of 4 bytes, and spaces keep the JSON text valid.
             while (text.size() % 4 != 0)
                 text += ' ';
             const std::string rest = glb.substr(20 + length);
             std::string out = glb.substr(0, 20) + text + rest;
             const uint32_t total = uint32_t(out.size());
             const uint32_t textLength = uint32_t(text.size());
             // The header's total length and the JSON chunk's length are rewritten for the longer
             // text.
             std::memcpy(out.data() + 8, &total, 4);
             std::memcpy(out.data() + 12, &textLength, 4);
             d.write("m/x.glb", out);
             return std::string("m/x.glb");
         },
         false, "Failed to load glTF file <m/x.glb>: it nests deeper than 1000 levels"},
    };
    for (const Case& c : cases) {
        TempDir fresh;
        ScopedAssetsBase base(fresh.path());
        CurrentProjectScope scope;
        LogCapture log;
        // A pipe: a read that got past the refusal would be named by the data layer.
        ASSERT_EQ(mkfifo((fresh.path() + "secret.png").c_str(), 0600), 0);
        std::filesystem::create_directories(fresh.path() + "m");
        std::filesystem::create_symlink(fresh.path() + "secret.png", fresh.path() + "m/link.png");
        std::string path = c.write(fresh);
        EXPECT_EQ(scene_load_gltf(path), c.loads) << c.what << "\n" << log.dump();
        EXPECT_TRUE(log.contains(c.logged)) << c.what << "\n" << log.dump();
        // Nothing refused reaches the image reader.
        EXPECT_FALSE(log.contains("LoadFile:")) << c.what << "\n" << log.dump();
        if (!c.loads) {
            // A refused file must leave the new project's storage empty.
            EXPECT_TRUE(CurrentStorage->records.empty()) << c.what;
        }
    }
}

// Buffer files are read by the names the parser decodes, each buffer at its
// own byteLength: one file named by two buffers of different lengths gives
// each its own bytes, whichever comes first; an encoded name of a file in the
// folder is read.
TEST_F(GltfImportTest, BufferFilesAreReadByTheirDecodedNamesAtEachBuffersLength)
{
    struct Case {
        const char* what;
        const char* uri;  // of every buffer
        const char* file;  // beside the model
        int buffers;
        bool shorterFirst;
    };
    const Case cases[] = {
        {"one file, the longer buffer first", "shared.bin", "shared.bin", 2, false},
        {"one file, the shorter buffer first", "shared.bin", "shared.bin", 2, true},
        {"a percent-encoded name", "My%20Ship.bin", "My Ship.bin", 1, false},
        {"a percent-encoded name, twice", "My%20Ship.bin", "My Ship.bin", 2, true},
        {"a \"+\" for a space, as the parser reads it", "My+Ship.bin", "My Ship.bin", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir fresh;
        ScopedAssetsBase base(fresh.path());
        CurrentProjectScope scope;
        gltfw::Writer w = gltfw::twoPrimitiveScene();
        fresh.write(std::string("m/") + c.file, std::string(w.bin.begin(), w.bin.end()));
        // The shorter buffer is the file up to the end of the triangle's
        // positions (view 5), which it alone holds.
        json doc = w.doc;
        constexpr size_t kTriangleView = 5;
        // The shorter buffer ends exactly where view 5 ends, so it holds the triangle's positions
        // and everything before them.
        const uint64_t shorter = doc["bufferViews"][kTriangleView]["byteOffset"].get<uint64_t>() +
                                 doc["bufferViews"][kTriangleView]["byteLength"].get<uint64_t>();
        ASSERT_LT(shorter, w.bin.size());
        // With two buffers and the shorter one first, the long buffer is index 1 and the short one
        // index 0; with a single buffer both are 0 and it takes the full length.
        const int longIndex = c.buffers == 2 && c.shorterFirst ? 1 : 0;
        const int shortIndex = c.buffers == 2 ? 1 - longIndex : 0;
        doc["buffers"] = json::array();
        for (int b = 0; b < c.buffers; ++b)
            doc["buffers"].push_back({{"uri", c.uri}, {"byteLength", b == longIndex ? w.bin.size() : shorter}});
        // View 5 reads from the short buffer and every other view reads from the long one.
        for (size_t v = 0; v < doc["bufferViews"].size(); ++v)
            doc["bufferViews"][v]["buffer"] = v == kTriangleView ? shortIndex : longIndex;
        fresh.write("m/x.gltf", doc.dump());

        LogCapture log;
        ASSERT_TRUE(scene_load_gltf("m/x.gltf")) << log.dump();
        EXPECT_FALSE(log.contains("Refusing")) << log.dump();
        EXPECT_FALSE(log.contains("Cannot read")) << log.dump();
        Object* pair = object("x.gltf/mesh/0/Pair");
        ASSERT_NE(pair, nullptr);
        ASSERT_EQ(pair->geometry->vertexCount, 7u);
        // The triangle from the shorter buffer, the quad from the longer.
        EXPECT_EQ(floats(pair->geometry, "VTXCoords")[3 * 5], 3.0f);
        EXPECT_EQ(floats(pair->geometry, "VTXCoords")[3 * 2 + 1], 1.0f);
        EXPECT_EQ(pair->geometry->slots[0]->triangleCount, 2u);
    }
}

// A node listed as the child of two parents stays under the first, with a
// warning for the second; its world matrix comes from that parent alone.
TEST_F(GltfImportTest, ANodeListedUnderTwoParentsStaysUnderTheFirst)
{
    gltfw::Writer w = gltfw::twoPrimitiveScene();
    w.doc["nodes"] = json::array({
        {{"name", "First"}, {"translation", {1.0, 0.0, 0.0}}, {"children", {2}}},
        {{"name", "Second"}, {"translation", {0.0, 10.0, 0.0}}, {"children", {2}}},
        {{"name", "Shared"}, {"translation", {0.0, 0.0, 100.0}}, {"mesh", 0}},
    });
    // Both First and Second are scene roots, and both list node 2 as a child.
    w.doc["scenes"][0]["nodes"] = {0, 1};
    dir.write("models/two_parents.gltf", w.gltfEmbedded());
    LogCapture log;
    ASSERT_TRUE(scene_load_gltf("models/two_parents.gltf")) << log.dump();
    Object* pair = object("two_parents.gltf/mesh/0/Pair");
    ASSERT_NE(pair, nullptr);
    GltfScene* scene = pair->gltfScene;
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->nodes.size(), 3u);
    GltfNode* first = scene->nodes[0];
    GltfNode* second = scene->nodes[1];
    GltfNode* shared = scene->nodes[2];
    EXPECT_EQ(shared->parent, first);
    EXPECT_EQ(first->children, std::vector<GltfNode*>{shared});
    EXPECT_TRUE(second->children.empty());
    EXPECT_EQ(scene->roots, (std::vector<GltfNode*>{first, second}));
    EXPECT_EQ(log.count("Node <Second>: child 2 already has a parent or closes a cycle"), 1) << log.dump();
    EXPECT_EQ(shared->mesh, CurrentStorage->Find("two_parents.gltf/mesh/0/Pair"));
    // As the skinning composes them: every root's tree, parents first.
    for (GltfNode* root : scene->roots)
        GltfNode::UpdateWorld(root);
    // x is 1 from First, y is 0 because Second's 10 is not applied, and z is 100 from Shared
    // itself.
    EXPECT_EQ(shared->local.m[3], 1.0f);
    EXPECT_EQ(shared->local.m[7], 0.0f);
    EXPECT_EQ(shared->local.m[11], 100.0f);
}

// The parser also looks for a file it did not find beside the model in the
// working folder: that second look is no reference leaving the folder.
TEST_F(GltfImportTest, AMissingImageIsReportedMissingNotRefused)
{
    gltfw::Writer w = gltfw::skinnedTwoBoneScene();
    w.doc["images"][0] = {{"uri", "missing.png"}};
    dir.write("models/skinned.gltf", w.gltfEmbedded());
    LogCapture log;
    EXPECT_TRUE(scene_load_gltf("models/skinned.gltf")) << log.dump();
    // The file is reported missing by the parser and is not treated as a reference that leaves the
    // folder.
    EXPECT_TRUE(log.contains("File not found : missing.png")) << log.dump();
    EXPECT_FALSE(log.contains("Refusing")) << log.dump();
}

// A chain of a million nodes, each the only child of the one before, links
// up as one tree (each link is judged without walking its ancestors) and
// composes to the world without recursion; links that would close a cycle or
// give a node a second parent are still refused.
TEST_F(GltfImportTest, AMillionNodeChainLinksUpAndComposesAndCyclesAreStillRefused)
{
    constexpr int kNodes = 1000000;
    tinygltf::Model model;
    model.nodes.resize(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        // Each node moves 1 along y from its parent.
        model.nodes[size_t(i)].translation = {0.0, 1.0, 0.0};
        if (i + 1 < kNodes)
            model.nodes[size_t(i)].children = {i + 1};
    }
    // The last node lists 0, which would close a cycle, and the middle node, which already has a
    // parent, so two refusals are logged.
    model.nodes.back().children = {0, kNodes / 2};
    LogCapture log;
    GltfScene scene;
    std::map<int, GltfNode*> nodes = gltfImportNodes(model, scene);
    // Node 0 is the only root; the refused links add no other parent or root.
    ASSERT_EQ(scene.roots.size(), 1u);
    EXPECT_EQ(scene.roots[0], nodes[0]);
    EXPECT_EQ(nodes[kNodes - 1]->parent, nodes[kNodes - 2]);
    EXPECT_TRUE(nodes[kNodes - 1]->children.empty());
    EXPECT_EQ(log.count("already has a parent or closes a cycle"), 2) << log.dump();
    GltfNode::UpdateWorld(scene.roots[0]);
    // Each of the million steps adds 1 to y, and sums of whole numbers below 2^24 are exact in
    // float, so the total is exactly 1,000,000.
    EXPECT_EQ(nodes[kNodes - 1]->local.m[7], float(kNodes));
}
