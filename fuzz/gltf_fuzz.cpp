// glTF files (text or binary): parsed, then every mesh, node, skin and
// animation imported and the first animation sampled. References out of
// range, short buffers and hostile paths are refused or skipped; nothing is
// read outside its buffer. Images are left out: they need the GL.

#include "fuzz_components.h"
#include "fuzz_support.h"
#include "scene/gltf_import.h"

#include <tiny_gltf.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    freshFuzzProject();
    {
        std::ofstream file(fuzzFolder() + "m/x.gltf", std::ios::binary | std::ios::trunc);
        if (!file) {
            std::filesystem::create_directories(fuzzFolder() + "m");
            file.open(fuzzFolder() + "m/x.gltf", std::ios::binary | std::ios::trunc);
        }
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    tinygltf::Model model;
    if (!gltfParseFile("m/x.gltf", model))
        return 0;
    std::vector<int> meshes;
    for (size_t i = 0; i < model.meshes.size() && i < 16; ++i)
        meshes.push_back(int(i));
    cgltf_load_objects("m/x.gltf", model, meshes);
    GltfScene scene;
    std::map<int, GltfNode*> nodes = gltfImportNodes(model, scene);
    cgltf_load_skin(model, nodes, scene);
    gltfImportAnimations(model, nodes, scene);
    for (GltfAnimation* animation : scene.animations) {
        for (float time : {0.0f, 37.5f, 2000.0f})
            scene_sample_animation(*animation, time);
    }
    for (GltfNode* root : scene.roots)
        GltfNode::UpdateWorld(root);
    return 0;
}
