#pragma once
// The model and glTF imports that the resource manager's scene buttons and
// dropped models call: the importers by default. Tests put stand-ins here; a
// null entry logs that nothing was imported.

#include <string>

struct Object;

struct ModelImportSeam {
    bool (*addSceneToGraph)(const std::string& path) = nullptr;     // graph_load_scene
    bool (*loadSceneResources)(const std::string& path) = nullptr;  // scene_load_gltf
    bool (*reloadSceneObjects)(const std::string& path) = nullptr;  // scene_load_gltf_meshes
    Object* (*loadModel)(const std::string& path) = nullptr;        // entLoadLWO; null when it fails
};
ModelImportSeam& modelImportSeam();
