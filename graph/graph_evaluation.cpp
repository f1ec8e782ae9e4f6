#include "graph/graph_evaluation.h"

#include "engine/log.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "graph/value_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

uint32_t EvaluationStamp = 0;
tsl::robin_map<std::string, int32_t> FrameTagMap;
std::vector<std::string> RenderPassDescriptions;

namespace {

// Rate-limited messages: the first occurrence, then every 50th.
int g_wrongKindCountdown = 1;
int g_missingItemCountdown = 1;
int g_missingParentItemCountdown = 1;

bool countDown(int& countdown)
{
    if (--countdown > 0)
        return false;
    countdown = 50;
    return true;
}

// Tables kept between frames: emptying one costs its whole capacity, so one
// grown for a much larger graph (another project's) starts over.
template <class Table>
void emptyFor(Table& table, size_t expected)
{
    if (table.bucket_count() > 8 * expected + 1024)
        table = Table();
    else
        table.clear();
}

// ---- Evaluation ----

// One component on the explicit depth-first stack, with the next link of its
// inputs to look at. A stack of our own keeps long chains off the call stack.
struct Visit {
    EngineComponent* component;
    size_t pin;
    size_t link;
};

std::vector<Visit>& visitStack()
{
    static std::vector<Visit> stack;
    return stack;
}

// Pin id -> first component in list order that carries it, while
// evaluate_project_graph runs; kept between frames so that its table is not
// allocated again every frame.
struct FramePinIndex {
    tsl::robin_map<int32_t, EngineComponent*> owners;
    bool active = false;
};

FramePinIndex& framePinIndex()
{
    static FramePinIndex index;
    return index;
}

bool carriesPin(const EngineComponent* component, int32_t id)
{
    for (const InputPin* pin : component->allInputs) {
        if (pin->id == id)
            return true;
    }
    for (const OutputPin* pin : component->allOutputs) {
        if (pin->id == id)
            return true;
    }
    return false;
}

EngineComponent* findPinOwner(int32_t id)
{
    const FramePinIndex& index = framePinIndex();
    if (!index.active)
        return FindComponentByPinId(id);
    auto found = index.owners.find(id);
    if (found == index.owners.end())
        return nullptr;
    // An Update may have removed pins since the index was built.
    return carriesPin(found->second, id) ? found->second : FindComponentByPinId(id);
}

// The components between "sources first" and their own stamp.
tsl::robin_set<EngineComponent*>& beingEvaluated()
{
    static tsl::robin_set<EngineComponent*> components;
    return components;
}

// A cycle stays in the graph until an edit removes it: report each once.
void reportCycle(const EngineComponent* metAgain, const EngineComponent* consumer)
{
    static tsl::robin_set<uint64_t> reported;
    if (!reported.insert(metAgain->uuid).second)
        return;
    LOG_WARNING_AT("evaluate_engine_component",
                   "Links form a cycle: component <%s> is reached again from <%s> while it is being evaluated; "
                   "that link is ignored",
                   metAgain->name.c_str(), consumer->name.c_str());
}

// The next source of the visited component that still has to run, or null
// when all of them have.
EngineComponent* nextSource(Visit& visit, uint32_t stamp)
{
    const std::vector<InputPin*>& pins = visit.component->allInputs;
    for (; visit.pin < pins.size(); ++visit.pin, visit.link = 0) {
        const std::vector<int32_t>& links = pins[visit.pin]->connections;
        while (visit.link < links.size()) {
            EngineComponent* source = findPinOwner(links[visit.link++]);
            if (!source || source->lastEvaluated == stamp)
                continue;
            if (beingEvaluated().contains(source)) {
                reportCycle(source, visit.component);
                continue;
            }
            return source;
        }
    }
    return nullptr;
}

OutputPin* findOutputPin(int32_t id)
{
    EngineComponent* owner = findPinOwner(id);
    if (!owner)
        return nullptr;
    for (OutputPin* pin : owner->allOutputs) {
        if (pin->id == id)
            return pin;
    }
    return nullptr;
}

bool accepts(const InputPin* pin, int32_t type)
{
    return std::find(pin->acceptedTypes.begin(), pin->acceptedTypes.end(), type) != pin->acceptedTypes.end();
}

void notifyParameterChanged(EngineComponent* component, Cvar* parameter)
{
    CvarTreeNode* tree = component->GetParameterTree();
    if (!tree)
        return;
    EngineComponent* owner = tree->owner;
    if (!owner && tree->parent)
        owner = CvarTreeNode::FindOwner(tree->parent);
    if (owner)
        owner->OnParameterChanged(parameter);
}

// Copies what the linked outputs carry into the component's exposed parameters.
void applyConnectedParameters(EngineComponent* component)
{
    for (InputPin* pin : component->allInputs) {
        Cvar* parameter = pin->parameter;
        if (!parameter || pin->connections.empty())
            continue;
        OutputPin* output = findOutputPin(pin->connections.front());
        if (!output || !output->payload)
            continue;
        // Every payload begins with its pin type; anything the input does not
        // accept is some other record and must not be read as this one.
        const int32_t payloadType = *static_cast<const int32_t*>(output->payload);
        if (!accepts(pin, payloadType)) {
            if (countDown(g_wrongKindCountdown))
                LOG_WARNING_AT("evaluate_engine_component",
                               "Input <%s> of component <%s> is linked to an output of pin type %d, which it does "
                               "not accept; the link is ignored",
                               pin->name.c_str(), component->name.c_str(), payloadType);
            continue;
        }
        if (payloadType == PinType::Value) {
            const auto* value = static_cast<const ValueOutput*>(output->payload);
            const size_t count = value->values.size();
            if (count >= 1 && count <= 3) {
                for (size_t i = 0; i < count; ++i) {
                    if (value->mask & (1u << i))
                        parameter->value[i] = value->values[i];
                }
            }
        } else {
            auto* record = static_cast<ResourceHead*>(output->payload);
            if (record->name == parameter->text)
                continue;
            ResourceHead* previous = ResourceManagerStorage::get_by_name(parameter->text);
            parameter->text = record->name;
            component->VariableResourceReplaced(parameter, previous, record);
        }
        notifyParameterChanged(component, parameter);
    }
}

// ---- Scene hierarchy ----

void reportHierarchyCycle(const EngineComponent* metAgain)
{
    static tsl::robin_set<uint64_t> reported;
    if (!reported.insert(metAgain->uuid).second)
        return;
    LOG_WARNING_AT("process_engine_component_for_scene_hierarchy",
                   "Entity links form a cycle at component <%s>; the link that closes it is ignored",
                   metAgain->name.c_str());
}

}  // namespace

