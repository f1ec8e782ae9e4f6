#pragma once
// What the graph layer needs of the scene layer besides materials: the model
// and glTF imports named in "resources.json", the gradient texture, and the
// camera every image buffer embeds. The scene layer sits above this one and
// installs its implementation at start-up; until then models and scenes are
// not imported, gradients keep texture row -1 and image buffers embed no camera.

#include <string>
#include <vector>

struct Object;
struct Camera;
struct ColorGradient;

class SceneAccess {
public:
    virtual ~SceneAccess() = default;
    // entLoadLWO: a new object, or null after the importer's own error.
    virtual Object* LoadModel(const std::string& path) = 0;
    // scene_load_gltf into the current project.
    virtual bool LoadScene(const std::string& path) = 0;
    // gradientTextureUpdate: each gradient's texture row becomes its index.
    virtual void UpdateGradientTexture(const std::vector<ColorGradient*>& gradients) = 0;
    // An entity made a camera with field of view 90, near 0.1, far 10000 and
    // cascade split weight 0.75, every other field zero.
    virtual Camera* CreateImageBufferCamera() = 0;
    virtual void DestroyCamera(Camera* camera) = 0;
};

void sceneAccessInstall(SceneAccess* access);
SceneAccess* sceneAccessGet();
