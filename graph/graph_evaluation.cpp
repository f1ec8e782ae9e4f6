#include "graph/graph_evaluation.h"

#include "engine/log.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/frame_scratch.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "graph/value_output.h"

#include <fmt/format.h>
#include <tsl/robin_set.h>

#include <algorithm>
#include <cstring>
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

// ---- Pin table: pin id -> what carries it, by position in one array ----

// Built from the current component list and kept while the list and every
// component's pins stay as they are (ComponentPinLayoutVersion), so that a
// frame looks links up without hashing and without walking pins. Ids come
// from one counter, so the array is dense; a table of absurd ids falls back
// to a hash map.
struct PinEntry {
    OutputPin* output = nullptr;  // first output of the id in list order
    int32_t owner = -1;           // first in list order with an input or output of the id (list position)
    bool entity = false;          // the id is the owner's "entity" output
};

class PinTable {
public:
    using Entry = PinEntry;

    // Lookups answer from the table only while it is active (a frame's
    // evaluation); otherwise callers walk the list.
    bool active = false;

    // Brings the table up to date. The component list itself is compared
    // too unless the caller compared it already in this frame; within a
    // frame a new component is seen by its constructor.
    void Refresh(const std::vector<EngineComponent*>& components, bool compareList = true)
    {
        if (m_built && m_version == ComponentPinLayoutVersion() && (!compareList || m_components == components))
            return;
        Build(components);
    }

    // An Update added or removed pins: the list is the current one still.
    bool Stale() const { return m_version != ComponentPinLayoutVersion(); }
    void RefreshPins()
    {
        if (Stale())
            Build(m_components);
    }

    const std::vector<EngineComponent*>& Components() const { return m_components; }
    uint64_t Version() const { return m_version; }

    const Entry* Find(int32_t id)
    {
        RefreshPins();
        if (m_sparse) {
            auto found = m_sparseEntries.find(id);
            return found == m_sparseEntries.end() ? nullptr : &found->second;
        }
        return uint32_t(id) < m_dense.size() ? &m_dense[size_t(id)] : nullptr;
    }

    EngineComponent* Owner(int32_t id)
    {
        const Entry* entry = Find(id);
        return entry && entry->owner >= 0 ? m_components[size_t(entry->owner)] : nullptr;
    }

    // The list position of a component of the table, else -1.
    int32_t PositionOf(const EngineComponent* component)
    {
        for (const InputPin* pin : component->allInputs) {
            const Entry* entry = Find(pin->id);
            if (entry && entry->owner >= 0 && m_components[size_t(entry->owner)] == component)
                return entry->owner;
        }
        for (const OutputPin* pin : component->allOutputs) {
            const Entry* entry = Find(pin->id);
            if (entry && entry->owner >= 0 && m_components[size_t(entry->owner)] == component)
                return entry->owner;
        }
        return -1;
    }

    // Tells the hierarchy, for every entity pin a "child" input links, the
    // first component in list order whose input it is: the owner's parent.
    void IndexParents(SceneHierarchy& hierarchy)
    {
        for (EngineComponent* component : m_withChildPin) {
            const InputPin* child = component->childPin;
            if (!child)
                continue;
            for (int32_t link : child->connections) {
                const Entry* entry = Find(link);
                if (!entry || !entry->entity)
                    continue;
                SceneHierarchy::Slot& slot = hierarchy.SlotOf(m_components[size_t(entry->owner)]);
                if (!slot.parentKnown) {
                    slot.parentKnown = true;
                    slot.parent = component;
                }
            }
        }
    }

private:
    void Build(std::vector<EngineComponent*> components)
    {
        for (int32_t id : m_filled)
            m_dense[size_t(id)] = Entry{};
        m_filled.clear();
        m_sparseEntries.clear();
        m_withChildPin.clear();
        size_t pins = 0;
        int32_t highest = 0;
        for (const EngineComponent* component : components) {
            pins += component->allInputs.size() + component->allOutputs.size();
            for (const InputPin* pin : component->allInputs)
                highest = std::max(highest, pin->id);
            for (const OutputPin* pin : component->allOutputs)
                highest = std::max(highest, pin->id);
        }
        // Ids are handed out by one counter: far larger ones are not worth an array.
        m_sparse = size_t(highest) > std::max<size_t>(8 * pins, size_t(1) << 16);
        if (!m_sparse && m_dense.size() <= size_t(highest))
            m_dense.resize(size_t(highest) + 1);

        auto entryFor = [&](int32_t id) -> Entry* {
            if (m_sparse)
                return &m_sparseEntries[id];
            if (id < 0)
                return nullptr;
            m_filled.push_back(id);
            return &m_dense[size_t(id)];
        };
        for (size_t position = 0; position < components.size(); ++position) {
            EngineComponent* component = components[position];
            for (const InputPin* pin : component->allInputs) {
                Entry* entry = entryFor(pin->id);
                if (entry && entry->owner < 0)
                    entry->owner = int32_t(position);
            }
            for (OutputPin* pin : component->allOutputs) {
                Entry* entry = entryFor(pin->id);
                if (!entry)
                    continue;
                if (entry->owner < 0) {
                    entry->owner = int32_t(position);
                    entry->entity = pin == component->entityPin;
                }
                if (!entry->output)
                    entry->output = pin;
            }
            if (component->childPin)
                m_withChildPin.push_back(component);
        }
        m_components = std::move(components);
        m_version = ComponentPinLayoutVersion();
        m_built = true;
    }

