#include "scene/model_import.h"

#include "engine/api/buffer.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "scene/geometry.h"
#include "scene/imported_model.h"
#include "scene/model_importer.h"
#include "scene/model_wire.h"
#include "scene/object.h"
#include "support/deadline.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "gltf_writer.h"
#include "importer_stand_in.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

using nlohmann::json;

namespace {

struct ImportedObject {
    std::unique_ptr<Object> object;
    GeometryPtr geometry;
};

ImportedObject import(const char* path)
{
    ImportedObject result;
    result.object.reset(entLoadLWO(path));
    if (result.object)
        result.geometry.reset(result.object->geometry);
    return result;
}

const float* floatsOf(const Geometry* geometry, const char* name)
{
    return reinterpret_cast<const float*>(geomFindAttributeBuffer(geometry, name));
}

// Two groups: a quad of 4 vertices (material Oak) and two separate triangles
// of 6 vertices (material Iron). The OBJ reader makes one vertex per face
// corner, so the counts are exact. The import reads from memory, so a material
// library beside the file is not found: the names come from "usemtl".
constexpr const char* kTwoMeshObj = R"(mtllib two.mtl
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 3 0 0
v 4 0 0
v 4 1 0
v 5 0 0
v 6 0 0
v 6 2 0
vn 0 0 1
g quad
usemtl Oak
f 1//1 2//1 3//1 4//1
g tris
usemtl Iron
f 5//1 6//1 7//1
f 8//1 9//1 10//1
)";

}  // namespace

TEST(ModelImport, TwoMeshesFollowOneAnotherWithOneSlotEach)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("models/two.obj", kTwoMeshObj);
    LogCapture log;
    ImportedObject imported = import("models/two.obj");
    ASSERT_TRUE(imported.object) << log.dump();
    const Geometry* g = imported.geometry.get();

    EXPECT_EQ(imported.object->name, "two.obj");
    ASSERT_EQ(g->vertexCount, 10u);
    ASSERT_EQ(g->slots.size(), 2u);
    ASSERT_EQ(g->attributes.size(), 2u);
    EXPECT_EQ(g->attributes[0].name, "VTXNormals");
    EXPECT_EQ(g->attributes[1].name, "VTXCoords");
    EXPECT_EQ(g->slots[0]->name, "Oak");
    EXPECT_EQ(g->slots[1]->name, "Iron");
    EXPECT_EQ(g->slots[0]->triangleCount, 2u);
    ASSERT_EQ(g->slots[1]->triangleCount, 2u);
    // The second mesh refers only to vertices 4..9, and its positions are there.
    const uint32_t* tris = geomSlotTriangles(g->slots[1].get());
    for (int i = 0; i < 6; ++i) {
        EXPECT_GE(tris[i], 4u);
        EXPECT_LE(tris[i], 9u);
    }
    const uint32_t* quad = geomSlotTriangles(g->slots[0].get());
    for (int i = 0; i < 6; ++i)
        EXPECT_LT(quad[i], 4u);
    const float* coords = floatsOf(g, "VTXCoords");
    float maxX = 0.0f;
    for (int v = 4; v < 10; ++v)
        maxX = std::max(maxX, coords[3 * v]);
    EXPECT_FLOAT_EQ(maxX, 6.0f);
    // The file's normals stay (the left-handed conversion flips z).
    const float* normals = floatsOf(g, "VTXNormals");
    for (int v = 0; v < 10; ++v)
        EXPECT_FLOAT_EQ(std::abs(normals[3 * v + 2]), 1.0f);
    EXPECT_TRUE(log.contains("Loading <models/two.obj>"));
    EXPECT_TRUE(log.contains("V:10 F:4 "));
    EXPECT_TRUE(log.contains("\\n"));
    EXPECT_TRUE(log.contains("endLoadLWO:models/two.obj : "));
    EXPECT_TRUE(log.contains("endLoadLWO:AssimpImport:models/two.obj : "));
}

