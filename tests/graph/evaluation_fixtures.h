/*
 * Both test components are driven through flags and read back through public members. A test sets
 * emitsItem, emitsFunction, the matrix and the dependencies before a frame. Afterwards it reads
 * the update count, the journal, the change and replacement records, and the passes and matrices
 * the item callback saw. EvalComponent builds its own parameter tree in its constructor.
 * StagePlayer adds its stage entries to a sequence ahead of the item entries. Every Update appends
 * to the one shared journal, so the journal shows the order in which the components ran.
 */
#pragma once
// Small components for evaluation and ordering tests: a node that journals its
// Update, may emit a render item and a pass entry, carries a value and a
// texture output and exposes a vec3 and a texture parameter; and a stand-in
// for the scene player that turns items into ordered entries.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "graph/value_output.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class EvalComponent : public EngineComponent {
public:
    // The new tree is made current so that the two registrations without a node argument land in
    // it. The value output's payload points at the member value, so a linked input reads whatever
    // a test stores there. The texture record is named "<name>/Color", which a consumer's texture
    // text can refer to. Only transform components get the child and entity pins used by the scene
    // hierarchy.
    EvalComponent(std::string name, std::vector<std::string>* journal, bool root = false, bool transform = false)
        : EngineComponent(36, std::move(name)), m_journal(journal), m_root(root), m_transform(transform)
    {
        tree = std::make_unique<CvarTreeNode>(this->name, nullptr);
        cvarTreeCurrent = tree.get();
        CvarTreeRegisterVec3(&offset, "Offset", {0.0f, 0.0f, 0.0f});
        CvarTreeRegisterResource(&texture, "Texture", "txt_default", PinType::Texture);
        // The tree has no parent, so this pop makes cvarTreeRoot current, and later constructions
        // do not register into this tree.
        CvarTreePopBranch();
        tree->owner = this;

        valueOutput = AddOutput("value", PinType::Value);
        valueOutput->payload = &value;
        textureOutput = AddOutput("txt", PinType::Texture);
        textureRecord.kind = PinType::Texture;
        textureRecord.name = this->name + "/Color";
        textureOutput->payload = &textureRecord;
        AddInput("in", {PinType::Value, PinType::Texture}, true);
        if (m_transform) {
            AddChildPin();
            AddEntityPin();
        }
    }

    // Exposes a parameter as an input pin, as the inspector's "CV" button does.
    InputPin* expose(Cvar* parameter)
    {
        // ToggleParameterInput follows this flag: 1 here adds the pin, and RandomGraphs sets 0
        // before toggling to remove it. The pin is named after the parameter, so it is found by
        // the parameter's name.
        parameter->graphExposed = 1;
        ToggleParameterInput(parameter);
        return FindInput(parameter->name);
    }

    CvarTreeNode* GetParameterTree() override { return tree.get(); }
    // All three handles point at the one offset parameter. The return value tells whether this
    // component takes part in the hierarchy.
    bool GetTransformHandles(Cvar** p, Cvar** r, Cvar** s) override
    {
        *p = &offset;
        *r = &offset;
        *s = &offset;
        return m_transform;
    }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    // Components that are not roots are dependency-only. The evaluation tests show that these run
    // only when a root reaches them.
    bool IsDependencyOnly() override { return !m_root; }

    // A null journal records nothing. The item's callback keeps each pass and matrix it is drawn
    // with. The dependencies are set on list.items.back(), which is the item just added.
    void Update(RenderList& list, const Timestep&) override
    {
        if (m_journal)
            m_journal->push_back(name);
        ++updates;
        if (emitsItem) {
            list.items.emplace_back(
                [this](Camera*, const Matrix* matrix, Renderer::Pass pass, const Timestep&) {
                    drawnPasses.push_back(pass);
                    drawnMatrices.push_back(*matrix);
                },
                this, itemMatrix);
            list.items.back().dependencies = itemDependencies;
        }
        if (emitsFunction) {
            list.functions.push_back(PassEntry{[this](Camera*, const Timestep&) { ++functionRuns; }, this,
                                               functionDependencies});
        }
    }

    void OnParameterChanged(Cvar* parameter) override { changed.push_back(parameter); }
    // Every replacement is recorded, and the call always answers false.
    bool VariableResourceReplaced(Cvar* reference, ResourceHead* previous, ResourceHead* replacement) override
    {
        replaced.push_back({reference, previous, replacement});
        return false;
    }

    struct Replacement {
        Cvar* reference;
        ResourceHead* previous;
        ResourceHead* replacement;
    };

    Cvar offset;
    Cvar texture;
    std::unique_ptr<CvarTreeNode> tree;
    ValueOutput value;
    ResourceRecord textureRecord;
    OutputPin* valueOutput = nullptr;
    OutputPin* textureOutput = nullptr;

    // These flags decide what the next Update adds to the render list.
    bool emitsItem = false;
    bool emitsFunction = false;
    Matrix itemMatrix = Matrix::Identity();
    std::vector<RenderItemDependency> itemDependencies;
    std::vector<RenderItemDependency> functionDependencies;

    int updates = 0;
    int functionRuns = 0;
    std::vector<Cvar*> changed;
    std::vector<Replacement> replaced;
    std::vector<Renderer::Pass> drawnPasses;
    std::vector<Matrix> drawnMatrices;

