// The model importer: one model file from standard input through the model
// library, the result in the wire form on standard output, the library's log
// on standard error. It runs apart from the program because the library ends
// the process on some bad input.
//   model_importer [address space limit in MiB]

#include "scene/imported_model.h"
#include "scene/model_importer.h"
#include "scene/model_wire.h"

#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Left-handed, triangulated, without texture coordinates, bone weights,
// lights and cameras.
constexpr unsigned kImportFlags = aiProcess_MakeLeftHanded | aiProcess_Triangulate | aiProcess_RemoveComponent |
                                  aiProcess_ImproveCacheLocality | aiProcess_OptimizeMeshes | aiProcess_FlipUVs |
                                  aiProcess_FlipWindingOrder;
static_assert(kImportFlags == 0x1A0081C);
constexpr int kRemovedComponents = aiComponent_TEXCOORDS | aiComponent_BONEWEIGHTS | aiComponent_LIGHTS |
                                   aiComponent_CAMERAS;
static_assert(kRemovedComponents == 816);

// A broken scene may link its nodes into a loop: the walk stops here.
constexpr size_t kMaxNodes = size_t(1) << 22;

bool readAll(int fd, std::string& into)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            into.append(buffer, size_t(n));
        else if (n == 0)
            return true;
        else if (errno != EINTR)
            return false;
    }
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n > 0)
            at += size_t(n);
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return true;
}

ImportedMaterial materialOf(const aiMaterial* source)
{
    ImportedMaterial material;
    aiColor4D diffuse(0.0f, 0.0f, 0.0f, 1.0f);
    aiGetMaterialColor(source, AI_MATKEY_COLOR_DIFFUSE, &diffuse);
    int twoSided = 0;
    unsigned int count = 1;
    aiGetMaterialIntegerArray(source, AI_MATKEY_TWOSIDED, &twoSided, &count);
    aiString name;
    aiGetMaterialString(source, AI_MATKEY_NAME, &name);
    material.name = name.C_Str();
    material.diffuse[0] = diffuse.r;
    material.diffuse[1] = diffuse.g;
    material.diffuse[2] = diffuse.b;
    return material;
}

// The node tree in depth-first order, each node after its parent; bones find
// their nodes by name.
void addNodes(const aiNode* root, ImportedModel& model, std::map<std::string, uint32_t>& byName)
{
    std::vector<std::pair<const aiNode*, uint32_t>> stack;
    if (root)
        stack.push_back({root, kImportedNoParent});
    while (!stack.empty() && model.nodes.size() < kMaxNodes) {
        const auto [source, parent] = stack.back();
        stack.pop_back();
        const uint32_t index = uint32_t(model.nodes.size());
        ImportedNode& node = model.nodes.emplace_back();
        node.parent = parent;
        node.meshes.assign(source->mMeshes, source->mMeshes + source->mNumMeshes);
        byName.emplace(source->mName.C_Str(), index);
        for (unsigned c = source->mNumChildren; c-- > 0;) {
            if (source->mChildren[c])
                stack.push_back({source->mChildren[c], index});
        }
    }
}

ImportedMesh meshOf(const aiMesh* source, const std::map<std::string, uint32_t>& nodes)
{
    ImportedMesh mesh;
    mesh.material = source->mMaterialIndex;
    const size_t vertices = source->mNumVertices;
    mesh.positions.resize(vertices * 3);
    for (size_t i = 0; i < vertices; ++i) {
        mesh.positions[3 * i + 0] = source->mVertices[i].x;
        mesh.positions[3 * i + 1] = source->mVertices[i].y;
        mesh.positions[3 * i + 2] = source->mVertices[i].z;
    }
    if (source->mNormals) {
        mesh.normals.resize(vertices * 3);
        for (size_t i = 0; i < vertices; ++i) {
            mesh.normals[3 * i + 0] = source->mNormals[i].x;
            mesh.normals[3 * i + 1] = source->mNormals[i].y;
            mesh.normals[3 * i + 2] = source->mNormals[i].z;
        }
    }
    if (source->mColors[0]) {
        mesh.colors.resize(vertices * 3);
        for (size_t i = 0; i < vertices; ++i) {
            mesh.colors[3 * i + 0] = source->mColors[0][i].r;
            mesh.colors[3 * i + 1] = source->mColors[0][i].g;
            mesh.colors[3 * i + 2] = source->mColors[0][i].b;
        }
    }
    // Points and lines survive triangulation: only whole triangles are kept.
    mesh.triangles.reserve(size_t(source->mNumFaces) * 3);
    for (unsigned f = 0; f < source->mNumFaces; ++f) {
        const aiFace& face = source->mFaces[f];
        if (face.mNumIndices < 3) {
            ++mesh.skippedFaces;
            continue;
        }
        mesh.triangles.insert(mesh.triangles.end(), face.mIndices, face.mIndices + 3);
    }
    for (unsigned b = 0; b < source->mNumBones; ++b) {
        const aiBone* from = source->mBones[b];
        ImportedBone& bone = mesh.bones.emplace_back();
        auto node = nodes.find(from->mName.C_Str());
        bone.node = node == nodes.end() ? kImportedNoParent : node->second;
        for (unsigned w = 0; w < from->mNumWeights; ++w)
            bone.weights.push_back({from->mWeights[w].mVertexId, from->mWeights[w].mWeight});
    }
    return mesh;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2)
        return kImporterUsage;
    // No core file for a crash: the program reports it.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (argc == 2) {
        const long megabytes = std::strtol(argv[1], nullptr, 10);
        if (megabytes > 0) {
            const rlim_t bytes = rlim_t(megabytes) << 20;
            const rlimit space{bytes, bytes};
            setrlimit(RLIMIT_AS, &space);
        }
    }
    std::string file;
    // The library takes a 32-bit size.
    if (!readAll(0, file) || file.empty() || file.size() > 0xFFFFFFFFu)
        return kImporterNoInput;

    aiLogStream stream = aiGetPredefinedLogStream(aiDefaultLogStream_STDERR, nullptr);
    aiAttachLogStream(&stream);
    aiPropertyStore* properties = aiCreatePropertyStore();
    aiSetImportPropertyInteger(properties, AI_CONFIG_PP_RVC_FLAGS, kRemovedComponents);
    const aiScene* scene =
        aiImportFileFromMemoryWithProperties(file.data(), unsigned(file.size()), kImportFlags, nullptr, properties);
    aiReleasePropertyStore(properties);
    if (!scene) {
        std::fprintf(stderr, "Error, the model library read no scene: %s\n", aiGetErrorString());
        return kImporterRejected;
    }

    ImportedModel model;
    std::map<std::string, uint32_t> nodes;
    addNodes(scene->mRootNode, model, nodes);
    for (unsigned m = 0; m < scene->mNumMaterials; ++m)
        model.materials.push_back(materialOf(scene->mMaterials[m]));
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        model.meshes.push_back(meshOf(scene->mMeshes[m], nodes));
    aiReleaseImport(scene);
    std::string bytes;
    modelWireEncode(model, bytes);
    return writeAll(1, bytes) ? 0 : kImporterNoInput;
}
