#pragma once
// A project made current for one test, and a component that offers payloads
// on outputs, for tests of hosts that read what their links carry.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "graph/scoped_project.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class PayloadSource : public EngineComponent {
public:
    explicit PayloadSource(std::string name) : EngineComponent(36, std::move(name)), m_tree(this->name, nullptr) {}

    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    // A new output carrying the payload; answers its id.
    int32_t offer(int32_t pinType, void* payload)
    {
        OutputPin* pin = AddOutput("out", pinType);
        pin->payload = payload;
        return pin->id;
    }

private:
    CvarTreeNode m_tree;
};

// The test project, with payload sources and links as the node editor makes them.
class LinkProject : public CurrentProjectScope {
public:
    LinkProject() : CurrentProjectScope("links") {}

    PayloadSource* source(const std::string& name = "source")
    {
        return adopt(new PayloadSource(name));
    }
    template <class Component>
    Component* adopt(Component* component)
    {
        project->components->push_back(component);
        return component;
    }
    // Links the output to the input, as the node editor does (no sort).
    static void link(InputPin* input, int32_t outputId) { input->connections.push_back(outputId); }
};
