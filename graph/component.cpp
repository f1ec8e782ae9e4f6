/*
 * Implements the base graph node and the lookups over the current project's component list. Each
 * constructor, destructor and pin-list rebuild raises one shared layout counter. Destroy callbacks
 * are kept in a process-wide list. Every pin a component creates is owned by it: the Add* methods
 * append to one of the owned lists and then call RebuildPinLists, so the combined allInputs and
 * allOutputs lists always alias exactly the owned pins. Pin-to-component lookups walk
 * CurrentComponents unless a PinOwnerIndex is alive; those indexes form a stack through a shared
 * pointer and must be destroyed in reverse order of creation.
 */
#include "graph/component.h"

#include "engine/log.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/ids.h"
#include "graph/project.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace {

// Starts at 1 and only ever rises: the constructor, the destructor and RebuildPinLists each add
// one, so a reader that saved an older number knows any pin table it built may be stale.
uint64_t g_pinLayoutVersion = 1;

std::vector<ComponentDestroyCallback>& destroyCallbacks()
{
    // Built with new behind a function-local static, so it exists on first use whatever the static
    // initialization order and is never destroyed at exit; components destroyed late in teardown
    // still find it.
    static auto* callbacks = new std::vector<ComponentDestroyCallback>;
    return *callbacks;
}

}  // namespace

void ComponentAddDestroyCallback(ComponentDestroyCallback callback)
{
    // Duplicates are not checked: a callback added twice is called twice per destruction.
    destroyCallbacks().push_back(callback);
}

void ComponentRemoveDestroyCallback(ComponentDestroyCallback callback)
{
    // std::erase drops every copy of the pointer at once, so one removal undoes any number of
    // additions.
    std::erase(destroyCallbacks(), callback);
}

uint64_t ComponentPinLayoutVersion()
{
    return g_pinLayoutVersion;
}


// Each construction draws a fresh graph id and a fresh unique id, so no two live components share
// either.
EngineComponent::EngineComponent(int32_t typeId_, std::string name_)
    : typeId(typeId_), id(nextGraphId()), uuid(nextUniqueId()), name(std::move(name_))
{
    ++g_pinLayoutVersion;
}

EngineComponent::~EngineComponent()
{
    ++g_pinLayoutVersion;
    // By index: a callback may register another.
    const auto& callbacks = destroyCallbacks();
    for (size_t i = 0; i < callbacks.size(); ++i)
        callbacks[i](this);
    // Only the four owned lists and the two single pins are freed; allInputs and allOutputs merely
    // alias these records, so freeing them as well would delete each pin twice.
    for (InputPin* pin : inputs)
        delete pin;
    for (InputPin* pin : parameterInputs)
        delete pin;
    for (OutputPin* pin : outputs)
        delete pin;
    for (OutputPin* pin : extraOutputs)
        delete pin;
    delete childPin;
    if (entityPin) {
        // The payload is stored as void*; it is cast back to EntityPayload, the type AddEntityPin
        // allocates, so its string member is destroyed properly.
        delete static_cast<EntityPayload*>(entityPin->payload);
        delete entityPin;
    }
}

// ---- Default behaviour of the virtual operations ----

bool EngineComponent::GetTransformHandles(Cvar**, Cvar**, Cvar**)
{
    // With no transform, AddChildPin and AddEntityPin return null for classes that keep this
    // default.
    return false;
}

std::string EngineComponent::GetTypeName()
{
    // An out-of-range typeId yields the key of the "Invalid" row rather than failing.
    return ComponentTypeInfoFor(typeId).key;
}

InputPin* EngineComponent::FindInput(std::string_view pinName)
{
    // Searches allInputs, so parameter inputs and the child pin are found too; because declared
    // inputs come first, one of them shadows a parameter input of the same name.
    for (InputPin* pin : allInputs) {
        if (pin->name == pinName)
            return pin;
    }
    return nullptr;
}

bool EngineComponent::ConnectInput(std::string_view pinName, int32_t outputId)
{
    for (InputPin* pin : allInputs) {
        if (pin->name != pinName)
            continue;
        // An output already linked is not added again, yet the call still reports true; false
        // means only that no input has that name. After an append every input of this component is
        // re-sorted, not only this one.
        if (std::find(pin->connections.begin(), pin->connections.end(), outputId) == pin->connections.end()) {
            // Appended whatever `multi` says: only the node editor replaces links.
            pin->connections.push_back(outputId);
            SortInputConnections();
        }
        return true;
    }
    LOG_WARNING("No pin %.*s found in component %s", int(pinName.size()), pinName.data(), name.c_str());
    return false;
}