    bool m_built = false;
    bool m_sparse = false;
    uint64_t m_version = 0;
    std::vector<EngineComponent*> m_components;
    std::vector<Entry> m_dense;
    std::vector<int32_t> m_filled;  // ids set in m_dense, cleared at the next build
    tsl::robin_map<int32_t, Entry> m_sparseEntries;
    std::vector<EngineComponent*> m_withChildPin;
};

PinTable& pinTable()
{
    static PinTable table;
    return table;
}

// The first component in list order that carries the pin.
EngineComponent* findPinOwner(int32_t id)
{
    PinTable& table = pinTable();
    return table.active ? table.Owner(id) : FindComponentByPinId(id);
}

// The first output pin in list order with that id.
OutputPin* findOutputPin(int32_t id)
{
    PinTable& table = pinTable();
    if (table.active) {
        const PinTable::Entry* entry = table.Find(id);
        return entry ? entry->output : nullptr;
    }
    if (!CurrentComponents)
        return nullptr;
    for (EngineComponent* component : *CurrentComponents) {
        for (OutputPin* pin : component->allOutputs) {
            if (pin->id == id)
                return pin;
        }
    }
    return nullptr;
}

// ---- What evaluation reads of each component, gathered into flat arrays ----

// A parameter input with links: where its value comes from.
struct Binding {
    InputPin* pin;
    Cvar* parameter;
    OutputPin* output;       // the first link's output pin; null when no output has that id
    uint32_t acceptedMask;   // bit t set: the input accepts pin type t (0..31)
    bool askThePin;          // a type outside 0..31 is accepted, or nothing was gathered
};

// Everything the depth-first walk reads of a component, by list position:
// the owner of every link of its inputs (list positions, -1 for none) and
// its parameter inputs' bindings. Components are gathered a block at a time
// just before the walk reaches them, so that their scattered pins are read
// with many reads in flight at once and are still in the cache when the
// walk comes; the walk then reads only these arrays. A component's links are
// read once per frame, at the latest when the walk reaches it.
class GatheredGraph {
public:
    struct Range {
        uint32_t begin = 0;
        uint32_t end = 0;
    };

    // Forgets what was gathered: for a new frame, or pins that changed.
    void Reset(size_t count, uint64_t version)
    {
        if (++m_stamp == 0)
            ++m_stamp;
        if (m_gathered.size() < count) {
            m_gathered.resize(count, 0);
            m_sources.resize(count);
            m_bindings.resize(count);
        }
        m_sourceOwners.clear();
        m_bindingList.clear();
        m_version = version;
        m_count = count;
    }

    bool Gathered(size_t position) const { return m_gathered[position] == m_stamp; }
    uint64_t Version() const { return m_version; }
    size_t Count() const { return m_count; }

