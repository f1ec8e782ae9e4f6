#pragma once
// What a model file's import hands back before anything is built from it:
// plain arrays of meshes, materials and nodes. Every index, count and
// reference in it is outside input until importedModelCheck has passed it.

#include <cstdint>
#include <string>
#include <vector>

struct ImportedMaterial {
    std::string name;
    float diffuse[3] = {0.0f, 0.0f, 0.0f};
};

struct ImportedWeight {
    uint32_t vertex = 0;  // of the bone's mesh
    float weight = 0.0f;
};

struct ImportedBone {
    uint32_t node = 0;  // the node that moves it
    std::vector<ImportedWeight> weights;
};

struct ImportedMesh {
    uint32_t material = 0;
    std::vector<float> positions;      // three per vertex
    std::vector<float> normals;        // none, or three per vertex
    std::vector<float> colors;         // none, or red, green and blue per vertex
    std::vector<uint32_t> triangles;   // three per triangle, into this mesh's vertices
    uint32_t skippedFaces = 0;         // points and lines, left out
    std::vector<ImportedBone> bones;
};

constexpr uint32_t kImportedNoParent = 0xFFFFFFFFu;

struct ImportedNode {
    uint32_t parent = kImportedNoParent;
    std::vector<uint32_t> meshes;
};

struct ImportedModel {
    std::vector<ImportedMaterial> materials;
    std::vector<ImportedMesh> meshes;
    std::vector<ImportedNode> nodes;
};

// Vertices of a whole model at most (the geometry's buffers are sized from it).
constexpr uint64_t kImportedMaxVertices = uint64_t(1) << 26;

// Empty when every array has its size, every index names an element of what
// it indexes and the nodes form a forest; else the first fault found, as
// "mesh 0: triangle 0 uses vertex 7 of 3".
std::string importedModelCheck(const ImportedModel& model);