void EngineComponent::Rebuild() {}

void EngineComponent::OnConfigurationLoaded() {}

void EngineComponent::Update(RenderList&, const Timestep&) {}

void EngineComponent::RegisterPasses(RenderList&, std::vector<RenderItemPass>&) {}

void EngineComponent::OnParameterChanged(Cvar*) {}

bool EngineComponent::VariableResourceReplaced(Cvar*, ResourceHead*, ResourceHead*)
{
    return false;
}

void EngineComponent::ToggleParameterInput(Cvar* parameter)
{
    // Exposing adds a pin; hiding removes the pin that is bound to this parameter.
    if (parameter->graphExposed) {
        // Links into parameter inputs are saved by the parameter's unique id.
        if (parameter->uuid == 0)
            parameter->uuid = nextUniqueId();
        AddParameterInput(parameter);
        return;
    }
    auto pin = std::find_if(allInputs.begin(), allInputs.end(),
                            [parameter](const InputPin* input) { return input->parameter == parameter; });
    // A parameter with no bound pin is left alone quietly.
    if (pin == allInputs.end())
        return;
    InputPin* removed = *pin;
    // The pointer is removed from the owned list before the record is deleted. allInputs still
    // holds it until RebuildPinLists runs, so nothing may read allInputs between these steps.
    std::erase(parameterInputs, removed);
    delete removed;
    RebuildPinLists();
}

void EngineComponent::OnInputChanged(int32_t) {}

void EngineComponent::OnSelected(bool) {}

void EngineComponent::OnRenamed() {}

// Default: a component is evaluated only on demand from a dependent.
bool EngineComponent::IsDependencyOnly()
{
    return true;
}

bool EngineComponent::ReservedPredicate()
{
    return true;
}

std::vector<int32_t> EngineComponent::GetObjectIds()
{
    return {};
}

// ---- Pins ----

InputPin* EngineComponent::AddInput(std::string_view pinName, std::vector<int32_t> acceptedTypes, bool multi)
{
    // The new pin gets a fresh graph id and is owned by the component until its destructor. The
    // rebuild makes it visible to FindInput and the lookups.
    auto* pin = new InputPin;
    pin->id = nextGraphId();
    pin->multi = multi;
    pin->name.assign(pinName);
    pin->acceptedTypes = std::move(acceptedTypes);
    inputs.push_back(pin);
    RebuildPinLists();
    return pin;
}

OutputPin* EngineComponent::AddOutput(std::string_view pinName, int32_t type)
{
    auto* pin = new OutputPin;
    pin->id = nextGraphId();
    pin->name.assign(pinName);
    pin->type = type;
    outputs.push_back(pin);
    RebuildPinLists();
    return pin;
}

InputPin* EngineComponent::AddParameterInput(Cvar* parameter)
{
    auto* pin = new InputPin;
    pin->parameter = parameter;
    pin->id = nextGraphId();
    // Without a parameter the pin is named "<dummy>" and takes Value.
    pin->name = parameter ? parameter->name : "<dummy>";
    pin->acceptedTypes = {parameter && parameter->type == CvarType::Resource ? parameter->resourceType
                                                                              : int32_t(PinType::Value)};
    parameterInputs.push_back(pin);
    RebuildPinLists();
    return pin;
}

void EngineComponent::RebuildPinLists()
{
    // allInputs order is inputs, parameterInputs, then childPin; allOutputs order is outputs,
    // extraOutputs, then entityPin. Name and id searches return the first match in this order.
    ++g_pinLayoutVersion;
    allInputs.clear();
    allInputs.insert(allInputs.end(), inputs.begin(), inputs.end());
    allInputs.insert(allInputs.end(), parameterInputs.begin(), parameterInputs.end());
    if (childPin)
        allInputs.push_back(childPin);
    allOutputs.clear();
    allOutputs.insert(allOutputs.end(), outputs.begin(), outputs.end());
    allOutputs.insert(allOutputs.end(), extraOutputs.begin(), extraOutputs.end());
    if (entityPin)
        allOutputs.push_back(entityPin);
}