private:
    // This may be null. Update checks for that.
    std::vector<std::string>* m_journal;
    bool m_root;
    bool m_transform;
};

// Lays out a frame as the scene player does: one entry per pipeline stage (a
// pass entry of its own), then one entry per pass of `itemPasses` and item.
class StagePlayer : public EngineComponent {
public:
    // Each stage gets a PassEntry that captures its pass and, when run, appends that pass to
    // stagesRun. m_stages is filled only here, so the addresses of its entries stay valid for the
    // sequence entries that point at them.
    StagePlayer(std::string name, std::vector<Renderer::Pass> stagePasses, std::vector<Renderer::Pass> itemPasses)
        : EngineComponent(0, std::move(name)), m_tree(this->name, nullptr), m_itemPasses(std::move(itemPasses))
    {
        m_tree.owner = this;
        for (Renderer::Pass pass : stagePasses)
            m_stages.push_back({PassEntry{[this, pass](Camera*, const Timestep&) { stagesRun.push_back(pass); },
                                          this, {}},
                                pass});
    }

    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return false; }

    // First one entry per stage, then one entry for each item pass and each item. For example, two
    // stages, the passes {Geometry, Deferred} and one item give 4 entries. A Shadowmap entry uses
    // light when it is set, and camera otherwise.
    void RegisterPasses(RenderList& list, std::vector<RenderItemPass>& sequence) override
    {
        for (auto& [entry, pass] : m_stages) {
            RenderItemPass stage;
            stage.camera = camera;
            stage.passEntry = &entry;
            stage.pass = pass;
            sequence.push_back(stage);
        }
        for (Renderer::Pass pass : m_itemPasses) {
            for (RenderItem& item : list.items) {
                RenderItemPass entry;
                entry.camera = pass == Renderer::Shadowmap && light ? light : camera;
                entry.view = view;
                entry.projection = projection;
                entry.item = &item;
                entry.pass = pass;
                sequence.push_back(entry);
            }
        }
    }

    Camera* camera = nullptr;
    Camera* light = nullptr;
    Matrix view = Matrix::Identity();
    Matrix projection = Matrix::Identity();
    std::vector<Renderer::Pass> stagesRun;

private:
    CvarTreeNode m_tree;
    // Each stage entry is paired with the pass it stands for.
    std::vector<std::pair<PassEntry, Renderer::Pass>> m_stages;
    std::vector<Renderer::Pass> m_itemPasses;
};
