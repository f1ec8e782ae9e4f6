// Small model files in the binary formats the program imports, and glTF ones,
// for the model fuzzer's seeds and the tests' set of hostile files. Text
// formats (OBJ, ASCII PLY and STL, COLLADA) are written by hand beside them.
//
// Seeds (one triangle, or gltf_writer's two-primitive scene):
//   tri.fbx         binary FBX 7400: header extension, global settings, one
//                   Geometry (Vertices, PolygonVertexIndex), one Model, and
//                   the connections geometry -> model -> root
//   tri.3ds         3DS: main chunk, version 3, editor chunk with a material
//                   "Red" (diffuse 255, 0, 0) and an object "tri" whose
//                   triangle mesh has 3 vertices and 1 face of that material
//   tri_binary.stl  binary STL: 80-byte header, one facet
//   tri_binary.ply  binary little-endian PLY: 3 float vertices, 1 face
//   pair.glb, pair.gltf  gltfw::twoPrimitiveScene
// Hostile files:
//   no_objects.fbx  binary FBX with the header extension only (no Objects)
//   skin_without_inverse_bind.gltf  gltfw::skinnedTwoBoneScene without the
//                   skin's inverseBindMatrices, which glTF allows
//   link_out.gltf, huge_buffer.gltf  a triangle, (0, 0, 0) (1, 0, 0)
//                   (0, 1, 0), whose 36 bytes of positions are the file
//                   "link.bin" or "huge.bin" beside it (the tests make those:
//                   a link out of the folder, a sparse file of 5 GiB)
//   chain.gltf      1000 nodes, each the only child of the one before
// Seeds of the importer's answers (the wire form, scene/model_wire.h):
//   two_meshes.bin  importedModelSample: a triangle with normals and a quad
//                   with colours, two materials, a root node with a child per
//                   mesh, a bone
//   empty.bin       no materials, meshes or nodes
//
//   make_model_files <seed folder> <hostile folder> <answer seed folder>

#include "gltf_writer.h"
#include "imported_model_sample.h"
#include "scene/model_wire.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

template <typename T>
void put(Bytes& out, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.append(raw, sizeof(T));
}

// ---- Binary FBX ----
// A node record: end offset, property count, property bytes, name; then its
// properties, its children and, when it has a child list, 13 zero bytes.

struct FbxNode {
    std::string name;
    Bytes properties;
    int propertyCount = 0;
    std::vector<FbxNode> children;
    bool childList = false;

    FbxNode& i32(int32_t v) { properties += 'I'; put(properties, v); ++propertyCount; return *this; }
    FbxNode& i64(int64_t v) { properties += 'L'; put(properties, v); ++propertyCount; return *this; }
    FbxNode& f64(double v) { properties += 'D'; put(properties, v); ++propertyCount; return *this; }
    FbxNode& text(const std::string& v)
    {
        properties += 'S';
        put(properties, uint32_t(v.size()));
        properties += v;
        ++propertyCount;
        return *this;
    }
    template <typename T>
    FbxNode& array(char type, const std::vector<T>& values)
    {
        properties += type;
        put(properties, uint32_t(values.size()));
        put(properties, uint32_t(0));  // not compressed
        put(properties, uint32_t(values.size() * sizeof(T)));
        for (T v : values)
            put(properties, v);
        ++propertyCount;
        return *this;
    }
    FbxNode& child(FbxNode node)
    {
        children.push_back(std::move(node));
        childList = true;
        return *this;
    }
};

FbxNode fbxNode(const std::string& name, bool childList = false)
{
    FbxNode node;
    node.name = name;
    node.childList = childList;
    return node;
}

void writeFbxNode(Bytes& out, const FbxNode& node)
{
    const size_t start = out.size();
    put(out, uint32_t(0));  // end offset, filled in below
    put(out, uint32_t(node.propertyCount));
    put(out, uint32_t(node.properties.size()));
    put(out, uint8_t(node.name.size()));
    out += node.name;
    out += node.properties;
    for (const FbxNode& child : node.children)
        writeFbxNode(out, child);
    if (node.childList)
        out.append(13, '\0');
    const uint32_t end = uint32_t(out.size());
    std::memcpy(&out[start], &end, 4);
}

Bytes fbx(const std::vector<FbxNode>& top)
{
    Bytes out("Kaydara FBX Binary  \0\x1a\0", 23);
    put(out, uint32_t(7400));
    for (const FbxNode& node : top)
        writeFbxNode(out, node);
    out.append(13, '\0');
    return out;
}

FbxNode fbxHeader()
{
    return fbxNode("FBXHeaderExtension")
        .child(fbxNode("FBXHeaderVersion").i32(1003))
        .child(fbxNode("FBXVersion").i32(7400));
}

Bytes fbxTriangle()
{
    // Object names are "<name>\0\1<class>".
    const std::string separator("\0\1", 2);
    FbxNode settings = fbxNode("GlobalSettings").child(fbxNode("Version").i32(1000));
    settings.child(fbxNode("Properties70", true)
                       .child(fbxNode("P").text("UnitScaleFactor").text("double").text("Number").text("").f64(1.0)));
    FbxNode geometry = fbxNode("Geometry").i64(100).text("tri" + separator + "Geometry").text("Mesh");
    geometry.child(fbxNode("Vertices").array<double>('d', {0, 0, 0, 1, 0, 0, 0, 1, 0}));
    // The last index of a polygon is stored as -(index + 1).
    geometry.child(fbxNode("PolygonVertexIndex").array<int32_t>('i', {0, 1, -3}));
    FbxNode model = fbxNode("Model").i64(200).text("tri" + separator + "Model").text("Mesh");
    model.child(fbxNode("Version").i32(232));
    FbxNode objects = fbxNode("Objects", true).child(geometry).child(model);
    FbxNode connections = fbxNode("Connections", true)
                              .child(fbxNode("C").text("OO").i64(100).i64(200))
                              .child(fbxNode("C").text("OO").i64(200).i64(0));
    return fbx({fbxHeader(), settings, objects, connections});
}

