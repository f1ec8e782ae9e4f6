#pragma once
// "Resource: Texture" and "Resource: ImageBuffer": put a named project
// resource onto the graph so that it links like any node's output. They
// resolve the name at load, on every edit of it and when the storage reports
// the resource modified, and tell their consumers.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/resource_storage.h"

#include <cstdint>
#include <memory>
#include <string>

class resourcetexturefx : public EngineComponent {
public:
    static constexpr int32_t kTypeId = 67;

    static EngineComponent* create(const std::string& name);

    CvarTreeNode* GetParameterTree() override;
    void OnInputConnected(int32_t inputPinId) override;
    void OnInputDisconnected(int32_t inputPinId) override;
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;

    void Resolve();

    Cvar texture;
    std::unique_ptr<CvarTreeNode> tree;
    OutputPin* textureOutput = nullptr;

private:
    explicit resourcetexturefx(const std::string& name);
};

class resourceimagebufferfx : public EngineComponent {
public:
    static constexpr int32_t kTypeId = 68;

    static EngineComponent* create(const std::string& name);

    CvarTreeNode* GetParameterTree() override;
    void OnInputConnected(int32_t inputPinId) override;
    void OnInputDisconnected(int32_t inputPinId) override;
    void OnConfigurationLoaded() override;
    // Its per-frame entry keeps the two records on the image buffer's current
    // textures, so a consumer never reaches a texture the buffer let go.
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;

    void Resolve();
    void FollowTextures();

    Cvar imageBuffer;
    std::unique_ptr<CvarTreeNode> tree;
    ImageBuffer* resolved = nullptr;
    ResourceRecord color;  // "{0}/txt/color", not in the storage
    ResourceRecord depth;  // "{0}/txt/depth", not in the storage
    OutputPin* imageOutput = nullptr;
    OutputPin* colorOutput = nullptr;
    OutputPin* depthOutput = nullptr;

private:
    explicit resourceimagebufferfx(const std::string& name);
};
