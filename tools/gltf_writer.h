#pragma once
// Small glTF 2.0 writer for our own fixtures: the test files, the sample
// production's skinned model and the import benchmark's large file. Binary
// data goes into one buffer, written as a base64 data URI (.gltf), a file
// beside the .gltf, or the BIN chunk of a .glb.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace gltfw {

// glTF component types.
constexpr int kByte = 5120;
constexpr int kUnsignedByte = 5121;
constexpr int kUnsignedShort = 5123;
constexpr int kUnsignedInt = 5125;
constexpr int kFloat = 5126;

struct Writer {
    Writer();

    nlohmann::json doc;
    std::vector<uint8_t> bin;

    // A buffer view of the bytes (4-byte aligned in the buffer).
    int view(const void* bytes, size_t size);
    // An accessor over a new view; `type` is "SCALAR", "VEC3", ...
    int accessor(const void* bytes, size_t size, int componentType, size_t count, const char* type);
    // Float accessors with min/max (positions and key times need them).
    int floats(const std::vector<float>& values, const char* type);
    int indices(const std::vector<uint32_t>& values);

    // The document with the buffer as a data URI.
    std::string gltfEmbedded() const;
    // The document naming `binName` beside it; write `bin` there.
    std::string gltfExternal(const std::string& binName) const;
    std::string glb() const;
};

std::string base64(const uint8_t* bytes, size_t size);
// An 8-bit RGBA PNG in memory.
std::vector<uint8_t> pngRGBA(int width, int height, const std::vector<uint8_t>& pixels);

// ---- Fixtures ----

// One mesh "Pair" of two primitives with materials "Red" and "Blue": a quad of
// 4 vertices (6 indices) and a triangle of 3 vertices (3 indices); the first
// has normals, a texture-coordinate set and colours. One node holds the mesh.
Writer twoPrimitiveScene();

// A strip of 2 x (segments + 1) vertices from y = 0 to y = 2 skinned to two
// joints "Root" (at the origin) and "Tip" (at y = 1, child of Root). Vertex
// weights go linearly from Root at y = 0 to Tip at y = 2; texture coordinates
// run from (0, 0) at the bottom left corner to (1, 1) at the top right, u along
// the strip. The animation "Bend"
// turns Tip about +z from 0 degrees at t = 0 to 90 degrees at t = 1 and moves
// Root along +x from 0 to 1; a 2 x 2 PNG is embedded and used as the base
// colour. Scene "Skinned" holds node "Body" (mesh and skin) and the joints.
Writer skinnedTwoBoneScene(int segments = 2);

// A grid mesh of about `triangles` triangles, for the import benchmark.
Writer gridScene(int triangles);

}  // namespace gltfw
