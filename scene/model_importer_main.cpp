// The model importer: model files through the model library, one request at
// a time on its standard input (a socket: one byte with the descriptors of
// the file and of its folder attached), each answered there with a header,
// the library's log lines and the model in the wire form. It runs apart from
// the program because the library ends the process on some bad input; it
// ends by itself when no request comes for a while, or when the program goes.
// The files a model names (material libraries, glTF buffers) are read from
// the model's folder only.
//   model_importer [address space limit in MiB]

#include "engine/file_beneath.h"
#include "scene/imported_model.h"
#include "scene/model_importer.h"
#include "scene/model_wire.h"

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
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

// Files the model names, each larger one refused as the program refuses data
// files (the library takes 32-bit sizes in places).
constexpr uint64_t kMaxNamedFileBytes = (uint64_t(1) << 31) - 1;

// A file the model names, read where the library asks.
class DescriptorStream : public Assimp::IOStream {
public:
    DescriptorStream(int fd, size_t size) : m_fd(fd), m_size(size) {}
    ~DescriptorStream() override { close(m_fd); }

    size_t Read(void* buffer, size_t size, size_t count) override
    {
        if (size == 0 || count == 0 || m_position >= m_size)
            return 0;
        const size_t want = std::min(count, (m_size - m_position) / size) * size;
        size_t done = 0;
        while (done < want) {
            const ssize_t n = pread(m_fd, static_cast<char*>(buffer) + done, want - done, off_t(m_position + done));
            if (n > 0)
                done += size_t(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        m_position += done;
        return done / size;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override
    {
        // Offsets back arrive wrapped around: the sums wrap back.
        const size_t from = origin == aiOrigin_SET ? 0 : origin == aiOrigin_CUR ? m_position : m_size;
        const size_t target = from + offset;
        if (target > m_size)
            return aiReturn_FAILURE;
        m_position = target;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return m_position; }
    size_t FileSize() const override { return m_size; }
    void Flush() override {}

private:
    int m_fd;
    size_t m_size;
    size_t m_position = 0;
};

// The library's file system for one import: the model itself comes from
// memory (the library's own layer above this one), every other name is a
// file inside the model's folder, and nothing is written.
class ModelFolder : public Assimp::IOSystem {
public:
    explicit ModelFolder(int folder) : m_folder(folder) {}

    bool Exists(const char* name) const override
    {
        const int fd = openNamed(name);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* name, const char* mode) override
    {
        if (!mode || std::strpbrk(mode, "wa+"))
            return nullptr;
        const int fd = openNamed(name);
        if (fd < 0)
            return nullptr;
        struct stat status {};
        if (fstat(fd, &status) != 0 || uint64_t(status.st_size) > kMaxNamedFileBytes) {
            close(fd);
            refused(name, "it is larger than 2 GiB");
            return nullptr;
        }
        return new DescriptorStream(fd, size_t(status.st_size));
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

private:
    int openNamed(const char* name) const
    {
        if (!name)
            return -1;
        std::string why;
        const int fd = fileOpenBeneath(m_folder, name, &why);
        if (fd < 0 && !why.empty())
            refused(name, why);
        return fd;
    }
    // Said once per file: the library asks again with its "./" before the
    // name ("./" and ".//" lead to the same file).
    void refused(std::string name, const std::string& why) const
    {
        while (name.rfind("./", 0) == 0)
            name.erase(0, name.find_first_not_of('/', 1));
        if (m_refused.insert(name).second)
            keepMessage(("Error, the file <" + name + "> named by the model is not read: " + why + "\n").c_str(),
                        nullptr);
    }

    int m_folder;
    mutable std::set<std::string> m_refused;
};

struct Request {
    int file = -1;
    int folder = -1;
};

// The next request's descriptors; false when the program has gone.
bool receiveRequest(int socket, Request& out)
{
    ImporterRequest request;
    ssize_t received;
    while ((received = recvmsg(socket, &request.message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (received != 1)
        return false;
    const cmsghdr* descriptor = CMSG_FIRSTHDR(&request.message);
    if (!descriptor || descriptor->cmsg_type != SCM_RIGHTS || descriptor->cmsg_len != CMSG_LEN(2 * sizeof(int)))
        return false;
    int descriptors[2] = {-1, -1};
    std::memcpy(descriptors, CMSG_DATA(descriptor), sizeof descriptors);
    out = Request{descriptors[0], descriptors[1]};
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
uint32_t importFile(const Request& request, std::string& result)
{
    std::string bytes;
    // The library takes a 32-bit size.
    if (!readAll(request.file, bytes) || bytes.empty() || bytes.size() > 0xFFFFFFFFu)
        return kImporterNoInput;
    Assimp::Importer importer;
    // The library's own layer reads the model from memory and asks this one
    // for every other file.
    importer.SetIOHandler(new ModelFolder(request.folder));
    importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, kRemovedComponents);
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), kImportFlags, "");
    if (!scene) {
        const std::string line = "Error, the model library read no scene: " + std::string(importer.GetErrorString());
        keepMessage((line + "\n").c_str(), nullptr);
        return kImporterRejected;
    }
    ImportedModel model;
    std::map<std::string, uint32_t> nodes;
    addNodes(scene->mRootNode, model, nodes);
    for (unsigned m = 0; m < scene->mNumMaterials; ++m)
        model.materials.push_back(materialOf(scene->mMaterials[m]));
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        model.meshes.push_back(meshOf(scene->mMeshes[m], nodes));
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
        pollfd waiting{0, POLLIN, 0};
        const int ready = poll(&waiting, 1, kIdleSeconds * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        Request request;
        if (!receiveRequest(0, request))
            return 0;
        g_messages.clear();
        std::string result;
        const uint32_t code = importFile(request, result);
        close(request.file);
        close(request.folder);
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