// What the importer hands back is laid out mesh after mesh: a mesh of 4 and
// one of 6 vertices, each with its own normals and colours. The file's
// normals are kept as they are; a mesh without them, in a file where another
// has them, keeps (0, 0, 0), and one without colours keeps black.
TEST(ModelImport, MeshesFollowOneAnotherWithTheirOwnNormalsAndColours)
{
    ImportedModel model;
    model.materials = {{"Oak", {0.1f, 0.2f, 0.3f}}, {"Iron", {0.4f, 0.5f, 0.6f}}};
    model.meshes.resize(2);
    for (size_t m = 0; m < 2; ++m) {
        ImportedMesh& mesh = model.meshes[m];
        const uint32_t vertices = m == 0 ? 4 : 6;
        mesh.material = uint32_t(m);
        for (uint32_t v = 0; v < vertices; ++v) {
            const float id = float(10 * m + v);
            mesh.positions.insert(mesh.positions.end(), {id, id + 0.25f, -id});
            mesh.normals.insert(mesh.normals.end(), {0.0f, 0.6f, m == 0 ? 0.8f : -0.8f});
            mesh.colors.insert(mesh.colors.end(), {id / 100.0f, 0.5f, 1.0f - id / 100.0f});
        }
    }
    model.meshes[0].triangles = {0, 1, 2, 0, 2, 3};
    model.meshes[1].triangles = {0, 1, 2, 3, 4, 5};

    auto vertexValues = [](const Geometry* g, const char* name, uint32_t v) {
        const float* data = floatsOf(g, name) + 3 * size_t(v);
        return std::vector<float>(data, data + 3);
    };
    auto meshValues = [](const std::vector<float>& values, uint32_t v) {
        return values.empty() ? std::vector<float>(3, 0.0f)
                              : std::vector<float>(values.begin() + 3 * v, values.begin() + 3 * v + 3);
    };
    struct Case {
        const char* what;
        bool secondHasNormals;
        bool secondHasColours;
    };
    for (const Case c : {Case{"whole", true, true}, Case{"second bare", false, false}}) {
        SCOPED_TRACE(c.what);
        ImportedModel input = model;
        if (!c.secondHasNormals)
            input.meshes[1].normals.clear();
        if (!c.secondHasColours)
            input.meshes[1].colors.clear();
        std::unique_ptr<Object> object(entBuildImportedModel("models/ship.obj", input));
        ASSERT_TRUE(object);
        GeometryPtr geometry(object->geometry);
        const Geometry* g = geometry.get();
        EXPECT_EQ(object->name, "ship.obj");
        ASSERT_EQ(g->vertexCount, 10u);
        ASSERT_EQ(g->slots.size(), 2u);
        ASSERT_NE(geomFindAttribute(g, "VTXAlbedo"), nullptr);
        EXPECT_EQ(g->slots[1]->name, "Iron");
        EXPECT_EQ(std::vector<float>(g->slots[1]->diffuse, g->slots[1]->diffuse + 3),
                  (std::vector<float>{0.4f, 0.5f, 0.6f}));
        const uint32_t* second = geomSlotTriangles(g->slots[1].get());
        ASSERT_EQ(g->slots[1]->triangleCount, 2u);
        EXPECT_EQ(std::vector<uint32_t>(second, second + 6), (std::vector<uint32_t>{4, 5, 6, 7, 8, 9}));
        for (uint32_t v = 0; v < 10; ++v) {
            SCOPED_TRACE(v);
            const ImportedMesh& mesh = input.meshes[v < 4 ? 0 : 1];
            const uint32_t local = v < 4 ? v : v - 4;
            EXPECT_EQ(vertexValues(g, "VTXCoords", v), meshValues(mesh.positions, local));
            EXPECT_EQ(vertexValues(g, "VTXNormals", v), meshValues(mesh.normals, local));
            EXPECT_EQ(vertexValues(g, "VTXAlbedo", v), meshValues(mesh.colors, local));
        }
    }
}