void evaluate_engine_component(RenderList& list, EngineComponent* component, const Timestep& timestep,
                               uint32_t stamp)
{
    if (component->lastEvaluated == stamp || beingEvaluated().contains(component))
        return;
    std::vector<Visit>& stack = visitStack();
    // An Update may evaluate on its own: this call owns the stack above `base`.
    const size_t base = stack.size();
    stack.push_back(Visit{component, 0, 0});
    beingEvaluated().insert(component);
    while (stack.size() > base) {
        if (EngineComponent* source = nextSource(stack.back(), stamp)) {
            stack.push_back(Visit{source, 0, 0});
            beingEvaluated().insert(source);
            continue;
        }
        EngineComponent* ready = stack.back().component;
        stack.pop_back();
        applyConnectedParameters(ready);
        ready->Update(list, timestep);
        ready->lastEvaluated = stamp;
        beingEvaluated().erase(ready);
    }
}

void evaluate_project_graph(RenderList& list, const Timestep& timestep)
{
    FrameTagMap = gather_engine_component_tags();
    ++EvaluationStamp;
    if (CurrentComponents) {
        // Links are looked up by pin id many times per frame.
        FramePinIndex& index = framePinIndex();
        emptyFor(index.owners, 4 * CurrentComponents->size());
        for (EngineComponent* component : *CurrentComponents) {
            for (const InputPin* pin : component->allInputs)
                index.owners.emplace(pin->id, component);
            for (const OutputPin* pin : component->allOutputs)
                index.owners.emplace(pin->id, component);
        }
        index.active = true;
        const std::vector<EngineComponent*>& components = *CurrentComponents;
        for (size_t i = 0; i < components.size(); ++i) {
            if (!components[i]->IsDependencyOnly())
                evaluate_engine_component(list, components[i], timestep, EvaluationStamp);
        }
        index.active = false;
    }
    scene_hierarchy_apply(list.items);
}

// ---- Scene hierarchy ----

EngineComponent* SceneHierarchy::ParentOf(EngineComponent* component) const
{
    if (!component->entityPin)
        return nullptr;
    if (!parentsIndexed)
        return component->FindParent();
    auto found = parents.find(component->entityPin->id);
    return found == parents.end() ? nullptr : found->second;
}