// ---- 3DS ----
// Chunks: a 16-bit id and a 32-bit length that counts the 6 header bytes.

Bytes chunk(uint16_t id, const Bytes& body)
{
    Bytes out;
    put(out, id);
    put(out, uint32_t(6 + body.size()));
    return out + body;
}

Bytes cString(const std::string& text)
{
    return text + '\0';
}

Bytes threeDsTriangle()
{
    Bytes colour;
    colour += char(255);
    colour += char(0);
    colour += char(0);
    const Bytes material = chunk(0xAFFF, chunk(0xA000, cString("Red")) + chunk(0xA020, chunk(0x0011, colour)));

    Bytes vertices;
    put(vertices, uint16_t(3));
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
        put(vertices, v);
    Bytes faceGroup = cString("Red");
    put(faceGroup, uint16_t(1));
    put(faceGroup, uint16_t(0));
    Bytes faces;
    put(faces, uint16_t(1));
    for (uint16_t v : {0, 1, 2, 0})
        put(faces, v);
    faces += chunk(0x4130, faceGroup);
    const Bytes mesh = chunk(0x4100, chunk(0x4110, vertices) + chunk(0x4120, faces));
    const Bytes object = chunk(0x4000, cString("tri") + mesh);

    Bytes meshVersion;
    put(meshVersion, uint32_t(3));
    Bytes version;
    put(version, uint32_t(3));
    return chunk(0x4D4D, chunk(0x0002, version) + chunk(0x3D3D, chunk(0x3D3E, meshVersion) + material + object));
}

// ---- STL and PLY ----

Bytes binaryStl()
{
    Bytes out(80, ' ');
    out.replace(0, 10, "binary stl");
    put(out, uint32_t(1));
    for (float v : {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
        put(out, v);
    put(out, uint16_t(0));
    return out;
}

Bytes binaryPly()
{
    Bytes out =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
        put(out, v);
    put(out, uint8_t(3));
    for (int32_t v : {0, 1, 2})
        put(out, v);
    return out;
}

// ---- The importer's answers ----

std::string wireOf(const ImportedModel& model)
{
    std::string bytes;
    modelWireEncode(model, bytes);
    return bytes;
}

// A triangle whose positions are the external buffer `bin`.
std::string triangleNaming(const std::string& bin)
{
    gltfw::Writer w;
    const int positions = w.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const nlohmann::json primitive = {{"attributes", {{"POSITION", positions}}}};
    w.doc["meshes"] = nlohmann::json::array({{{"name", "Tri"}, {"primitives", {primitive}}}});
    w.doc["nodes"] = nlohmann::json::array({{{"mesh", 0}}});
    w.doc["scenes"] = nlohmann::json::array({{{"nodes", {0}}}});
    w.doc["scene"] = 0;
    return w.gltfExternal(bin);
}

std::string nodeChain(int count)
{
    gltfw::Writer w;
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        nodes.push_back(i + 1 < count ? nlohmann::json{{"children", {i + 1}}} : nlohmann::json::object());
    w.doc["nodes"] = nodes;
    w.doc["scenes"] = nlohmann::json::array({{{"nodes", {0}}}});
    w.doc["scene"] = 0;
    return w.doc.dump();
}

bool write(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_model_files <seed folder> <hostile folder> <answer seed folder>\n");
        return 2;
    }
    const std::string seeds = std::string(argv[1]) + "/";
    const std::string hostile = std::string(argv[2]) + "/";
    const std::string answers = std::string(argv[3]) + "/";
    gltfw::Writer skinned = gltfw::skinnedTwoBoneScene();
    skinned.doc["skins"][0].erase("inverseBindMatrices");
    const bool written = write(seeds + "tri.fbx", fbxTriangle()) && write(seeds + "tri.3ds", threeDsTriangle()) &&
                         write(seeds + "tri_binary.stl", binaryStl()) && write(seeds + "tri_binary.ply", binaryPly()) &&
                         write(seeds + "pair.glb", gltfw::twoPrimitiveScene().glb()) &&
                         write(seeds + "pair.gltf", gltfw::twoPrimitiveScene().gltfEmbedded()) &&
                         write(hostile + "no_objects.fbx", fbx({fbxHeader()})) &&
                         write(hostile + "skin_without_inverse_bind.gltf", skinned.gltfEmbedded()) &&
                         write(hostile + "link_out.gltf", triangleNaming("link.bin")) &&
                         write(hostile + "huge_buffer.gltf", triangleNaming("huge.bin")) &&
                         write(hostile + "chain.gltf", nodeChain(1000)) &&
                         write(answers + "two_meshes.bin", wireOf(importedModelSample())) &&
                         write(answers + "empty.bin", wireOf(ImportedModel{}));
    return written ? 0 : 1;
}
