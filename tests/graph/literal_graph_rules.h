/*
 * Re-implements the engine's graph passes in their most direct form so tests can compare results
 * against them. Evaluation updates every root component after the sources connected to it, then
 * copies connected outputs into its parameters. Hierarchy combines each render item's matrix with
 * its parent component's matrix, parents first. Order turns the working sequence of item and pass
 * entries into a list of indices in which each entry follows what it waits for. All lookups read
 * the globals CurrentComponents and CurrentStorage, so a project must be current first.
 */
#pragma once
// The per-frame graph rules written down as plainly as they read: every pin
// looked up by walking the current component list, evaluation and ordering by
// recursion, the scene hierarchy through a map, entries inserted into the
// ordered sequence where the rule puts them. Slow on purpose; the engine's
// own versions must give the same results on every graph.
//
// Cycles are broken as the engine breaks them: a component (or entry) met
// again while its own sources (dependencies) are being placed is passed over.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "graph/value_output.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace literal {

// Linear scan that returns the first component in list order with an input or output pin of this
// id, or null when no pin has it.
inline EngineComponent* componentWithPin(int32_t id)
{
    for (EngineComponent* component : *CurrentComponents) {
        for (const InputPin* pin : component->allInputs) {
            if (pin->id == id)
                return component;
        }
        for (const OutputPin* pin : component->allOutputs) {
            if (pin->id == id)
                return component;
        }
    }
    return nullptr;
}

// Searches outputs only and returns the pin itself; null when the id belongs to no output.
inline OutputPin* outputPinWithId(int32_t id)
{
    for (EngineComponent* component : *CurrentComponents) {
        for (OutputPin* pin : component->allOutputs) {
            if (pin->id == id)
                return pin;
        }
    }
    return nullptr;
}

// The owner told is the tree's own owner if set, else the one found from its parent node; with no
// tree or no owner found, nobody is told.
inline void notify(EngineComponent* component, Cvar* parameter)
{
    CvarTreeNode* tree = component->GetParameterTree();
    if (!tree)
        return;
    EngineComponent* owner = tree->owner ? tree->owner : (tree->parent ? CvarTreeNode::FindOwner(tree->parent) : nullptr);
    if (owner)
        owner->OnParameterChanged(parameter);
}

// Only a pin's first connection is read. Its payload must start with a 32-bit pin type that the
// pin accepts; anything else leaves the parameter untouched and unannounced.
inline void applyParameters(EngineComponent* component)
{
    for (InputPin* pin : component->allInputs) {
        if (!pin->parameter || pin->connections.empty())
            continue;
        OutputPin* output = outputPinWithId(pin->connections.front());
        if (!output || !output->payload)
            continue;
        const int32_t type = *static_cast<const int32_t*>(output->payload);
        if (std::find(pin->acceptedTypes.begin(), pin->acceptedTypes.end(), type) == pin->acceptedTypes.end())
            continue;
        Cvar* parameter = pin->parameter;
        if (type == PinType::Value) {
            const auto* value = static_cast<const ValueOutput*>(output->payload);
            // Copies 1 to 3 values, each only if its mask bit is set. With three values and mask
            // 0b101, components 0 and 2 change and 1 keeps its value. Any other count copies
            // nothing, yet the owner is still notified below.
            if (value->values.size() >= 1 && value->values.size() <= 3) {
                for (size_t i = 0; i < value->values.size(); ++i) {
                    if (value->mask & (1u << i))
                        parameter->value[i] = value->values[i];
                }
            }
        } else {
            auto* record = static_cast<ResourceHead*>(output->payload);
            // The same resource name again is no change, so the loop moves on without notifying.
            if (record->name == parameter->text)
                continue;
            // The old record is found by the old name before the text is overwritten, so the
            // component learns both what it had and what it gets; with no current storage the old
            // record is null.
            ResourceHead* previous = CurrentStorage ? CurrentStorage->Find(parameter->text) : nullptr;
            parameter->text = record->name;
            component->VariableResourceReplaced(parameter, previous, record);
        }
        notify(component, parameter);
    }
}

class Evaluation {
public:
    explicit Evaluation(uint32_t stamp) : m_stamp(stamp) {}

    void evaluate(RenderList& list, EngineComponent* component, const Timestep& timestep)
    {
        if (component->lastEvaluated == m_stamp)
            return;
        m_inProgress.insert(component);
        for (InputPin* pin : component->allInputs) {
            for (int32_t id : pin->connections) {
                EngineComponent* source = componentWithPin(id);
                // A source still in progress is an ancestor in the current chain, and evaluating
                // it again would recurse without end, so that connection is passed over.
                if (source && source->lastEvaluated != m_stamp && !m_inProgress.count(source))
                    evaluate(list, source, timestep);
            }
        }
        // Parameters are applied only after every source has updated, so they read this pass's
        // outputs. The stamp is set after Update, so a component reached again by another path is
        // not rerun.
        applyParameters(component);
        component->Update(list, timestep);
        component->lastEvaluated = m_stamp;
        m_inProgress.erase(component);
    }

