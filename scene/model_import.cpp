#include "scene/model_import.h"

#include "engine/data.h"
#include "engine/log.h"
#include "engine/timer.h"
#include "scene/geometry.h"
#include "scene/object.h"

#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fmt/format.h>

#include <cstring>
#include <string>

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

bool g_logStreamAttached = false;

std::string fileNamePart(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Object* entLoadLWO(const char* path)
{
    const std::string relative = path ? path : "";
    ScopedTimer timer(fmt::format("endLoadLWO:{0}", relative).c_str());
    if (!g_logStreamAttached) {
        aiLogStream stream = aiGetPredefinedLogStream(aiDefaultLogStream_STDOUT, nullptr);
        aiAttachLogStream(&stream);
        g_logStreamAttached = true;
    }
    LOG_INFO("Loading <%s>", relative.c_str());

    aiPropertyStore* properties = aiCreatePropertyStore();
    aiSetImportPropertyInteger(properties, AI_CONFIG_PP_RVC_FLAGS, kRemovedComponents);
    const aiScene* scene = nullptr;
    {
        ScopedTimer importTimer(fmt::format("endLoadLWO:AssimpImport:{0}", relative).c_str());
        DataBuffer buffer = dataLoadFile(relative);
        if (!buffer) {
            LOG_ERROR("Failed to load LWO file <%s>", relative.c_str());
        } else {
            uint32_t size = dataFileSize(relative);
            if (size > buffer.size)
                size = buffer.size;
            // The importer asserts on an empty buffer and ends the process.
            if (size == 0)
                LOG_ERROR("Model file <%s> is empty", relative.c_str());
            else
                scene = aiImportFileFromMemoryWithProperties(buffer.data(), size, kImportFlags, nullptr, properties);
        }
    }
    aiReleasePropertyStore(properties);
    if (!scene) {
        aiReleaseImport(scene);
        return nullptr;
    }

    uint32_t totalVertices = 0;
    bool anyNormals = false;
    bool anyColors = false;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        totalVertices += mesh->mNumVertices;
        anyNormals |= mesh->mNormals != nullptr;
        anyColors |= mesh->mColors[0] != nullptr;
    }
    std::vector<GeometryAttribute> layout = {geomAttrNormals, geomAttrCoords};
    if (anyColors)
        layout.push_back(geomAttrAlbedo);
    Geometry* geometry = geomCreate(totalVertices, int32_t(scene->mNumMeshes), layout);
    auto* object = new Object;
    object->geometry = geometry;
    object->name = fileNamePart(relative);
    // Slot names are given in mesh order below; the placeholders must not
    // take a material's name first.
    for (auto& slot : geometry->slots)
        slot->name.clear();

    auto* coords = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXCoords"));
    auto* normals = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXNormals"));
    auto* colors = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXAlbedo"));
    uint32_t base = 0;
    const unsigned meshCount = std::min<unsigned>(scene->mNumMeshes, unsigned(geometry->slots.size()));
    for (unsigned m = 0; m < meshCount; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        GeometrySlot* slot = geometry->slots[m].get();
        const aiMaterial* material =
            mesh->mMaterialIndex < scene->mNumMaterials ? scene->mMaterials[mesh->mMaterialIndex] : nullptr;
        aiColor4D diffuse(0.0f, 0.0f, 0.0f, 1.0f);
        aiString materialName;
        if (material) {
            aiGetMaterialColor(material, AI_MATKEY_COLOR_DIFFUSE, &diffuse);
            int twoSided = 0;
            unsigned int count = 1;
            aiGetMaterialIntegerArray(material, AI_MATKEY_TWOSIDED, &twoSided, &count);
            aiGetMaterialString(material, AI_MATKEY_NAME, &materialName);
        }
        slot->diffuse[0] = diffuse.r;
        slot->diffuse[1] = diffuse.g;
        slot->diffuse[2] = diffuse.b;
        slot->name = geomUniqueSlotName(geometry, materialName.C_Str());

        for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
            const size_t v = size_t(base) + i;
            coords[3 * v + 0] = mesh->mVertices[i].x;
            coords[3 * v + 1] = mesh->mVertices[i].y;
            coords[3 * v + 2] = mesh->mVertices[i].z;
            if (mesh->mNormals) {
                normals[3 * v + 0] = mesh->mNormals[i].x;
                normals[3 * v + 1] = mesh->mNormals[i].y;
                normals[3 * v + 2] = mesh->mNormals[i].z;
            }
            if (colors && mesh->mColors[0]) {
                colors[3 * v + 0] = mesh->mColors[0][i].r;
                colors[3 * v + 1] = mesh->mColors[0][i].g;
                colors[3 * v + 2] = mesh->mColors[0][i].b;
            }
        }
        // Points and lines survive triangulation: only whole triangles are kept.
        uint32_t triangles = 0;
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
            triangles += mesh->mFaces[f].mNumIndices >= 3 ? 1 : 0;
        if (triangles < mesh->mNumFaces)
            LOG_WARNING("Skipped %u faces with fewer than three indices in <%s>", mesh->mNumFaces - triangles,
                        relative.c_str());
        geomReserveIndices(slot, triangles);
        uint32_t* out = geomSlotTriangles(slot);
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices < 3)
                continue;
            for (int k = 0; k < 3; ++k)
                *out++ = face.mIndices[k] + base;
        }
        base += mesh->mNumVertices;
    }
    for (auto& slot : geometry->slots) {
        if (slot->name.empty())
            slot->name = geomUniqueSlotName(geometry, "Unnamed");
    }

    float box[6];
    geomComputeBounds(geometry, box);
    if (geometry->vertexCount > 0) {
        object->boundsMin = {box[0], box[1], box[2]};
        object->boundsMax = {box[3], box[4], box[5]};
    }
    if (!anyNormals)
        geomComputeNormals(geometry);
    uint32_t faces = 0;
    for (const auto& slot : geometry->slots)
        faces += slot->triangleCount;
    const Vec3& lo = object->boundsMin;
    const Vec3& hi = object->boundsMax;
    LOG_INFO("V:%d F:%d %.3f,%.3f,%.3f - %.3f,%.3f,%.3f\\n", int(geometry->vertexCount), int(faces), double(lo.x),
             double(lo.y), double(lo.z), double(hi.x), double(hi.y), double(hi.z));
    aiReleaseImport(scene);
    return object;
}
