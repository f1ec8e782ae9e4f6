// The model importer: model files through the model library, one request at
// a time on its standard input (a socket: one byte with the file's descriptor
// attached), each answered there with a header, the library's log lines and
// the model in the wire form. It runs apart from the program because the
// library ends the process on some bad input; it ends by itself when no
// request comes for a while, or when the program goes.
//   model_importer [address space limit in MiB]

#include "scene/imported_model.h"
#include "scene/model_importer.h"
#include "scene/model_wire.h"

#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Seconds without a request after which the importer ends.
constexpr int kIdleSeconds = 30;

// Positions and normals are copied as arrays of floats.
static_assert(sizeof(aiVector3D) == 3 * sizeof(float));

// A broken scene may link its nodes into a loop: the walk stops here.
constexpr size_t kMaxNodes = size_t(1) << 22;

bool readAll(int fd, std::string& into)
{
    // A file's size is known: one buffer, no copies as it grows.
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        into.reserve(size_t(status.st_size));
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

bool writeAll(int fd, const char* bytes, size_t size)
{
    size_t at = 0;
    while (at < size) {
        const ssize_t n = write(fd, bytes + at, size - at);
        if (n > 0)
            at += size_t(n);
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// The library's log lines of the current request.
std::string g_messages;

void keepMessage(const char* message, char*)
{
    const size_t length = std::strlen(message);
    if (g_messages.size() + length <= kImporterMessageBytes)
        g_messages.append(message, length);
}

// The next request's file, -1 when the program has gone.
int receiveFile(int socket)
{
    ImporterRequest request;
    ssize_t received;
    while ((received = recvmsg(socket, &request.message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (received != 1)
        return -1;
    const cmsghdr* descriptor = CMSG_FIRSTHDR(&request.message);
    if (!descriptor || descriptor->cmsg_type != SCM_RIGHTS || descriptor->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int file = -1;
    std::memcpy(&file, CMSG_DATA(descriptor), sizeof(int));
    return file;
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
    const auto* positions = reinterpret_cast<const float*>(source->mVertices);
    mesh.positions.assign(positions, positions + 3 * vertices);
    if (source->mNormals) {
        const auto* normals = reinterpret_cast<const float*>(source->mNormals);
        mesh.normals.assign(normals, normals + 3 * vertices);
    }
    if (source->mColors[0]) {
        mesh.colors.reserve(vertices * 3);
        for (size_t i = 0; i < vertices; ++i) {
            const aiColor4D& colour = source->mColors[0][i];
            mesh.colors.insert(mesh.colors.end(), {colour.r, colour.g, colour.b});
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

// One file through the library: the answer code, and the model when imported.
uint32_t importFile(int file, std::string& result)
{
    std::string bytes;
    // The library takes a 32-bit size.
    if (!readAll(file, bytes) || bytes.empty() || bytes.size() > 0xFFFFFFFFu)
        return kImporterNoInput;
    aiPropertyStore* properties = aiCreatePropertyStore();
    aiSetImportPropertyInteger(properties, AI_CONFIG_PP_RVC_FLAGS, kRemovedComponents);
    const aiScene* scene =
        aiImportFileFromMemoryWithProperties(bytes.data(), unsigned(bytes.size()), kImportFlags, nullptr, properties);
    aiReleasePropertyStore(properties);
    if (!scene) {
        keepMessage(("Error, the model library read no scene: " + std::string(aiGetErrorString()) + "\n").c_str(),
                    nullptr);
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
    modelWireEncode(model, result);
    return kImporterImported;
}

}  // namespace

int main(int argc, char** argv)
{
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
    aiLogStream stream{keepMessage, nullptr};
    aiAttachLogStream(&stream);
    for (;;) {
        pollfd request{0, POLLIN, 0};
        const int ready = poll(&request, 1, kIdleSeconds * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        const int file = receiveFile(0);
        if (file < 0)
            return 0;
        g_messages.clear();
        std::string result;
        const uint32_t code = importFile(file, result);
        close(file);
        ImporterAnswerHeader header{};
        std::memcpy(header.magic, kImporterAnswerMagic, 4);
        header.code = code;
        header.messageBytes = g_messages.size();
        header.resultBytes = result.size();
        if (!writeAll(0, reinterpret_cast<const char*>(&header), sizeof header) ||
            !writeAll(0, g_messages.data(), g_messages.size()) || !writeAll(0, result.data(), result.size()))
            return 0;
    }
}