TEST(ModelImport, SameMaterialNamesAreMadeUniqueAndMissingNormalsComputed)
{
    // Two materials both called Wood, each on its own mesh; no normals in the file.
    gltfw::Writer w;
    json prims = json::array();
    for (int m = 0; m < 2; ++m) {
        float x = float(3 * m);
        int pos = w.floats({x, 0, 0, x + 1, 0, 0, x, 1, 0}, "VEC3");
        prims.push_back({{"attributes", {{"POSITION", pos}}}, {"indices", w.indices({0, 1, 2})}, {"material", m}});
    }
    w.doc["materials"] = json::array(
        {{{"name", "Wood"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.8, 0.5, 0.2, 0.5}}}}},
         {{"name", "Wood"}}});
    w.doc["meshes"] = json::array({{{"name", "Planks"}, {"primitives", prims}}});
    w.doc["nodes"] = json::array({{{"mesh", 0}}});
    w.doc["scenes"] = json::array({{{"nodes", {0}}}});
    w.doc["scene"] = 0;
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("planks.gltf", w.gltfEmbedded());
    ImportedObject imported = import("planks.gltf");
    ASSERT_TRUE(imported.object);
    const Geometry* g = imported.geometry.get();
    ASSERT_EQ(g->slots.size(), 2u);
    EXPECT_EQ(g->slots[0]->name, "Wood");
    EXPECT_EQ(g->slots[1]->name, "Wood (2)");
    // The diffuse colour's red, green and blue; alpha keeps the slot default.
    EXPECT_FLOAT_EQ(g->slots[0]->diffuse[0], 0.8f);
    EXPECT_FLOAT_EQ(g->slots[0]->diffuse[1], 0.5f);
    EXPECT_FLOAT_EQ(g->slots[0]->diffuse[2], 0.2f);
    EXPECT_FLOAT_EQ(g->slots[0]->diffuse[3], GeometrySlot().diffuse[3]);
    EXPECT_EQ(imported.object->name, "planks.gltf");
    const float* normals = floatsOf(g, "VTXNormals");
    for (uint32_t v = 0; v < g->vertexCount; ++v)
        EXPECT_FLOAT_EQ(std::abs(normals[3 * v + 2]), 1.0f) << v;
}

TEST(ModelImport, PointAndLineFacesAreSkipped)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("mixed.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 2 2 2\nf 1 2 3\nl 1 4\np 4\n");
    LogCapture log;
    ImportedObject imported = import("mixed.obj");
    ASSERT_TRUE(imported.object);
    uint32_t triangles = 0;
    for (const auto& slot : imported.geometry->slots) {
        triangles += slot->triangleCount;
        const uint32_t* t = geomSlotTriangles(slot.get());
        for (uint32_t i = 0; i < 3 * slot->triangleCount; ++i)
            EXPECT_LT(t[i], imported.geometry->vertexCount);
    }
    EXPECT_EQ(triangles, 1u);
}

TEST(ModelImport, MissingOrUnparsableFileGivesNullAndTheNextImportWorks)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    const char junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    dir.write("junk.obj", std::string_view(junk, sizeof junk));
    dir.write("ok.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    LogCapture log;
    EXPECT_FALSE(import("missing.obj").object);
    EXPECT_TRUE(log.contains("Failed to load LWO file <missing.obj>"));
    EXPECT_TRUE(log.contains("endLoadLWO:missing.obj : "));
    EXPECT_TRUE(log.contains("endLoadLWO:AssimpImport:missing.obj : "));
    EXPECT_FALSE(import("junk.obj").object);
    // An empty file never reaches the importer, which would end the process.
    dir.write("empty.obj", "");
    EXPECT_FALSE(import("empty.obj").object);
    EXPECT_TRUE(log.contains("Model file <empty.obj> is empty"));
    ImportedObject ok = import("ok.obj");
    ASSERT_TRUE(ok.object);
    EXPECT_EQ(ok.object->name, "ok.obj");
    EXPECT_EQ(ok.geometry->vertexCount, 3u);
}