void process_engine_component_for_scene_hierarchy(EngineComponent* component, SceneHierarchy& hierarchy)
{
    if (hierarchy.finished.contains(component) || !component->entityPin)
        return;
    EngineComponent* parent = hierarchy.ParentOf(component);
    if (!parent)
        return;
    if (!hierarchy.finished.contains(parent)) {
        if (hierarchy.inProgress.contains(parent) || parent == component) {
            reportHierarchyCycle(parent);
            hierarchy.finished.insert(component);
            return;
        }
        hierarchy.inProgress.insert(component);
        process_engine_component_for_scene_hierarchy(parent, hierarchy);
        hierarchy.inProgress.erase(component);
        // The cycle through the parent ended here.
        if (hierarchy.finished.contains(component))
            return;
    }

    auto own = hierarchy.matrices.find(component);
    auto parents = hierarchy.matrices.find(parent);
    if (own == hierarchy.matrices.end()) {
        if (countDown(g_missingItemCountdown))
            LOG_ERROR_AT("process_engine_component_for_scene_hierarchy",
                         "This should not happen! Problematic ID : %d UUID:%llu (%s)", component->id,
                         static_cast<unsigned long long>(component->uuid), component->name.c_str());
    } else if (parents == hierarchy.matrices.end()) {
        if (countDown(g_missingParentItemCountdown))
            LOG_ERROR_AT("process_engine_component_for_scene_hierarchy",
                         "This should not happen! Problematic Parent ID : %d UUID:%llu (%s)", parent->id,
                         static_cast<unsigned long long>(parent->uuid), parent->name.c_str());
    } else {
        Matrix::Multiply(*own->second, *own->second, *parents->second);
    }
    hierarchy.finished.insert(component);
}

void scene_hierarchy_apply(std::vector<RenderItem>& items)
{
    // Kept between frames so that the tables are not allocated every frame.
    static SceneHierarchy hierarchy;
    static std::vector<EngineComponent*> owners;
    emptyFor(hierarchy.matrices, items.size());
    emptyFor(hierarchy.finished, items.size());
    hierarchy.inProgress.clear();
    emptyFor(hierarchy.parents, items.size());
    owners.clear();
    for (RenderItem& item : items) {
        if (!item.owner)
            continue;
        if (hierarchy.matrices.insert_or_assign(item.owner, &item.matrix).second)
            owners.push_back(item.owner);
    }
    if (owners.empty())
        return;
    if (CurrentComponents) {
        for (EngineComponent* component : *CurrentComponents) {
            if (!component->childPin)
                continue;
            for (int32_t link : component->childPin->connections)
                hierarchy.parents.emplace(link, component);
        }
    }
    hierarchy.parentsIndexed = true;
    for (EngineComponent* owner : owners)
        process_engine_component_for_scene_hierarchy(owner, hierarchy);
}

// ---- Descriptions ----

namespace {

void formatDescription(fmt::memory_buffer& out, const RenderItemPass& entry)
{
    if (entry.item) {
        const Matrix& matrix = entry.item->matrix;
        const EngineComponent* owner = entry.item->owner;
        const std::string translation =
            fmt::format("{0} {1} {2}", matrix.Translation(0), matrix.Translation(1), matrix.Translation(2));
        fmt::format_to(std::back_inserter(out), "RPI:{0} / {1}   {2}", owner ? owner->name : std::string(),
                       PassName(entry.pass), translation);
        return;
    }
    const EngineComponent* owner = entry.passEntry ? entry.passEntry->owner : nullptr;
    fmt::format_to(std::back_inserter(out), "RFI:{0} / {1}", owner ? owner->name : std::string(),
                   PassName(entry.pass));
}

}  // namespace

std::string describe_render_item_pass(const RenderItemPass& entry)
{
    fmt::memory_buffer text;
    formatDescription(text, entry);
    return fmt::to_string(text);
}

void describe_render_item_passes(const std::vector<RenderItemPass>& ordered)
{
    // The texts of the last frame are overwritten in place, keeping their storage.
    RenderPassDescriptions.resize(ordered.size());
    fmt::memory_buffer text;
    for (size_t i = 0; i < ordered.size(); ++i) {
        text.clear();
        formatDescription(text, ordered[i]);
        RenderPassDescriptions[i].assign(text.data(), text.size());
    }
}

void ResetEvaluationErrorCounters()
{
    g_wrongKindCountdown = 1;
    g_missingItemCountdown = 1;
    g_missingParentItemCountdown = 1;
    ResetRenderOrderWarnings();
}