InputPin* EngineComponent::AddChildPin()
{
    Cvar* position = nullptr;
    Cvar* rotation = nullptr;
    Cvar* scale = nullptr;
    // The three handles serve only as a check that the class has a transform; their values are
    // discarded.
    if (!GetTransformHandles(&position, &rotation, &scale))
        return nullptr;
    // Idempotent: a second call returns the existing pin unchanged.
    if (childPin)
        return childPin;
    childPin = new InputPin;
    childPin->id = nextGraphId();
    // Multi and Entity-only, so any number of other components' "entity" outputs can become
    // children here.
    childPin->multi = true;
    childPin->name = "child";
    childPin->acceptedTypes = {PinType::Entity};
    RebuildPinLists();
    return childPin;
}

OutputPin* EngineComponent::AddEntityPin()
{
    Cvar* position = nullptr;
    Cvar* rotation = nullptr;
    Cvar* scale = nullptr;
    if (!GetTransformHandles(&position, &rotation, &scale))
        return nullptr;
    if (entityPin)
        return entityPin;
    entityPin = new OutputPin;
    entityPin->id = nextGraphId();
    entityPin->name = "entity";
    entityPin->type = PinType::Entity;
    auto* payload = new EntityPayload;
    payload->component = this;
    // The payload points back at this component, so a consumer linked to the output can reach it.
    entityPin->payload = payload;
    RebuildPinLists();
    return entityPin;
}

bool EngineComponent::SortInputConnections()
{
    // Rank 0: placed components by y; 1: y is not a number; 2: source gone.
    // Lexicographic on (rank, y) is a strict weak ordering, and the stable
    // sort keeps equal keys in their previous order.
    struct Key {
        int32_t id;
        int rank;
        float y;
    };
    bool changed = false;
    std::vector<Key> keys;
    // Inputs with fewer than two links keep their single order and are skipped.
    for (InputPin* pin : allInputs) {
        if (pin->connections.size() < 2)
            continue;
        keys.clear();
        for (int32_t link : pin->connections) {
            // For example, links a, b, c whose sources sit at y 30, NaN and 10 get keys (0,30),
            // (1,0) and (0,10) and sort to c, a, b. A link whose owner cannot be found goes after
            // all of them.
            EngineComponent* source = FindComponentByPinId(link);
            if (!source)
                keys.push_back({link, 2, 0.0f});
            else if (std::isnan(source->editorPosition.y))
                keys.push_back({link, 1, 0.0f});
            else
                keys.push_back({link, 0, source->editorPosition.y});
        }
        std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            return a.y < b.y;
        });
        // Only slots that differ are written, and each write sets the flag, so an already sorted
        // pin reports no change.
        for (size_t i = 0; i < keys.size(); ++i) {
            if (pin->connections[i] != keys[i].id) {
                pin->connections[i] = keys[i].id;
                changed = true;
            }
        }
    }
    return changed;
}

void EngineComponent::RetargetParameterInputs(const Cvar* from, Cvar* to)
{
    // Only parameter inputs are retargeted; the pin keeps its name and accepted types.
    for (InputPin* pin : parameterInputs) {
        if (pin->parameter == from)
            pin->parameter = to;
    }
}

bool InputAcceptsType(const InputPin& pin, int32_t outputType)
{
    for (int32_t accepted : pin.acceptedTypes) {
        // An input that accepts Component takes an output of any type.
        if (accepted == outputType || accepted == PinType::Component)
            return true;
    }
    return false;
}

std::string RefusedLinkMessage(const EngineComponent& consumer, const InputPin& input, const EngineComponent& source,
                               const OutputPin& output)
{
    return fmt::format("Link refused: input <{0}> of <{1}> does not take output <{2}> of <{3}> (type {4})", input.name,
                       consumer.name, output.name, source.name, output.type);
}

// ---- Tags and hierarchy ----

