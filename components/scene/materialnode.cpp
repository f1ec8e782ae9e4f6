/*
 * Publishes one set of material settings. The constructor creates a "flat" material, registers the
 * buttons, the override parameters and three override switches, and lends a record to the storage
 * that is current at that moment. The record is also the payload of the "mat" output. Each
 * parameter change refreshes the record's switches from the Cvars and notifies listeners when the
 * shader override matters. Update counts frames down to one more notification, which gives the
 * material time to rebuild after a shader edit or a load.
 */
#include "components/scene/materialnode.h"

#include "engine/data.h"
#include "engine/path_prompt.h"
#include "graph/cvar_json.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "scene/material.h"

#include <fmt/format.h>

namespace {

constexpr int32_t kTypeId = 37;
// Frames between a shader edit and the extra notification sent from Update.
constexpr int32_t kShaderNotifyDelay = 50;

std::string recordName(const std::string& nodeName)
{
    return fmt::format("Material Nodes/{0}", nodeName);
}

void setColour(Cvar& cvar, float r, float g, float b)
{
    cvar.value[0] = r;
    cvar.value[1] = g;
    cvar.value[2] = b;
    cvar.value[3] = 1.0f;
}

}  // namespace

EngineComponent* materialnode::create(const std::string& name)
{
    return new materialnode(name);
}

materialnode::materialnode(const std::string& name)
    : EngineComponent(kTypeId, name), m_self(std::make_shared<materialnode*>(this))
{
    // Null after the root lookup's own error.
    m_material = MaterialManager::createFromRoot("flat");

    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
    CvarTreeRegisterButton(&m_export, "Export to JSON");
    CvarTreeRegisterButton(&m_triggerUpdate, "Trigger Resource Update");

    MaterialOverrideParams& p = m_overrides;
    setColour(p.diffuse, 1.0f, 1.0f, 1.0f);
    setColour(p.emissive, 0.0f, 0.0f, 0.0f);
    p.roughness.value[0] = 0.5f;
    p.normalFactor.value[0] = 1.0f;
    p.emissiveFactor.value[0] = 1.0f;
    p.triplanarScale.SetVec3({1.0f, 1.0f, 1.0f});
    p.visible.value[0] = 1.0f;
    p.temporalAccumulation.value[0] = 1.0f;
    p.materialPointer = m_material;
    registerMaterialOverrideParams(p);

    CvarTreeRegisterBool(&m_overrideProperties, "Override Properties", 1.0f);
    CvarTreeRegisterBool(&m_overrideTextures, "Override Textures", 1.0f);
    CvarTreeRegisterBool(&m_overrideShader, "Override Shader", 1.0f);
    CvarTreePopBranch();
    m_parameterNode->owner = this;

    m_record.name = recordName(name);
    m_record.overrideParams = &m_overrides;
    // Kept so the destructor removes the record from the same storage it was inserted into, even
    // if another storage is current by then.
    m_storage = CurrentStorage;
    ResourceManagerStorage::Insert(m_storage, &m_record);
    AddOutput("mat", PinType::Material)->payload = &m_record;
}

materialnode::~materialnode()
{
    // Renderers look the record up by name: it must not outlive the node there.
    if (m_storage)
        ResourceManagerStorage::Remove(m_storage, &m_record);
    // The material is destroyed only after the record has left the storage.
    materialDestroy(m_material);
}

CvarTreeNode* materialnode::GetParameterTree()
{
    return m_parameterNode.get();
}

void materialnode::NotifyListeners()
{
    NotifyResourceModified(CurrentStorage, &m_record);
}

void materialnode::RefreshFlags()
{
    m_record.overrideTextures = m_overrideTextures.GetBool();
    m_record.overrideProperties = m_overrideProperties.GetBool();
    m_record.overrideShader = m_overrideShader.GetBool();
}

void materialnode::OnConfigurationLoaded()
{
    if (m_material)
        RebuildRequest::Set(m_material->overrideRebuild, m_overrides.shader.text);
    RefreshFlags();
    if (m_record.overrideShader)
        NotifyListeners();
    // Set to 1 so that the next Update sends one more notification.
    m_notifyCountdown = 1;
}

void materialnode::Update(RenderList&, const Timestep&)
{
    if (m_notifyCountdown < 1)
        return;
    // A countdown of 50 notifies on the 50th Update; it then stays at 0 and does nothing until it
    // is set again.
    if (--m_notifyCountdown == 0)
        NotifyListeners();
}

void materialnode::OnParameterChanged(Cvar* parameter)
{
    if (parameter == &m_overrides.shader) {
        // Once more when the material has had time to rebuild.
        m_notifyCountdown = kShaderNotifyDelay;
        if (m_material)
            RebuildRequest::Set(m_material->overrideRebuild, m_overrides.shader.text);
    }
    if (parameter == &m_export)
        AskExportPath();
    if (parameter == &m_triggerUpdate)
        NotifyListeners();
    // The switches are refreshed before the check below, so a switch changed in this call already
    // counts.
    RefreshFlags();
    // A change to the shader switch itself always notifies, which also tells listeners when the
    // override has been turned off.
    if (m_record.overrideShader || parameter == &m_overrideShader)
        NotifyListeners();
}

void materialnode::AskExportPath()
{
    PathPromptRequest request;
    request.title = "Material Files(*.mat.json)";
    request.folder = fmt::format("{0}{1}", dataGetBasePath(), "");
    request.initialPath = name + ".mat.json";
    std::weak_ptr<materialnode*> node = m_self;
    request.accept = [node](const std::string& path) {
        if (std::shared_ptr<materialnode*> alive = node.lock())
            CvarTreeSave((*alive)->GetParameterTree(), path);
    };
    pathPromptRequest(std::move(request));
}

void materialnode::OnRenamed()
{
    // The record is renamed with the node, so renderers that look it up by name keep finding it.
    ResourceManagerStorage::Rename(&m_record, recordName(name));
}
