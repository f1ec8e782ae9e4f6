/*
 * Implements the graph layer's SceneAccess by forwarding each call to the scene layer's LWO and
 * glTF importers, the gradient texture and Camera construction. One instance for the whole process
 * is handed to the graph layer through sceneAccessInstall.
 */
#include "scene/scene_access_impl.h"

#include "graph/scene_access.h"
#include "scene/camera.h"
#include "scene/gltf_import.h"
#include "scene/gradient_texture.h"
#include "scene/model_import.h"

namespace {

class SceneLayerAccess final : public SceneAccess {
public:
    Object* LoadModel(const std::string& path) override { return entLoadLWO(path.c_str()); }
    bool LoadScene(const std::string& path) override { return scene_load_gltf(path); }
    void UpdateGradientTexture(const std::vector<ColorGradient*>& gradients) override
    {
        gradientTextureUpdate(gradients);
    }
    // The camera defaults: fov 90, near 0.1, far 10000, split weight 0.75.
    Camera* CreateImageBufferCamera() override { return new Camera(); }
    void DestroyCamera(Camera* camera) override { delete camera; }
};

}  // namespace

SceneAccess* sceneLayerAccess()
{
    // Created on the first call and never deleted, so every caller gets the same object.
    static SceneLayerAccess* access = new SceneLayerAccess();
    return access;
}

void sceneLayerAccessInstall()
{
    sceneAccessInstall(sceneLayerAccess());
}
