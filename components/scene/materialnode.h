#pragma once
// "Material": publishes one shared set of material settings (the whole
// "Material Override" group and an override shader) as the material resource
// "Material Nodes/{name}" that renderers name in their own "Material
// Override"; it can also export its parameters to a "*.mat.json" file.

#include "graph/component.h"
#include "graph/cvar.h"
#include "renderer/material_override.h"
#include "renderer/material_table.h"

#include <memory>
#include <string>

class ResourceManagerStorage;

class materialnode : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);
    ~materialnode() override;

    CvarTreeNode* GetParameterTree() override;
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;
    bool VariableResourceReplaced(Cvar*, ResourceHead*, ResourceHead*) override { return false; }
    void OnRenamed() override;

private:
    explicit materialnode(const std::string& name);
    void NotifyListeners();
    void RefreshFlags();
    void AskExportPath();

    Cvar m_export;
    Cvar m_triggerUpdate;
    Cvar m_overrideProperties;
    Cvar m_overrideTextures;
    Cvar m_overrideShader;
    MaterialOverrideParams m_overrides;
    Material* m_material = nullptr;
    MaterialResourceRecord m_record;
    // The storage the record was lent to, left when the node goes.
    ResourceManagerStorage* m_storage = nullptr;
    // Frames until the listeners are told again; 0 = nothing pending.
    int32_t m_notifyCountdown = 0;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    // An export question still open holds a weak reference: a node deleted
    // meanwhile is not written.
    std::shared_ptr<materialnode*> m_self;
};