namespace {

std::string sourceFile(const std::string& relative)
{
    std::ifstream file(std::string(DEMOTOOL_SOURCE_DIR "/") + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

// The issue's files: each fails with a line that names it and says why, in
// the log and the event log, and the next import still works. A model path
// that is a pipe, a folder, a device or a file over 2 GiB is refused before
// the importer (a pipe would block it); files the model names are read from
// its folder only.
TEST(ModelImport, HostileFilesFailWithTheirReasonAndTheProgramGoesOn)
{
    TestDeadline deadline;  // opening the pipe would wait for ever
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    for (const char* file : {"count0.dae", "gltf1_no_scene.json", "no_objects.fbx", "index7.ply", "broken.gltf",
                             "skin_without_inverse_bind.gltf", "link_out.gltf", "huge_buffer.gltf", "box.obj"})
        dir.write(std::string("models/") + file, sourceFile(std::string("tests/scene/data/hostile_models/") + file));
    ASSERT_EQ(mkfifo((dir.path() + "models/pipe.obj").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.path() + "models/folder.obj");
    std::filesystem::create_symlink("/dev/zero", dir.path() + "models/zero.obj");
    std::filesystem::create_symlink("/etc/passwd", dir.path() + "models/link.bin");
    dir.write("models/huge.bin", "");
    std::filesystem::resize_file(dir.path() + "models/huge.bin", uintmax_t(5) << 30);
    dir.write("models/huge.obj", "");
    std::filesystem::resize_file(dir.path() + "models/huge.obj", uintmax_t(5) << 30);
    // A folder beside the model's whose name begins with it: still outside.
    dir.write("models_private/x.mtl", "newmtl Hidden\nKd 0 1 0\n");
    dir.write("models_private/y.mtl", "newmtl Linked\nKd 0 0 1\n");
    std::filesystem::create_symlink("../models_private/y.mtl", dir.path() + "models/private.mtl");
    // Valid glTF but for extras nested 65,000 levels deep.
    dir.write("models/deep.gltf", R"({"asset": {"version": "2.0"}, "extras": )" + std::string(65000, '[') +
                                      std::string(65000, ']') + "}");
    dir.write("models/outside.obj", "mtllib ../../../../../../../../etc/passwd\nmtllib /dev/zero\n"
                                    "mtllib ../models_private/x.mtl\nmtllib private.mtl\n"
                                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    struct Case {
        const char* file;
        const char* line;     // in the log and the event log
        const char* logged;  // in the log
    };
    const Case cases[] = {
        {"count0.dae", "Model import failed for <models/count0.dae>: the importer ended with signal 11", ""},
        {"gltf1_no_scene.json",
         "Model import failed for <models/gltf1_no_scene.json>: the importer ended with signal 6", ""},
        {"no_objects.fbx", "Model import failed for <models/no_objects.fbx>: the model library could not read it", ""},
        {"index7.ply",
         "Model import failed for <models/index7.ply>: the imported model does not hold together: mesh 0: triangle 0 "
         "uses vertex 7 of 3",
         ""},
        {"broken.gltf", "Model import failed for <models/broken.gltf>: the model library could not read it", ""},
        // Valid glTF, on which the model library crashes.
        {"skin_without_inverse_bind.gltf",
         "Model import failed for <models/skin_without_inverse_bind.gltf>: the importer ended with signal 11", ""},
        {"link_out.gltf", "Model import failed for <models/link_out.gltf>: the model library could not read it",
         "link.bin> named by the model is not read: it lies outside the model's folder"},
        {"huge_buffer.gltf", "Model import failed for <models/huge_buffer.gltf>: the model library could not read it",
         "huge.bin> named by the model is not read: it is larger than 2 GiB"},
        {"deep.gltf", "Model import failed for <models/deep.gltf>: the model library could not read it", ""},
        {"pipe.obj", "Failed to load LWO file <models/pipe.obj>",
         "LoadFile: models/pipe.obj: it is not a regular file"},
        {"folder.obj", "Failed to load LWO file <models/folder.obj>",
         "LoadFile: models/folder.obj: it is a folder"},
        {"zero.obj", "Failed to load LWO file <models/zero.obj>",
         "LoadFile: models/zero.obj: it is not a regular file"},
        {"huge.obj", "Failed to load LWO file <models/huge.obj>",
         "LoadFile: models/huge.obj: it is larger than 2 GiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        const size_t events = eventLog().text.size();
        EXPECT_FALSE(import((std::string("models/") + c.file).c_str()).object);
        EXPECT_TRUE(log.contains(c.line)) << log.dump();
        EXPECT_TRUE(log.contains(c.logged)) << log.dump();
        EXPECT_NE(eventLog().text.find(c.line, events), std::string::npos) << eventLog().text.substr(events);
    }
    // The material libraries out of the folder are not read; the triangle is.
    {
        LogCapture log;
        ImportedObject outside = import("models/outside.obj");
        ASSERT_TRUE(outside.object) << log.dump();
        EXPECT_EQ(outside.geometry->vertexCount, 3u);
        EXPECT_TRUE(log.contains("/etc/passwd> named by the model is not read: it lies outside the model's folder"))
            << log.dump();
        EXPECT_TRUE(log.contains("/dev/zero> named by the model is not read: it lies outside the model's folder"))
            << log.dump();
        for (const char* name : {"<../models_private/x.mtl>", "<private.mtl>"})
            EXPECT_TRUE(log.contains(std::string(name) + " named by the model is not read: it lies outside the "
                                                         "model's folder"))
                << name << "\n" << log.dump();
    }
    // The model library's own words reach the log, not standard output
    // (the log's console copy is off, as in the player).
    LogCapture log;
    logSetConsole(false);
    testing::internal::CaptureStdout();
    import("models/no_objects.fbx");
    const std::string printed = testing::internal::GetCapturedStdout();
    logSetConsole(true);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(log.contains("[entLoadLWO : ")) << log.dump();
    EXPECT_TRUE(log.contains("Error, T0: FBX-DOM no Objects dictionary found")) << log.dump();
    EXPECT_NE(eventLog().text.find("Error, T0: FBX-DOM no Objects dictionary found\n"), std::string::npos);

    ImportedObject box = import("models/box.obj");
    ASSERT_TRUE(box.object);
    EXPECT_EQ(box.geometry->vertexCount, 24u);
}

// The model library's materials name and colour the slots: a COLLADA
// triangle whose material "Red" has a diffuse colour. (The library gives
// every material of the formats tried a diffuse colour, so the black of a
// material without one is not reached from a file.)
TEST(ModelImport, TheModelLibrarysMaterialsNameAndColourTheSlots)
{
    const std::string collada = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <library_effects><effect id="fx"><profile_COMMON><technique sid="t"><lambert>
    <diffuse><color>0.8 0.25 0.125 1</color></diffuse></lambert></technique></profile_COMMON></effect></library_effects>
  <library_materials><material id="red" name="Red"><instance_effect url="#fx"/></material></library_materials>
  <library_geometries><geometry id="g"><mesh>
    <source id="p"><float_array id="a" count="9">0 0 0 1 0 0 0 1 0</float_array><technique_common>
      <accessor source="#a" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/>
      <param name="Z" type="float"/></accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="1" material="m"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="s"><node id="n"><instance_geometry url="#g"><bind_material>
    <technique_common><instance_material symbol="m" target="#red"/></technique_common></bind_material>
  </instance_geometry></node></visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("red.dae", collada);
    LogCapture log;
    ImportedObject red = import("red.dae");
    ASSERT_TRUE(red.object) << log.dump();
    const GeometrySlot& slot = *red.geometry->slots[0];
    EXPECT_EQ(slot.name, "Red");
    EXPECT_FLOAT_EQ(slot.diffuse[0], 0.8f);
    EXPECT_FLOAT_EQ(slot.diffuse[1], 0.25f);
    EXPECT_FLOAT_EQ(slot.diffuse[2], 0.125f);
    EXPECT_FLOAT_EQ(slot.diffuse[3], GeometrySlot().diffuse[3]);
}

// glTF object resources go through the model library like any other file:
// it joins the primitives of one material within a node into one mesh (one
// slot), and a material's base colour is its diffuse colour. "Hull" has a
// quad and a triangle of "Steel" and a triangle of "Paint"; "Mast", on a node
// of its own, a triangle of "Steel". The buffer is embedded, or a file beside
// the model. A binary glTF, which the model library does not recognise
// without a format hint, is a failed import with its line.
TEST(ModelImport, GltfGoesThroughTheModelLibraryWithItsSlotsAndColours)
{
    gltfw::Writer w;
    auto primitive = [&w](std::vector<float> positions, std::vector<uint32_t> indices, int material) {
        return json{{"attributes", {{"POSITION", w.floats(positions, "VEC3")}}},
                    {"indices", w.indices(indices)},
                    {"material", material}};
    };
    const json hull = json::array({primitive({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}, 0),
                                   primitive({2, 0, 0, 3, 0, 0, 2, 1, 0}, {0, 1, 2}, 1),
                                   primitive({4, 0, 0, 5, 0, 0, 4, 1, 0}, {0, 1, 2}, 0)});
    const json mast = json::array({primitive({0, 0, 2, 1, 0, 2, 0, 1, 2}, {0, 1, 2}, 0)});
    w.doc["materials"] =
        json::array({{{"name", "Steel"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.25, 0.5, 0.75, 0.5}}}}},
                     {{"name", "Paint"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.875, 0.125, 0.0625, 1}}}}}});
    w.doc["meshes"] = json::array({{{"name", "Hull"}, {"primitives", hull}}, {{"name", "Mast"}, {"primitives", mast}}});
    w.doc["nodes"] = json::array({{{"mesh", 0}}, {{"mesh", 1}}});
    w.doc["scenes"] = json::array({{{"nodes", {0, 1}}}});
    w.doc["scene"] = 0;
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("ships/embedded.gltf", w.gltfEmbedded());
    dir.write("ships/beside.gltf", w.gltfExternal("beside.bin"));
    dir.write("ships/beside.bin", std::string(w.bin.begin(), w.bin.end()));
    dir.write("ships/binary.glb", w.glb());

