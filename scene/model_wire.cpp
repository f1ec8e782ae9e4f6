/*
 * Turns an ImportedModel into one flat byte string and back: a magic and version, counted lists of
 * materials, meshes and nodes, then an end mark. modelWireEncode sizes the output first, then
 * appends every field raw in the machine's byte order. modelWireDecode reads the same order
 * through Reader, which refuses any read past the end, so short or damaged bytes fail with a
 * reason in `why`. Each count is checked against the bytes left before a list is sized, so a huge
 * count in a short input cannot force a large allocation.
 */
#include "scene/model_wire.h"

#include <bit>
#include <cstring>

// Floats and indices are copied as raw memory in both directions, so these bytes keep their
// meaning only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the wire form is the machine's own byte order");

namespace {

constexpr char kMagic[4] = {'D', 'T', 'M', 'I'};
constexpr uint32_t kVersion = 1;
constexpr char kEnd[4] = {'E', 'N', 'D', '.'};
// Bits of a mesh's flags byte. An empty normals or colors vector clears its bit, and the reader
// then leaves that vector empty.
constexpr uint8_t kHasNormals = 1;
constexpr uint8_t kHasColors = 2;

// ---- Writing ----

void put(std::string& out, const void* bytes, size_t size)
{
    out.append(static_cast<const char*>(bytes), size);
}

void putU32(std::string& out, uint32_t value)
{
    put(out, &value, 4);
}

template <typename T>
void putArray(std::string& out, const std::vector<T>& values)
{
    put(out, values.data(), values.size() * sizeof(T));
}

// ---- Reading ----

class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    // m_at never passes the end, because bytes() advances only after this check.
    size_t left() const { return m_bytes.size() - m_at; }
    bool bytes(void* destination, size_t size)
    {
        if (size > left())
            return false;
        // An empty vector's data() may be null, and memcpy with a null pointer is undefined even
        // for zero bytes.
        if (size > 0)
            std::memcpy(destination, m_bytes.data() + m_at, size);
        m_at += size;
        return true;
    }
    bool u32(uint32_t& value) { return bytes(&value, 4); }
    bool u8(uint8_t& value) { return bytes(&value, 1); }
    // A count of list elements of at least `size` bytes each that the rest
    // can still hold (arrays are held against it as they are read).
    bool count(uint32_t& value, size_t size)
    {
        // The 64-bit product cannot overflow for a 32-bit count. For example, 1000 nodes of at
        // least 8 bytes each need 8000 bytes left, or the read fails.
        return u32(value) && uint64_t(value) * size <= left();
    }
    template <typename T>
    bool array(std::vector<T>& values, size_t count)
    {
        // Dividing rather than multiplying keeps count * sizeof(T) from overflowing. With 10 bytes
        // left, at most 2 floats fit.
        if (count > left() / sizeof(T))
            return false;
        values.resize(count);
        return bytes(values.data(), count * sizeof(T));
    }

private:
    std::string_view m_bytes;
    size_t m_at = 0;
};

bool readMaterial(Reader& in, ImportedMaterial& material)
{
    uint32_t length = 0;
    if (!in.count(length, 1))
        return false;
    material.name.resize(length);
    return in.bytes(material.name.data(), length) && in.bytes(material.diffuse, sizeof material.diffuse);
}

bool readBone(Reader& in, ImportedBone& bone)
{
    uint32_t weights = 0;
    // Each weight takes 8 bytes: a vertex index and a float weight.
    if (!in.u32(bone.node) || !in.count(weights, 8))
        return false;
    bone.weights.resize(weights);
    for (ImportedWeight& weight : bone.weights) {
        if (!in.u32(weight.vertex) || !in.bytes(&weight.weight, 4))
            return false;
    }
    return true;
}

bool readMesh(Reader& in, ImportedMesh& mesh)
{
    uint32_t vertices = 0;
    uint8_t flags = 0;
    if (!in.u32(mesh.material) || !in.u32(vertices) || !in.u8(flags))
        return false;
    // Positions, normals and colours each hold 3 floats per vertex, so their lengths all follow
    // from the one vertex count.
    if (!in.array(mesh.positions, size_t(vertices) * 3))
        return false;
    if ((flags & kHasNormals) && !in.array(mesh.normals, size_t(vertices) * 3))
        return false;
    if ((flags & kHasColors) && !in.array(mesh.colors, size_t(vertices) * 3))
        return false;
    uint32_t triangles = 0;
    uint32_t bones = 0;
    if (!in.u32(triangles) || !in.array(mesh.triangles, size_t(triangles) * 3) ||
        !in.u32(mesh.skippedFaces) || !in.count(bones, 8))
        return false;
    mesh.bones.resize(bones);
    for (ImportedBone& bone : mesh.bones) {
        if (!readBone(in, bone))
            return false;
    }
    return true;
}