    void Gather(PinTable& table, size_t position, EngineComponent* component)
    {
        Range sources{uint32_t(m_sourceOwners.size()), 0};
        Range bindings{uint32_t(m_bindingList.size()), 0};
        for (InputPin* pin : component->allInputs) {
            for (int32_t link : pin->connections) {
                const PinTable::Entry* entry = table.Find(link);
                m_sourceOwners.push_back(entry ? entry->owner : -1);
            }
            if (!pin->parameter || pin->connections.empty())
                continue;
            const PinTable::Entry* entry = table.Find(pin->connections.front());
            Binding binding{pin, pin->parameter, entry ? entry->output : nullptr, 0, false};
            for (int32_t type : pin->acceptedTypes) {
                if (type >= 0 && type < 32)
                    binding.acceptedMask |= 1u << type;
                else
                    binding.askThePin = true;
            }
            m_bindingList.push_back(binding);
        }
        sources.end = uint32_t(m_sourceOwners.size());
        bindings.end = uint32_t(m_bindingList.size());
        m_sources[position] = sources;
        m_bindings[position] = bindings;
        m_gathered[position] = m_stamp;
    }

    const int32_t* SourceOwners(size_t position, uint32_t& count) const
    {
        const Range& range = m_sources[position];
        count = range.end - range.begin;
        return m_sourceOwners.data() + range.begin;
    }
    const Binding* Bindings(size_t position, uint32_t& count) const
    {
        const Range& range = m_bindings[position];
        count = range.end - range.begin;
        return m_bindingList.data() + range.begin;
    }

private:
    uint32_t m_stamp = 0;
    uint64_t m_version = 0;
    size_t m_count = 0;
    std::vector<uint32_t> m_gathered;  // per position: gathered under this stamp
    std::vector<Range> m_sources;
    std::vector<Range> m_bindings;
    std::vector<int32_t> m_sourceOwners;
    std::vector<Binding> m_bindingList;
};

GatheredGraph& gatheredGraph()
{
    static GatheredGraph graph;
    return graph;
}

// Components gathered at a time ahead of the walk.
constexpr size_t kGatherBlock = 64;

// The gathered arrays are those of the present pins.
GatheredGraph& currentGathered()
{
    PinTable& table = pinTable();
    GatheredGraph& gathered = gatheredGraph();
    table.RefreshPins();
    if (gathered.Version() != table.Version())
        gathered.Reset(table.Components().size(), table.Version());
    return gathered;
}

// The component's list position in the gathered arrays, gathering it now
// when the walk got there first; -1 when it has none (no frame is being
// evaluated, or it is not in the table). `position` is its position when
// the caller knows it, else -1.
int32_t gatheredPosition(EngineComponent* component, int32_t position)
{
    PinTable& table = pinTable();
    if (!table.active)
        return -1;
    GatheredGraph& gathered = currentGathered();
    const std::vector<EngineComponent*>& components = table.Components();
    if (position < 0 || size_t(position) >= components.size() || components[size_t(position)] != component)
        position = table.PositionOf(component);
    if (position < 0 || size_t(position) >= gathered.Count())
        return -1;
    if (!gathered.Gathered(size_t(position)))
        gathered.Gather(table, size_t(position), component);
    return position;
}

void gatherBlock(size_t first)
{
    PinTable& table = pinTable();
    GatheredGraph& gathered = currentGathered();
    const std::vector<EngineComponent*>& components = table.Components();
    const size_t last = std::min(first + kGatherBlock, gathered.Count());
    for (size_t position = first; position < last; ++position) {
        if (!gathered.Gathered(position))
            gathered.Gather(table, position, components[position]);
    }
}

// ---- Evaluation ----

// One component on the explicit depth-first stack, with the next link of its
// inputs to look at. A stack of our own keeps long chains off the call stack.
struct Visit {
    EngineComponent* component;
    int32_t position;  // in the gathered arrays, -1: its pins are read directly
    size_t pin;
    size_t link;
};