    struct Slot {
        const char* name;
        uint32_t triangles;
        float diffuse[3];
    };
    const Slot expected[] = {{"Steel", 3, {0.25f, 0.5f, 0.75f}},
                             {"Paint", 1, {0.875f, 0.125f, 0.0625f}},
                             {"Steel (2)", 1, {0.25f, 0.5f, 0.75f}}};
    for (const char* path : {"ships/embedded.gltf", "ships/beside.gltf"}) {
        SCOPED_TRACE(path);
        LogCapture log;
        ImportedObject ship = import(path);
        ASSERT_TRUE(ship.object) << log.dump();
        const Geometry* g = ship.geometry.get();
        EXPECT_EQ(g->vertexCount, 13u);
        ASSERT_EQ(g->slots.size(), 3u);
        for (size_t s = 0; s < 3; ++s) {
            EXPECT_EQ(g->slots[s]->name, expected[s].name) << s;
            EXPECT_EQ(g->slots[s]->triangleCount, expected[s].triangles) << s;
            for (int c = 0; c < 3; ++c)
                EXPECT_FLOAT_EQ(g->slots[s]->diffuse[c], expected[s].diffuse[c]) << s;
            EXPECT_FLOAT_EQ(g->slots[s]->diffuse[3], GeometrySlot().diffuse[3]) << s;
        }
        // Left-handed: the mast's z of 2 is mirrored.
        EXPECT_FLOAT_EQ(ship.object->boundsMin.z, -2.0f);
        EXPECT_TRUE(log.contains("V:13 F:5 ")) << log.dump();
    }
    LogCapture log;
    EXPECT_FALSE(import("ships/binary.glb").object);
    EXPECT_TRUE(log.contains("Model import failed for <ships/binary.glb>: the model library could not read it"))
        << log.dump();
}

