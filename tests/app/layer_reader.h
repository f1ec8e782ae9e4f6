#pragma once

// A component whose one resource parameter names a record, nested one branch
// down as the scene components keep theirs: it makes the compositor render
// the earlier project whose layer it names.

#include "graph/component.h"
#include "graph/cvar.h"

#include <memory>
#include <string>

class NamesResource : public EngineComponent {
public:
    explicit NamesResource(const std::string& resource) : EngineComponent(0, "reader"), tree("reader", nullptr)
    {
        CvarTreeNode* branch = tree.AdoptChild(std::make_unique<CvarTreeNode>("inputs", &tree));
        auto cvar = std::make_unique<Cvar>();
        cvar->name = "image";
        cvar->text = resource;
        branch->cvars.push_back(branch->AdoptCvar(std::move(cvar)));
    }
    CvarTreeNode* GetParameterTree() override { return &tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    CvarTreeNode tree;
};