std::vector<Visit>& visitStack()
{
    static std::vector<Visit> stack;
    return stack;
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

// Whether a source still has to run; a source met again while its own
// sources are evaluated closes a cycle and is passed over.
bool mustRunFirst(EngineComponent* source, const Visit& visit, uint32_t stamp)
{
    if (!source || source->lastEvaluated == stamp)
        return false;
    if (source->evaluating) {
        reportCycle(source, visit.component);
        return false;
    }
    return true;
}

// The next source of the visited component that still has to run, or null
// when all of them have; `position` is its list position when known, else -1.
EngineComponent* nextSource(Visit& visit, uint32_t stamp, int32_t& position)
{
    position = -1;
    if (visit.position >= 0) {
        const GatheredGraph& gathered = gatheredGraph();
        // Pins changed under the walk: what was gathered is gone.
        if (!gathered.Gathered(size_t(visit.position)) || gathered.Version() != ComponentPinLayoutVersion()) {
            visit.position = -1;
            visit.pin = 0;
        } else {
            uint32_t count = 0;
            const int32_t* owners = gathered.SourceOwners(size_t(visit.position), count);
            const std::vector<EngineComponent*>& components = pinTable().Components();
            while (visit.link < count) {
                const int32_t owner = owners[visit.link++];
                EngineComponent* source = owner >= 0 ? components[size_t(owner)] : nullptr;
                if (mustRunFirst(source, visit, stamp)) {
                    position = owner;
                    return source;
                }
            }
            return nullptr;
        }
    }
    // Read directly: the links already looked at are skipped by their count.
    const std::vector<InputPin*>& pins = visit.component->allInputs;
    size_t skip = visit.link;
    visit.link = 0;
    for (; visit.pin < pins.size(); ++visit.pin) {
        const std::vector<int32_t>& links = pins[visit.pin]->connections;
        if (skip >= links.size()) {
            skip -= links.size();
            continue;
        }
        for (size_t link = skip; link < links.size(); ++link) {
            EngineComponent* source = findPinOwner(links[link]);
            if (mustRunFirst(source, visit, stamp)) {
                visit.link = link + 1;
                return source;
            }
        }
        skip = 0;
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

// Copies what one linked output carries into a parameter.
void applyBinding(EngineComponent* component, const Binding& binding)
{
    if (!binding.output || !binding.output->payload)
        return;
    Cvar* parameter = binding.parameter;
    // Every payload begins with its pin type; anything the input does not
    // accept is some other record and must not be read as this one.
    const int32_t payloadType = *static_cast<const int32_t*>(binding.output->payload);
    const bool accepted = binding.askThePin ? accepts(binding.pin, payloadType)
                                            : payloadType >= 0 && payloadType < 32 && ((binding.acceptedMask >> payloadType) & 1u);
    if (!accepted) {
        if (countDown(g_wrongKindCountdown))
            LOG_WARNING_AT("evaluate_engine_component",
                           "Input <%s> of component <%s> is linked to an output of pin type %d, which it does "
                           "not accept; the link is ignored",
                           binding.pin->name.c_str(), component->name.c_str(), payloadType);
        return;
    }
    if (payloadType == PinType::Value) {
        const auto* value = static_cast<const ValueOutput*>(binding.output->payload);
        const size_t count = value->values.size();
        if (count >= 1 && count <= 3) {
            for (size_t i = 0; i < count; ++i) {
                if (value->mask & (1u << i))
                    parameter->value[i] = value->values[i];
            }
        }
    } else {
        auto* record = static_cast<ResourceHead*>(binding.output->payload);
        if (record->name == parameter->text)
            return;
        ResourceHead* previous = ResourceManagerStorage::get_by_name(parameter->text);
        parameter->text = record->name;
        component->VariableResourceReplaced(parameter, previous, record);
    }
    notifyParameterChanged(component, parameter);
}

// Copies what the linked outputs carry into the component's exposed parameters.
void applyConnectedParameters(EngineComponent* component, int32_t position)
{
    const GatheredGraph& gathered = gatheredGraph();
    if (position >= 0 && gathered.Gathered(size_t(position)) && gathered.Version() == ComponentPinLayoutVersion()) {
        uint32_t count = 0;
        const Binding* bindings = gathered.Bindings(size_t(position), count);
        for (uint32_t i = 0; i < count; ++i)
            applyBinding(component, bindings[i]);
        return;
    }
    for (InputPin* pin : component->allInputs) {
        if (!pin->parameter || pin->connections.empty())
            continue;
        const Binding binding{pin, pin->parameter, findOutputPin(pin->connections.front()), 0, true};
        applyBinding(component, binding);
    }
}

// ---- Scene hierarchy ----

void applyHierarchy(std::vector<RenderItem>& items, bool listCompared);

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

namespace {

void evaluateAt(RenderList& list, EngineComponent* component, int32_t position, const Timestep& timestep,
                uint32_t stamp)
{
    if (component->lastEvaluated == stamp || component->evaluating)
        return;
    std::vector<Visit>& stack = visitStack();
    // An Update may evaluate on its own: this call owns the stack above `base`.
    const size_t base = stack.size();
    stack.push_back(Visit{component, gatheredPosition(component, position), 0, 0});
    component->evaluating = true;
    while (stack.size() > base) {
        int32_t sourcePosition = -1;
        if (EngineComponent* source = nextSource(stack.back(), stamp, sourcePosition)) {
            stack.push_back(Visit{source, gatheredPosition(source, sourcePosition), 0, 0});
            source->evaluating = true;
            continue;
        }
        const Visit ready = stack.back();
        stack.pop_back();
        applyConnectedParameters(ready.component, ready.position);
        ready.component->Update(list, timestep);
        ready.component->lastEvaluated = stamp;
        ready.component->evaluating = false;
    }
}

}  // namespace

void evaluate_engine_component(RenderList& list, EngineComponent* component, const Timestep& timestep,
                               uint32_t stamp)
{
    evaluateAt(list, component, -1, timestep, stamp);
}

void evaluate_project_graph(RenderList& list, const Timestep& timestep)
{
    FrameTagMap = gather_engine_component_tags();
    ++EvaluationStamp;
    // A list made for this frame starts with room for what the last one held.
    static size_t lastItems = 0;
    static size_t lastFunctions = 0;
    list.items.reserve(lastItems);
    list.functions.reserve(lastFunctions);
    if (CurrentComponents) {
        PinTable& table = pinTable();
        table.Refresh(*CurrentComponents);
        gatheredGraph().Reset(table.Components().size(), table.Version());
        table.active = true;
        const std::vector<EngineComponent*>& components = *CurrentComponents;
        for (size_t i = 0; i < components.size(); ++i) {
            if (i % kGatherBlock == 0)
                gatherBlock(i);
            if (!components[i]->IsDependencyOnly())
                evaluateAt(list, components[i], int32_t(i), timestep, EvaluationStamp);
        }
        table.active = false;
    }
    // The list was compared with the table's at the start of the frame.
    applyHierarchy(list.items, CurrentComponents != nullptr);
    lastItems = list.items.size();
    lastFunctions = list.functions.size();
}

// ---- Scene hierarchy ----

SceneHierarchy::Slot& SceneHierarchy::SlotOf(EngineComponent* component)
{
    const size_t slot = size_t(slots.SlotOf(component));
    if (slot >= entries.size())
        entries.resize(slot + 1);
    return entries[slot];
}

EngineComponent* SceneHierarchy::ParentOf(EngineComponent* component)
{
    if (!component->entityPin)
        return nullptr;
    if (!parentsIndexed)
        return component->FindParent();
    Slot& slot = SlotOf(component);
    if (slot.parentKnown)
        return slot.parent;
    // No "child" input of the list links it: it has no parent, unless it is
    // not in the list at all (then its pins are not in the table).
    if (pinTable().Owner(component->entityPin->id) != component)
        return component->FindParent();
    return nullptr;
}

void process_engine_component_for_scene_hierarchy(EngineComponent* component, SceneHierarchy& hierarchy)
{
    if (hierarchy.SlotOf(component).finished || !component->entityPin)
        return;
    EngineComponent* parent = hierarchy.ParentOf(component);
    if (!parent)
        return;
    if (!hierarchy.SlotOf(parent).finished) {
        if (hierarchy.SlotOf(parent).inProgress || parent == component) {
            reportHierarchyCycle(parent);
            hierarchy.SlotOf(component).finished = true;
            return;
        }
        hierarchy.SlotOf(component).inProgress = true;
        process_engine_component_for_scene_hierarchy(parent, hierarchy);
        hierarchy.SlotOf(component).inProgress = false;
        // The cycle through the parent ended here.
        if (hierarchy.SlotOf(component).finished)
            return;
    }

    Matrix* own = hierarchy.SlotOf(component).matrix;
    Matrix* parents = hierarchy.SlotOf(parent).matrix;
    if (!own) {
        if (countDown(g_missingItemCountdown))
            LOG_ERROR_AT("process_engine_component_for_scene_hierarchy",
                         "This should not happen! Problematic ID : %d UUID:%lld (%s)", component->id,
                         static_cast<long long>(component->uuid), component->name.c_str());
    } else if (!parents) {
        if (countDown(g_missingParentItemCountdown))
            LOG_ERROR_AT("process_engine_component_for_scene_hierarchy",
                         "This should not happen! Problematic Parent ID : %d UUID:%lld (%s)", parent->id,
                         static_cast<long long>(parent->uuid), parent->name.c_str());
    } else {
        Matrix::Multiply(*own, *own, *parents);
    }
    hierarchy.SlotOf(component).finished = true;
}

namespace {

void applyHierarchy(std::vector<RenderItem>& items, bool listCompared)
{
    // Kept between frames so that nothing is allocated in the steady state.
    static FrameScratch<SceneHierarchy> scratch;
    FrameScratch<SceneHierarchy>::Lease lease(scratch);
    SceneHierarchy& hierarchy = lease.get();
    hierarchy.slots.Begin();
    hierarchy.entries.clear();
    hierarchy.owners.clear();
    for (RenderItem& item : items) {
        if (!item.owner)
            continue;
        if (hierarchy.slots.Find(item.owner) < 0)
            hierarchy.owners.push_back(item.owner);
        // A component's last item is the one that takes part.
        hierarchy.SlotOf(item.owner).matrix = &item.matrix;
    }
    if (hierarchy.owners.empty())
        return;
    hierarchy.parentsIndexed = false;
    if (CurrentComponents) {
        PinTable& table = pinTable();
        table.Refresh(*CurrentComponents, !listCompared);
        table.IndexParents(hierarchy);
        hierarchy.parentsIndexed = true;
    }
    for (EngineComponent* owner : hierarchy.owners)
        process_engine_component_for_scene_hierarchy(owner, hierarchy);
}

}  // namespace

void scene_hierarchy_apply(std::vector<RenderItem>& items)
{
    applyHierarchy(items, false);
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

// What a description is made of, but the owner's name, which is compared in
// the text itself.
struct DescriptionKey {
    const EngineComponent* owner = nullptr;
    int32_t pass = -1;
    bool item = false;
    float translation[3] = {};

    bool operator==(const DescriptionKey& other) const
    {
        return owner == other.owner && pass == other.pass && item == other.item &&
               std::memcmp(translation, other.translation, sizeof translation) == 0;
    }
};

DescriptionKey descriptionKey(const RenderItemPass& entry)
{
    DescriptionKey key;
    key.pass = entry.pass;
    key.item = entry.item != nullptr;
    if (entry.item) {
        key.owner = entry.item->owner;
        for (int i = 0; i < 3; ++i)
            key.translation[i] = entry.item->matrix.Translation(i);
    } else if (entry.passEntry) {
        key.owner = entry.passEntry->owner;
    }
    return key;
}

// The text still starts with "RPI:" or "RFI:" and the owner's present name.
bool nameStillIn(const std::string& text, const EngineComponent* owner)
{
    const std::string_view name = owner ? std::string_view(owner->name) : std::string_view();
    return text.size() >= 4 + name.size() + 3 && text.compare(4, name.size(), name) == 0 &&
           text.compare(4 + name.size(), 3, " / ") == 0;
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
    // Frames mostly repeat the last one: a text is made again only when what
    // it shows changed (numbers are formatted only then).
    static std::vector<DescriptionKey> keys;
    if (keys.size() != RenderPassDescriptions.size())
        keys.assign(RenderPassDescriptions.size(), DescriptionKey{});
    RenderPassDescriptions.resize(ordered.size());
    keys.resize(ordered.size());
    fmt::memory_buffer text;
    for (size_t i = 0; i < ordered.size(); ++i) {
        DescriptionKey key = descriptionKey(ordered[i]);
        if (key == keys[i] && nameStillIn(RenderPassDescriptions[i], key.owner))
            continue;
        text.clear();
        formatDescription(text, ordered[i]);
        RenderPassDescriptions[i].assign(text.data(), text.size());
        keys[i] = key;
    }
}

void ResetEvaluationErrorCounters()
{
    g_wrongKindCountdown = 1;
    g_missingItemCountdown = 1;
    g_missingParentItemCountdown = 1;
}
