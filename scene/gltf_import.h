#pragma once
// glTF 2.0 files (.gltf with their buffers and images beside them, or .glb)
// into the current project: one object resource per mesh, one texture
// resource per image, the node hierarchy, skins and animations in a GltfScene.
// Paths are relative to the assets folder. Everything the file names is
// outside input: references out of range, buffer and image paths that leave
// the model's folder (by name or through a link), files that are not regular
// and malformed data are refused with a logged error; a buffer file gives its
// byteLength and no more. Main thread; images need the GL context.

#include "scene/gltf.h"

#include <map>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
struct Mesh;
struct Image;
struct Node;
struct Skin;
}  // namespace tinygltf

struct ResourceRecord;
struct Object;

// Parses the file and loads its buffers; false after a logged error, whose
// reason `error` receives when given.
bool gltfParseFile(const std::string& path, tinygltf::Model& model, std::string* error = nullptr);

// "{0}/mesh/{1}/{2}" and "{0}/images/{1}/{2}": the file-name part of the path,
// the index and the name or "<unnamed>".
std::string gltfMeshResourceName(const std::string& path, int mesh, const std::string& name);
std::string gltfImageResourceName(const std::string& path, int image, const std::string& name);
std::string gltfFileNamePart(const std::string& path);

bool scene_load_gltf(const std::string& path);
// Rebuilds the meshes imported before and hands the new objects to their users.
bool scene_load_gltf_meshes(const std::string& path);

// ---- Steps, shared by the operations above ----

// New mesh objects keyed by mesh index, not registered yet (the callers add
// or replace their records). They live until the process ends.
std::map<int, Object*> cgltf_load_objects(const std::string& path, const tinygltf::Model& model,
                                                  const std::vector<int>& meshes);
// Registered texture records keyed by image index.
std::map<int, ResourceRecord*> cgltf_load_images(const std::string& path, const tinygltf::Model& model);
// Node index to its new node, owned by `scene`.
std::map<int, GltfNode*> gltfImportNodes(const tinygltf::Model& model, GltfScene& scene);
std::map<int, GltfSkin*> cgltf_load_skin(const tinygltf::Model& model, const std::map<int, GltfNode*>& nodes,
                                         GltfScene& scene);
std::vector<GltfAnimation*> gltfImportAnimations(const tinygltf::Model& model,
                                                 const std::map<int, GltfNode*>& nodes, GltfScene& scene);

// The skinning block holds this many joints.
constexpr size_t kGltfMaxJoints = 1024;