bool EngineComponent::HasTag(std::string_view tag) const
{
    // Exact, case-sensitive match against the stored tags.
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

std::vector<std::string> EngineComponent::GetTags() const
{
    // Returns a copy; changing it leaves the component's tags as they are.
    return tags;
}

EngineComponent* EngineComponent::FindParent()
{
    // A component without an entity output, or with no current list, has no parent.
    if (!entityPin || !CurrentComponents)
        return nullptr;
    // Linear over every component; if several "child" inputs link this output, the first in list
    // order is returned.
    for (EngineComponent* component : *CurrentComponents) {
        const InputPin* child = component->childPin;
        if (child && std::find(child->connections.begin(), child->connections.end(), entityPin->id) !=
                         child->connections.end())
            return component;
    }
    return nullptr;
}

// ---- Lookups over the current project's component list ----

namespace {

// Top of a stack of live indexes; each index remembers the one it covered.
PinOwnerIndex* g_pinOwnerIndex = nullptr;

bool carriesPin(const EngineComponent* component, int32_t pinId)
{
    for (const InputPin* pin : component->allInputs) {
        if (pin->id == pinId)
            return true;
    }
    for (const OutputPin* pin : component->allOutputs) {
        if (pin->id == pinId)
            return true;
    }
    return false;
}

EngineComponent* walkForPin(int32_t pinId)
{
    if (!CurrentComponents)
        return nullptr;
    for (EngineComponent* component : *CurrentComponents) {
        if (carriesPin(component, pinId))
            return component;
    }
    return nullptr;
}

}  // namespace

PinOwnerIndex::PinOwnerIndex() : m_previous(g_pinOwnerIndex)
{
    g_pinOwnerIndex = this;
}

PinOwnerIndex::~PinOwnerIndex()
{
    // Restores the covered index, so nested indexes must end in reverse order of creation.
    g_pinOwnerIndex = m_previous;
}

PinOwnerIndex* PinOwnerIndex::Active()
{
    return g_pinOwnerIndex;
}

void PinOwnerIndex::Add(EngineComponent* component)
{
    // The first owner of an id keeps it, as the list walk would find it.
    for (const InputPin* pin : component->allInputs)
        m_owners.emplace(pin->id, component);
    for (const OutputPin* pin : component->allOutputs)
        m_owners.emplace(pin->id, component);
}

EngineComponent* PinOwnerIndex::Find(int32_t pinId) const
{
    auto found = m_owners.find(pinId);
    // An id never added answers null without walking the list, even if some listed component now
    // carries it.
    if (found == m_owners.end())
        return nullptr;
    // A stale entry is checked against the component's current pins, and the full walk is used if
    // the pin has moved.
    if (carriesPin(found->second, pinId))
        return found->second;
    return walkForPin(pinId);
}

EngineComponent* FindComponentById(int32_t id)
{
    if (!CurrentComponents)
        return nullptr;
    // Unlike the other walks here, this one skips null entries.
    for (EngineComponent* component : *CurrentComponents)
        if (component && component->id == id)
            return component;
    return nullptr;
}

EngineComponent* FindComponentByPinId(int32_t pinId)
{
    if (g_pinOwnerIndex)
        return g_pinOwnerIndex->Find(pinId);
    return walkForPin(pinId);
}

void NotifyInputChanged(int32_t outputPinId)
{
    if (!CurrentComponents)
        return;
    for (EngineComponent* component : *CurrentComponents) {
        for (const InputPin* pin : component->allInputs) {
            // A component is notified once per linked input, with that input's id, so two inputs
            // fed by one output produce two calls.
            if (std::find(pin->connections.begin(), pin->connections.end(), outputPinId) != pin->connections.end())
                component->OnInputChanged(pin->id);
        }
    }
}

std::vector<EngineComponent*> GetComponentsByType(int32_t typeId)
{
    std::vector<EngineComponent*> found;
    if (!CurrentComponents)
        return found;
    for (EngineComponent* component : *CurrentComponents) {
        if (component->typeId == typeId)
            found.push_back(component);
    }
    return found;
}

tsl::robin_map<std::string, int32_t> gather_engine_component_tags()
{
    // Indices in order of first appearance.
    tsl::robin_map<std::string, int32_t> indices;
    if (CurrentComponents) {
        for (const EngineComponent* component : *CurrentComponents) {
            for (const std::string& tag : component->tags) {
                // For example, tag lists [b, a] and [a, c] give b 0, a 1 and c 2.
                if (indices.find(tag) == indices.end())
                    indices.emplace(tag, int32_t(indices.size()));
            }
        }
    }
    // This only warns: every tag is still returned with its index.
    if (indices.size() > 32)
        LOG_WARNING("More than 32 tags present. All tagging functionality might be malfunctioning");
    return indices;
}