bool readNode(Reader& in, ImportedNode& node)
{
    uint32_t meshes = 0;
    // The node's mesh indices follow as a plain uint32 array, bounded by the bytes left.
    return in.u32(node.parent) && in.u32(meshes) && in.array(node.meshes, meshes);
}

// A list of `what`s, each read by `read`; the smallest element has `least` bytes.
template <typename T, typename Read>
bool readList(Reader& in, std::vector<T>& list, size_t least, const char* what, Read read, std::string& why)
{
    uint32_t count = 0;
    if (!in.count(count, least)) {
        why = "truncated before the ";
        why += what;
        why += 's';
        return false;
    }
    // Safe to size now, because count() has already checked that count * least bytes remain.
    list.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (!read(in, list[i])) {
            why = "truncated in " + std::string(what) + " " + std::to_string(i);
            return false;
        }
    }
    return true;
}

}  // namespace

void modelWireEncode(const ImportedModel& model, std::string& out)
{
    // The whole size first: a large model is written without regrowing.
    size_t size = 4 + 4 + 4 + 4 + 4 + 4;
    for (const ImportedMaterial& material : model.materials)
        size += 16 + material.name.size();
    for (const ImportedMesh& mesh : model.meshes) {
        // 21 fixed bytes per mesh: material, vertex count, flags byte, triangle count, skipped
        // faces and bone count (4+4+1+4+4+4).
        size += 21 + 4 * (mesh.positions.size() + mesh.normals.size() + mesh.colors.size() + mesh.triangles.size());
        for (const ImportedBone& bone : mesh.bones)
            size += 8 + 8 * bone.weights.size();
    }
    for (const ImportedNode& node : model.nodes)
        size += 8 + 4 * node.meshes.size();
    out.clear();
    out.reserve(size);
    put(out, kMagic, 4);
    putU32(out, kVersion);
    putU32(out, uint32_t(model.materials.size()));
    for (const ImportedMaterial& material : model.materials) {
        putU32(out, uint32_t(material.name.size()));
        put(out, material.name.data(), material.name.size());
        put(out, material.diffuse, sizeof material.diffuse);
    }
    putU32(out, uint32_t(model.meshes.size()));
    for (const ImportedMesh& mesh : model.meshes) {
        putU32(out, mesh.material);
        // The reader derives the lengths of normals and colours from this count, not from their
        // own sizes.
        putU32(out, uint32_t(mesh.positions.size() / 3));
        const uint8_t flags =
            uint8_t((mesh.normals.empty() ? 0 : kHasNormals) | (mesh.colors.empty() ? 0 : kHasColors));
        put(out, &flags, 1);
        putArray(out, mesh.positions);
        putArray(out, mesh.normals);
        putArray(out, mesh.colors);
        // Triangles are counted in threes: 12 indices are written as a count of 4.
        putU32(out, uint32_t(mesh.triangles.size() / 3));
        putArray(out, mesh.triangles);
        putU32(out, mesh.skippedFaces);
        putU32(out, uint32_t(mesh.bones.size()));
        for (const ImportedBone& bone : mesh.bones) {
            putU32(out, bone.node);
            putU32(out, uint32_t(bone.weights.size()));
            for (const ImportedWeight& weight : bone.weights) {
                putU32(out, weight.vertex);
                put(out, &weight.weight, 4);
            }
        }
    }
    putU32(out, uint32_t(model.nodes.size()));
    for (const ImportedNode& node : model.nodes) {
        putU32(out, node.parent);
        putU32(out, uint32_t(node.meshes.size()));
        putArray(out, node.meshes);
    }
    put(out, kEnd, 4);
}

// Fills `model` in the encoder's order. On failure it returns false with `why` set, and `model`
// may be left partly filled.
bool modelWireDecode(std::string_view bytes, ImportedModel& model, std::string& why)
{
    Reader in(bytes);
    char magic[4] = {};
    uint32_t version = 0;
    if (!in.bytes(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) {
        why = "no model data";
        return false;
    }
    if (!in.u32(version) || version != kVersion) {
        why = "unknown version " + std::to_string(version);
        return false;
    }
    // The smallest material, mesh and node take 16, 21 and 8 bytes.
    if (!readList(in, model.materials, 16, "material", readMaterial, why) ||
        !readList(in, model.meshes, 21, "mesh", readMesh, why) ||
        !readList(in, model.nodes, 8, "node", readNode, why))
        return false;
    char end[4] = {};
    // Trailing bytes after the end mark fail the decode too, so a correct end mark must also be
    // the last four bytes.
    if (!in.bytes(end, 4) || std::memcmp(end, kEnd, 4) != 0 || in.left() != 0) {
        why = "no end mark after the nodes";
        return false;
    }
    return true;
}