    void evaluateRoots(RenderList& list, const Timestep& timestep)
    {
        // The size is read each iteration, so a component appended during the walk is visited too.
        // Dependency-only components run only when a connection reaches them.
        for (size_t i = 0; i < CurrentComponents->size(); ++i) {
            EngineComponent* component = (*CurrentComponents)[i];
            if (!component->IsDependencyOnly())
                evaluate(list, component, timestep);
        }
    }

private:
    uint32_t m_stamp;
    std::set<EngineComponent*> m_inProgress;
};

class Hierarchy {
public:
    // Keeps one matrix per owner (the last item's when an owner has several) and lists each owner
    // once, in first-seen order.
    void apply(std::vector<RenderItem>& items)
    {
        std::vector<EngineComponent*> owners;
        for (RenderItem& item : items) {
            if (!item.owner)
                continue;
            if (!m_matrices.count(item.owner))
                owners.push_back(item.owner);
            m_matrices[item.owner] = &item.matrix;
        }
        for (EngineComponent* owner : owners)
            process(owner);
    }

private:
    // Cycle example: A's parent is B and B's is A. Processing A marks A in progress and processes
    // B, which finds A in progress and is finished unchanged. Back in A, A takes B's matrix and is
    // finished.
    void process(EngineComponent* component)
    {
        if (m_finished.count(component) || !component->entityPin)
            return;
        EngineComponent* parent = component->FindParent();
        if (!parent)
            return;
        if (!m_finished.count(parent)) {
            if (m_inProgress.count(parent) || parent == component) {
                m_finished.insert(component);
                return;
            }
            m_inProgress.insert(component);
            process(parent);
            m_inProgress.erase(component);
            if (m_finished.count(component))
                return;
        }
        auto own = m_matrices.find(component);
        auto parents = m_matrices.find(parent);
        // A parent that drew no item has no matrix entry, and then the child's matrix stays as it
        // is.
        if (own != m_matrices.end() && parents != m_matrices.end())
            Matrix::Multiply(*own->second, *own->second, *parents->second);
        m_finished.insert(component);
    }

    std::map<EngineComponent*, Matrix*> m_matrices;
    std::set<EngineComponent*> m_finished;
    std::set<EngineComponent*> m_inProgress;
};

// Entries are indices into the working sequence; the ordered sequence is a
// list of indices into which pass entries are inserted where the rule says.
class Order {
public:
    explicit Order(std::vector<RenderItemPass>& working) : m_working(working) {}

    std::vector<size_t> run()
    {
        for (size_t i = 0; i < m_working.size(); ++i)
            insert(i);
        return m_ordered;
    }

private:
    // Only item entries can match, so no entry ever waits for a pass entry.
    bool matches(size_t entry, const RenderItemDependency& dependency) const
    {
        const RenderItemPass& q = m_working[entry];
        return q.item && q.item->owner == dependency.owner && q.pass == dependency.pass;
    }

    // Inserts every unplaced entry that matches any dependency, not just the first match. The
    // entry is held in progress so that a cycle leading back to it is skipped.
    void placeDependencies(size_t entry, const std::vector<RenderItemDependency>& dependencies)
    {
        m_inProgress.insert(entry);
        for (const RenderItemDependency& dependency : dependencies) {
            for (size_t q = 0; q < m_working.size(); ++q) {
                if (!m_working[q].placed && matches(q, dependency) && !m_inProgress.count(q))
                    insert(q);
            }
        }
        m_inProgress.erase(entry);
    }

    void insert(size_t entry)
    {
        RenderItemPass& e = m_working[entry];
        if (e.placed)
            return;
        if (e.item) {
            placeDependencies(entry, e.item->dependencies);
            if (e.placed)
                return;
            e.placed = true;
            m_ordered.push_back(entry);
            return;
        }
        if (!e.passEntry)
            return;
        const std::vector<RenderItemDependency>& dependencies = e.passEntry->dependencies;
        if (dependencies.empty()) {
            e.placed = true;
            m_ordered.push_back(entry);
            return;
        }
        placeDependencies(entry, dependencies);
        if (e.placed)
            return;
        // k counts unmet dependencies while walking the ordered list, and the entry goes right
        // after the position where k reaches zero. Example: ordered X Y Z with dependencies X+Y
        // gives k=2, then 1 at X and 0 at Y, so the order becomes X Y F Z. An index that matches
        // several dependencies subtracts once for each.
        long k = long(dependencies.size());
        for (size_t at = 0; at < m_ordered.size(); ++at) {
            for (const RenderItemDependency& dependency : dependencies)
                k -= matches(m_ordered[at], dependency) ? 1 : 0;
            if (k <= 0) {
                m_ordered.insert(m_ordered.begin() + long(at) + 1, entry);
                break;
            }
        }
        e.placed = true;  // inserted, or dropped for the frame
    }

    // Refers to the caller's sequence, which must outlive the Order; placed flags are set on it
    // directly.
    std::vector<RenderItemPass>& m_working;
    std::vector<size_t> m_ordered;
    std::set<size_t> m_inProgress;
};

}  // namespace literal
