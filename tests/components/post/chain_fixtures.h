#pragma once
// Pieces of an output buffer's graph for tests: a project made current, a
// node that hands out an image buffer, nodes whose "post" output carries a
// post effect or something else, and a camera maker so image buffers embed
// cameras.

#include "components/post/outputbufferfx.h"
#include "components/post/post_effect.h"
#include "graph/graph_fixtures.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "graph/scene_access.h"
#include "scene/camera.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Image buffers made while it lives embed a camera.
class CameraMaker : public SceneAccess {
public:
    CameraMaker() : m_previous(sceneAccessGet()) { sceneAccessInstall(this); }
    ~CameraMaker() override { sceneAccessInstall(m_previous); }
    Object* LoadModel(const std::string&) override { return nullptr; }
    bool LoadScene(const std::string&) override { return false; }
    void UpdateGradientTexture(const std::vector<ColorGradient*>&) override {}
    Camera* CreateImageBufferCamera() override { return new Camera(); }
    void DestroyCamera(Camera* camera) override { delete camera; }

private:
    SceneAccess* m_previous;
};

// Hands out an image buffer on "img", as the scene player does.
class ImageSource : public EngineComponent {
public:
    explicit ImageSource(std::string name) : EngineComponent(0, std::move(name)), image(this->name + "/Color")
    {
        output = AddOutput("img", PinType::ImageBuffer);
        output->payload = &image;
    }
    CvarTreeNode* GetParameterTree() override { return nullptr; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return true; }

    ImageBuffer image;
    OutputPin* output = nullptr;
};

// A "post" output of the given pin type; a post effect's payload counts the
// calls, anything else carries a texture record.
class PostLinkSource : public EngineComponent {
public:
    PostLinkSource(std::string name, int32_t pinType, bool withPayload = true)
        : EngineComponent(40, std::move(name))
    {
        output = AddOutput("post", pinType);
        texture.kind = PinType::Texture;
        texture.name = this->name;
        callbacks.frame = [this](Camera*, const Timestep&) { ++frames; };
        callbacks.apply = [this](Camera*, GFXAPI::Framebuffer*, GFXAPI::Framebuffer*, Renderer::Pass,
                                 const Timestep&) { ++applies; };
        if (withPayload)
            output->payload = pinType == PinType::PostEffect ? static_cast<void*>(&callbacks) : &texture;
    }
    CvarTreeNode* GetParameterTree() override { return nullptr; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return true; }

    PostEffectCallbacks callbacks;
    ResourceRecord texture;
    OutputPin* output = nullptr;
    int frames = 0;
    int applies = 0;
};

// The graph tests' project scope, adding whatever components a chain needs.
// Its storage goes with it too: a main output's camera goes back to the
// camera maker while that still lives.
class ChainProject : public ScopedProject {
public:
    ChainProject() : ScopedProject("chain") {}
    ~ChainProject()
    {
        for (EngineComponent* component : *project->components)
            delete component;
        project->components->clear();
        project->resources = std::make_unique<ResourceManagerStorage>();
    }
    ChainProject(const ChainProject&) = delete;
    ChainProject& operator=(const ChainProject&) = delete;

    template <class Component>
    Component* add(Component* component)
    {
        project->components->push_back(component);
        return component;
    }
    outputbufferfx* addOutputBuffer(const std::string& name)
    {
        return add(static_cast<outputbufferfx*>(outputbufferfx::create(name)));
    }
};
