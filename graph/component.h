#pragma once
// The base of every graph node: identity, typed input and output pins and the
// links between them, tags, the editor state saved with the graph, and the
// twenty virtual operations through which loading, evaluation, the timeline and
// the editor drive every component class.

#include <tsl/robin_map.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class EngineComponent;
struct Cvar;
class CvarTreeNode;
struct RenderList;
struct RenderItemPass;
struct Timestep;
struct ResourceHead;

// Components are never copied.
class NonAssignable {
public:
    NonAssignable(const NonAssignable&) = delete;
    NonAssignable& operator=(const NonAssignable&) = delete;

protected:
    NonAssignable() = default;
    ~NonAssignable() = default;
};

// One numbering for output pin types, accepted input types and resource kinds.
namespace PinType {
enum : int32_t {
    EnvironmentMap = 2,
    Component = 4,  // accepted by "fx", "target obj", "fx_ent"; no output carries it
    Object = 5,
    Light = 6,
    Camera = 7,
    Value = 8,
    Particles = 9,
    ParticleModifier = 11,
    Instances = 12,
    PostEffect = 13,
    ImageBuffer = 14,
    Texture = 15,
    VertexModifier = 16,
    Material = 17,
    SceneUri = 18,
    Gradient = 19,
    InstanceModifier = 20,
    Entity = 21,
};
}  // namespace PinType

struct InputPin {
    Cvar* parameter = nullptr;  // null for a declared input
    int32_t id = 0;
    bool multi = false;
    std::string name;
    std::vector<int32_t> acceptedTypes;
    // Linked output pin ids, sorted by the editor position of their components.
    std::vector<int32_t> connections;
};

// Output flags read by the node editor.
enum : uint32_t {
    PinFlagPreview = 1,        // the node shows this output's texture
    PinFlagSquarePreview = 2,  // that preview is square
};

struct OutputPin {
    int32_t id = 0;
    std::string name;
    int32_t type = 0;
    // Every payload record begins with an int32 holding its pin type.
    void* payload = nullptr;
    uint32_t flags = 0;
};

// Whether a link from an output of that type may feed the input: one of its
// accepted types is the output's, or the input takes a component reference
// (it then reads the component behind any output). Consumers read payloads
// by the pin types they accept, so no other link is ever made.
bool InputAcceptsType(const InputPin& pin, int32_t outputType);
// What the user is told of a link InputAcceptsType refuses.
std::string RefusedLinkMessage(const EngineComponent& consumer, const InputPin& input, const EngineComponent& source,
                               const OutputPin& output);

// Payload of every "entity" output.
struct EntityPayload {
    int32_t pinType = PinType::Entity;
    std::string typeText = "<ECResource>";
    EngineComponent* component = nullptr;
};

struct EditorPosition {
    float x = 0.0f;
    float y = 0.0f;  // grows downwards
};

class EngineComponent : public NonAssignable {
public:
    EngineComponent(int32_t typeId, std::string name);
    // Releases every pin record and the entity payload after the derived class
    // released what it owns.
    virtual ~EngineComponent();

