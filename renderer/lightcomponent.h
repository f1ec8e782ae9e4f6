#pragma once
// "Light": the graph node that puts one light into a scene. It offers the
// light on its "light" output to the scene players linked to it, keeps the
// light's settings as parameters, and adds one render item per evaluation
// whose matrix places the light and whose callback submits its outline.
//
// A change of kind, shadow map resolution or shadow switch replaces the light.
// The replaced light is freed once no scene player's scene lists it any more;
// the shadow map textures it took stay in the texture cache for any light.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/resource_storage.h"

#include <memory>
#include <string>

struct Light;
struct Matrix;

class lightcomponent : public EngineComponent {
public:
    static constexpr int32_t kTypeId = 6;

    static EngineComponent* create(const std::string& name);
    explicit lightcomponent(const std::string& name);
    ~lightcomponent() override;

    // A new light from "type", "shadowmap resolution" and "shadowcasting".
    void CreateLight();
    // Copies the parameters into the current light.
    void ApplyParameters();
    // translation * rotation * scale ("dimensions" when "area" is on).
    Matrix& ComputeMatrix(Matrix& out) const;
    void SubmitWireframe(const Matrix* matrix);

    CvarTreeNode* GetParameterTree() override { return m_tree.get(); }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void RegisterPasses(RenderList&, std::vector<RenderItemPass>&) override {}
    void OnParameterChanged(Cvar* parameter) override;
    void OnSelected(bool selected) override;
    bool IsDependencyOnly() override { return true; }

    Light* light() const { return m_light.get(); }
    const ResourceRecord& outputRecord() const { return m_record; }

    Cvar type;
    Cvar shadowmapResolution;
    Cvar culling;
    Cvar position;
    Cvar rotation;
    Cvar dimensions;
    Cvar color;
    Cvar intensity;
    Cvar roughnessModifier;
    Cvar range;
    Cvar rangeNear;
    Cvar fov;
    Cvar area;
    Cvar shadowcasting;
    Cvar volumetric;
    Cvar projectedImage;
    Cvar projectedImageIntensity;
    Cvar excludedTags;

private:
    std::unique_ptr<CvarTreeNode> m_tree;
    std::unique_ptr<Light> m_light;
    ResourceRecord m_record;
};

// The shadow map side length of a "shadowmap resolution" value: the value
// truncated and clamped to the six choices.
uint32_t lightShadowmapResolution(float value);
// The cull mode (GFXAPI::RenderState numbering) of a "culling" value; values
// of 3 or more keep `current`.
int32_t lightCullingMode(float value, int32_t current);

// Hands over a light no component uses any more (its owner cleared); it is
// freed once no scene player lists it.
void lightRetire(std::unique_ptr<Light> light);
// Frees the replaced lights that no scene player lists any more. Runs at
// every light evaluation and after every replacement; tests call it too.
void lightFreeRetired();
// Replaced lights still waiting to be freed.
size_t lightRetiredCount();