// What comes back from the importer is read with doubt: a stand-in
// importer answers with bytes of the test's choosing. After a result that
// fails, the next file goes to a new importer (which gives its first answer
// again), not to the one that sent it.
TEST(ModelImport, AnImportersResultIsCheckedBeforeAnythingIsBuilt)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    ModelImporterSettings& settings = modelImporterSettings();
    const ModelImporterSettings saved = settings;
    settings.memoryMb = 0;
    settings.program = writeCountingImporter(dir);

    ImportedModel model;
    model.materials = {{"Oak", {1, 0, 0}}};
    model.meshes.resize(1);
    model.meshes[0].positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    model.meshes[0].triangles = {0, 1, 2};
    std::string whole;
    modelWireEncode(model, whole);
    model.meshes[0].triangles = {0, 1, 3};
    std::string spoiled;
    modelWireEncode(model, spoiled);
    struct Case {
        std::string result;
        const char* reason;
    };
    const Case cases[] = {
        {"v 0 0 0\n", "the importer's result is malformed: no model data"},
        {spoiled.substr(0, spoiled.size() - 10), "the importer's result is malformed: truncated in mesh 0"},
        {spoiled, "the imported model does not hold together: mesh 0: triangle 0 uses vertex 3 of 3"},
    };
    dir.write("model.obj", "v 0 0 0\n");
    writeImporterAnswer(dir, 2, kImporterImported, whole);
    for (const Case& c : cases) {
        writeImporterAnswer(dir, 1, kImporterImported, c.result);
        LogCapture log;
        EXPECT_FALSE(import("model.obj").object) << c.reason;
        EXPECT_FALSE(import("model.obj").object) << c.reason;
        EXPECT_EQ(log.count(std::string("Model import failed for <model.obj>: ") + c.reason), 2) << log.dump();
    }
    writeImporterAnswer(dir, 1, kImporterImported, whole);
    ImportedObject built = import("model.obj");
    modelImporterStop();
    settings = saved;
    ASSERT_TRUE(built.object);
    EXPECT_EQ(built.geometry->slots[0]->name, "Oak");
    EXPECT_FLOAT_EQ(built.geometry->slots[0]->diffuse[0], 1.0f);
}
