#pragma once
// A project made current for one test with the scene components made through
// their type-table factories, and a root that pulls components into a frame's
// evaluation the way a scene player does.

#include "../../renderer/link_fixtures.h"
#include "components/scene/scene_components.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/render_list.h"
#include "scene/material.h"

#include <gtest/gtest.h>

#include <string>

// Evaluated every frame; its "fx" input makes the linked components part of it.
class FrameRoot : public EngineComponent {
public:
    FrameRoot() : EngineComponent(0, "root"), m_tree("root", nullptr)
    {
        fx = AddInput("fx", {PinType::Component, PinType::Object, PinType::Entity}, true);
    }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return false; }

    InputPin* fx = nullptr;

private:
    CvarTreeNode m_tree;
};

// A "flat" root without programs, for slot materials in tests without GL.
inline void ensureFlatRoot()
{
    for (const Material* root : MaterialManager::rootMaterials()) {
        if (root->name == "flat")
            return;
    }
    MaterialManager::createRootMaterial("flat", 0, nullptr, nullptr);
}

class SceneComponentTest : public ::testing::Test {
protected:
    SceneComponentTest() { sceneComponentsRegister(); }

    // A component of the type id, with the "child" and "entity" pins the
    // graph loader gives transform components.
    EngineComponent* make(int32_t typeId, const std::string& name)
    {
        EngineComponent* component = ComponentTypeTable[typeId].factory(name);
        component->AddChildPin();
        component->AddEntityPin();
        return project.adopt(component);
    }
    static Cvar* parameter(EngineComponent* component, const std::string& name)
    {
        Cvar* cvar = CvarTreeNode::FindCvar(name, component->GetParameterTree());
        EXPECT_NE(cvar, nullptr) << name;
        return cvar;
    }
    // `child` hangs under `parent`.
    static void attach(EngineComponent* parent, EngineComponent* child)
    {
        LinkProject::link(parent->childPin, child->entityPin->id);
    }
    // Sets a three-float parameter as an edit does.
    static void edit(EngineComponent* component, const std::string& name, Vec3 value)
    {
        Cvar* cvar = parameter(component, name);
        cvar->SetVec3(value);
        component->OnParameterChanged(cvar);
    }
    static void edit(EngineComponent* component, const std::string& name, float value)
    {
        Cvar* cvar = parameter(component, name);
        cvar->value[0] = value;
        component->OnParameterChanged(cvar);
    }

    LinkProject project;
};