    // ---- Virtual operations, in slot order ----
    virtual CvarTreeNode* GetParameterTree() = 0;
    virtual bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale);
    virtual void OnInputConnected(int32_t inputPinId) = 0;
    virtual void OnInputDisconnected(int32_t inputPinId) = 0;
    virtual std::string GetTypeName();
    virtual InputPin* FindInput(std::string_view name);
    virtual bool ConnectInput(std::string_view pinName, int32_t outputId);
    virtual void Rebuild();
    virtual void OnConfigurationLoaded();
    virtual void Update(RenderList& renderList, const Timestep& timestep);
    virtual void RegisterPasses(RenderList& renderList, std::vector<RenderItemPass>& sequence);
    virtual void OnParameterChanged(Cvar* parameter);
    virtual bool VariableResourceReplaced(Cvar* reference, ResourceHead* previous, ResourceHead* replacement);
    virtual void ToggleParameterInput(Cvar* parameter);
    virtual void OnInputChanged(int32_t inputPinId);
    virtual void OnSelected(bool selected);
    virtual void OnRenamed();
    // True: evaluated only when another component depends on it.
    virtual bool IsDependencyOnly();
    // Nothing consults it.
    virtual bool ReservedPredicate();
    virtual std::vector<int32_t> GetObjectIds();

    // ---- Pins ----
    InputPin* AddInput(std::string_view name, std::vector<int32_t> acceptedTypes, bool multi);
    OutputPin* AddOutput(std::string_view name, int32_t type);
    // Accepts the parameter's resource kind for a resource reference, else Value;
    // named "<dummy>" without a parameter.
    InputPin* AddParameterInput(Cvar* parameter);
    void RebuildPinLists();
    // Only for classes whose GetTransformHandles answers true; null otherwise.
    InputPin* AddChildPin();
    OutputPin* AddEntityPin();
    // Orders every input's links by the vertical editor position of their
    // source components (top first; links whose source is gone last, in their
    // previous order). True when any order changed.
    bool SortInputConnections();
    // Points the parameter inputs bound to `from` at `to` (a declaration
    // claimed and is about to destroy `from`).
    void RetargetParameterInputs(const Cvar* from, Cvar* to);

    // ---- Tags and hierarchy ----
    bool HasTag(std::string_view tag) const;
    std::vector<std::string> GetTags() const;
    // The component whose "child" input links this one's "entity" output.
    EngineComponent* FindParent();

    uint32_t lastEvaluated = 0;
    int32_t typeId = 0;
    int32_t state = 0;  // 0 created, 2 resolving, 4 resolved
    int32_t id = 0;
    int32_t parentId = 0;
    bool selected = false;
    uint64_t uuid = 0;
    std::string name;
    std::vector<InputPin*> inputs;
    std::vector<OutputPin*> outputs;
    std::vector<InputPin*> parameterInputs;
    std::vector<OutputPin*> extraOutputs;
    std::vector<InputPin*> allInputs;  // inputs, parameterInputs, childPin
    std::vector<OutputPin*> allOutputs;  // outputs, extraOutputs, entityPin
    std::vector<std::string> tags;
    InputPin* childPin = nullptr;
    OutputPin* entityPin = nullptr;
    EditorPosition editorPosition;
    bool collapsed = false;  // saved, never read back
    // Its sources are being evaluated: a link that leads back to it closes a cycle.
    bool evaluating = false;
};

// Raised whenever a component is made or destroyed or its pin lists change:
// a table of pin ids built from the components stays true while it holds.
uint64_t ComponentPinLayoutVersion();

// Numbers the components a bulk pass meets 0, 1, 2, ... in the order it
// first asks for them, so that the pass can keep what it knows of each in a
// plain array.
class ComponentSlots {
public:
    // Starts a new pass: every component is unnumbered again.
    void Begin() { m_slots.clear(); }
    // The component's number, giving it the next one when it has none yet.
    int32_t SlotOf(const EngineComponent* component)
    {
        return m_slots.try_emplace(component, int32_t(m_slots.size())).first->second;
    }
    // -1 when the component has no number in this pass.
    int32_t Find(const EngineComponent* component) const
    {
        const auto found = m_slots.find(component);
        return found == m_slots.end() ? -1 : found->second;
    }

private:
    tsl::robin_map<const EngineComponent*, int32_t> m_slots;
};

// Holders of component pointers outside the project (timeline items) are told
// when a component is destroyed, after its derived part is gone: use the
// pointer as a key only.
using ComponentDestroyCallback = void (*)(EngineComponent* component);
void ComponentAddDestroyCallback(ComponentDestroyCallback callback);
void ComponentRemoveDestroyCallback(ComponentDestroyCallback callback);

// ---- Lookups over the current project's component list ----

// The first component in list order with that node id.
EngineComponent* FindComponentById(int32_t id);
// The first component in list order that carries an input or output pin with
// that id.
EngineComponent* FindComponentByPinId(int32_t pinId);

// Bulk work over a large list (graph loading) looks pins up thousands of
// times: while an index is alive, FindComponentByPinId answers from it instead
// of walking the list. Components must be added in list order, and added again
// when they gain pins; an answer whose component has lost the pin since falls
// back to the walk.
class PinOwnerIndex {
public:
    PinOwnerIndex();
    ~PinOwnerIndex();
    PinOwnerIndex(const PinOwnerIndex&) = delete;
    PinOwnerIndex& operator=(const PinOwnerIndex&) = delete;

    void Add(EngineComponent* component);
    EngineComponent* Find(int32_t pinId) const;
    // The index FindComponentByPinId answers from now, if any.
    static PinOwnerIndex* Active();

private:
    tsl::robin_map<int32_t, EngineComponent*> m_owners;
    PinOwnerIndex* m_previous;
};
// Tells every component with an input linked to the output that its payload changed.
void NotifyInputChanged(int32_t outputPinId);
std::vector<EngineComponent*> GetComponentsByType(int32_t typeId);
// Tag -> index; renderers use bit (index mod 32), so tags beyond 32 share bits.
tsl::robin_map<std::string, int32_t> gather_engine_component_tags();
