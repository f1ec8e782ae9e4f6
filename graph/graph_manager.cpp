/*
 * Loads and saves the current project's component graph as JSON, and forwards resource changes to
 * the components' resource parameters. Load first checks the whole parsed file with
 * GraphFileCheck. It then creates each component and maps the file's component and output ids to
 * this run's ids. After that it restores each pin's saved link order, translates links and
 * parents, and drops links whose output type a pin refuses. Finally it runs resolve_for_component
 * and bind_parameter_inputs over the list, which rebuild and configure components after their
 * sources. Save writes each current component with componentToJson, in a form that Load and the
 * checker read back.
 */
#include "graph/graph_manager.h"

#include "graph/json_check.h"
#include "graph/json_text.h"

#include "engine/data.h"
#include "engine/log.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/cvar_json.h"
#include "graph/ids.h"
#include "graph/held_files.h"
#include "graph/kept_files.h"
#include "graph/project.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tsl/robin_map.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

using nlohmann::json;

namespace {

// Callback run at the end of each successful Load, after links and parameters are settled;
// graphSetLayoutRestore sets it, and while it is null nothing is called.
GraphLayoutRestore g_layoutRestore = nullptr;

// Ids of a saved run: graph ids are positive 32-bit integers.
constexpr uint64_t kMaxSavedId = uint64_t(std::numeric_limits<int32_t>::max());

// ---- Checking a parsed file: nothing is created before the whole file passes ----

class GraphFileCheck : public JsonCheck {
public:
    // A null document passes, which is what Save writes when there are no components, and so does
    // an object without "components". Otherwise the components are checked in order and the first
    // failure stops the check, with a path such as /components/3/inputs/0 naming the place.
    bool document(const json& d)
    {
        if (d.is_null())
            return true;
        if (!d.is_object())
            return fail("", "the top level is not an object");
        auto components = d.find("components");
        if (components == d.end())
            return true;
        if (!components->is_array())
            return fail("", "\"components\" is not an array");
        for (size_t i = 0; i < components->size(); ++i) {
            if (!component((*components)[i], fmt::format("/components/{}", i)))
                return false;
        }
        return true;
    }

private:
    // Only non-negative integers parse as unsigned JSON numbers, so -1, 1.5 and 2147483648 all
    // fail. Every value accepted here therefore fits the int32_t that savedId produces.
    static bool isId(const json& value) { return value.is_number_unsigned() && value.get<uint64_t>() <= kMaxSavedId; }

    // An absent key passes unless it is required; a key that is present must hold a graph id.
    bool id(const json& object, const char* key, const std::string& where, bool required)
    {
        auto found = object.find(key);
        if (found == object.end())
            return required ? fail(where, fmt::format("\"{}\" is missing", key)) : true;
        if (!isId(*found))
            return fail(where, fmt::format("\"{}\" is not a graph id", key));
        return true;
    }

    bool component(const json& c, const std::string& where)
    {
        if (!c.is_object())
            return fail(where, "a component is not an object");
        if (!member(c, "type", where, &json::is_string, "a string", true))
            return false;
        // Objects whose type names no class are skipped whole by the loader.
        int32_t row = ComponentTypeFindByKey(c["type"].get_ref<const std::string&>());
        // For objects like this only the type is checked, because Load skips them before it reads
        // anything else.
        if (row < 0 || !ComponentTypeHasClass(row))
            return true;
        // "id" and "name" are required; "parent_id" and "uuid" are optional.
        if (!id(c, "id", where, true) || !member(c, "name", where, &json::is_string, "a string", true) ||
            !id(c, "parent_id", where, false) ||
            !member(c, "uuid", where, &json::is_number_unsigned, "an unsigned integer", false))
            return false;
        // A "visual" that is not an object is ignored here, and Load ignores it too. Inside one,
        // "position" must be an object with numeric x and y, and "selected" must be a boolean.
        if (c.contains("visual") && c["visual"].is_object()) {
            const json& visual = c["visual"];
            std::string at = where + "/visual";
            if (!member(visual, "position", at, &json::is_object, "an object", false) ||
                !member(visual, "selected", at, &json::is_boolean, "a boolean", false))
                return false;
            if (visual.contains("position") && !numbers(visual["position"], at + "/position", {"x", "y"}))
                return false;
        }
        // The four optional lists have their types checked before the loops below index into them.
        if (!member(c, "outputs", where, &json::is_array, "an array", false) ||
            !member(c, "tags", where, &json::is_array, "an array", false) ||
            !member(c, "variables", where, &json::is_object, "an object", false) ||
            !member(c, "inputs", where, &json::is_array, "an array", false))
            return false;
        if (c.contains("outputs")) {
            const json& outputs = c["outputs"];
            for (size_t i = 0; i < outputs.size(); ++i) {
                std::string at = fmt::format("{}/outputs/{}", where, i);
                if (!outputs[i].is_object())
                    return fail(at, "an output is not an object");
                // Output entries need only an id, because Load pairs them with the new component's
                // outputs by position.
                if (!id(outputs[i], "id", at, true))
                    return false;
            }
        }
        if (c.contains("tags")) {
            const json& tags = c["tags"];
            for (size_t i = 0; i < tags.size(); ++i) {
                std::string at = fmt::format("{}/tags/{}", where, i);
                if (!tags[i].is_object())
                    return fail(at, "a tag is not an object");
                if (!member(tags[i], "tag", at, &json::is_string, "a string", true))
                    return false;
            }
        }
        if (c.contains("variables")) {
            // The parameter tree is checked by the cvar code, which writes its message into error
            // under this path.
            if (!CvarTreeCheckJson(c["variables"], &error, where + "/variables"))
                return false;
        }
        if (c.contains("inputs")) {
            const json& inputs = c["inputs"];
            for (size_t i = 0; i < inputs.size(); ++i) {
                if (!input(inputs[i], fmt::format("{}/inputs/{}", where, i)))
                    return false;
            }
        }
        return true;
    }

    bool input(const json& in, const std::string& where)
    {
        if (!in.is_object())
            return fail(where, "an input is not an object");
        // An input needs a name; cvar_uuid, a single "output" link and an "outputs" list of links
        // are each optional.
        if (!member(in, "name", where, &json::is_string, "a string", true) ||
            !member(in, "cvar_uuid", where, &json::is_number_unsigned, "an unsigned integer", false) ||
            !id(in, "output", where, false) || !member(in, "outputs", where, &json::is_array, "an array", false))
            return false;
        if (in.contains("outputs")) {
            const json& outputs = in["outputs"];
            for (size_t i = 0; i < outputs.size(); ++i) {
                if (!isId(outputs[i]))
                    return fail(fmt::format("{}/outputs/{}", where, i), "a link is not a graph id");
            }
        }
        return true;
    }
};

// The narrowing cannot wrap, because the checker only accepts ids up to INT32_MAX.
int32_t savedId(const json& value)
{
    return int32_t(value.get<uint64_t>());
}

float coordinateValue(const json& value)
{
    return CvarFloatFromJson(value);
}

// Maps a saved id to this run's id; an id that the file never defined becomes 0.
int32_t translated(const tsl::robin_map<int32_t, int32_t>& ids, int32_t saved)
{
    auto found = ids.find(saved);
    return found == ids.end() ? 0 : found->second;
}

// ---- Saving ----

json componentToJson(EngineComponent* component)
{
    // Ids are written as uint32_t, so they reload as unsigned JSON numbers, which is what the
    // checker's isId requires.
    json object;
    object["type"] = component->GetTypeName();
    object["id"] = uint32_t(component->id);
    object["uuid"] = component->uuid;
    object["name"] = component->name;
    object["parent_id"] = uint32_t(component->parentId);

    json visual;
    visual["position"] = {{"x", CvarFloatToJson(component->editorPosition.x)},
                          {"y", CvarFloatToJson(component->editorPosition.y)}};
    // collapsed and selected are written only when set, so a missing key means false.
    if (component->collapsed)
        visual["collapsed"] = {{"v", true}};
    if (component->selected)
        visual["selected"] = true;
    object["visual"] = std::move(visual);

    // Each input keeps its name, its links in their current order as "outputs", and the uuid of
    // its bound parameter as "cvar_uuid". Load uses that uuid to recreate the parameter input.
    if (!component->allInputs.empty()) {
        json inputs = json::array();
        for (const InputPin* pin : component->allInputs) {
            json in;
            in["name"] = pin->name;
            if (!pin->connections.empty()) {
                json links = json::array();
                for (int32_t link : pin->connections)
                    links.push_back(uint32_t(link));
                in["outputs"] = std::move(links);
            }
            if (pin->parameter)
                in["cvar_uuid"] = pin->parameter->uuid;
            inputs.push_back(std::move(in));
        }
        object["inputs"] = std::move(inputs);
    }
    if (!component->allOutputs.empty()) {
        json outputs = json::array();
        // Outputs are saved by id only, in pin order, matching how Load pairs them by position.
        for (const OutputPin* pin : component->allOutputs)
            outputs.push_back({{"id", uint32_t(pin->id)}});
        object["outputs"] = std::move(outputs);
    }
    if (CvarTreeNode* tree = component->GetParameterTree()) {
        // A tree that is not saved gives no text: such a component has no
        // "variables" rather than an unparsable one.
        std::string text = CvarTreeToJson(tree);
        json variables = json::parse(text, nullptr, false);
        if (!text.empty() && !variables.is_discarded())
            object["variables"] = std::move(variables);
    }
    if (!component->tags.empty()) {
        json tags = json::array();
        for (const std::string& tag : component->tags)
            tags.push_back({{"tag", tag}});
        object["tags"] = std::move(tags);
    }
    return object;
}

struct LinkedOutput {
    EngineComponent* owner;
    const OutputPin* pin;
};

// Indexes every output pin of the given components by pin id; when two pins share an id, emplace
// keeps the first one found.
tsl::robin_map<int32_t, LinkedOutput> outputsOf(const std::vector<EngineComponent*>& components)
{
    tsl::robin_map<int32_t, LinkedOutput> outputs;
    for (EngineComponent* component : components) {
        for (const OutputPin* pin : component->allOutputs)
            outputs.emplace(pin->id, LinkedOutput{component, pin});
    }
    return outputs;
}

// Drops the links of the pin whose output it does not take; links to outputs
// that do not exist stay for resolution to report.
void refuseUnacceptedLinks(EngineComponent* component, InputPin* pin,
                           const tsl::robin_map<int32_t, LinkedOutput>& outputs)
{
    // A link stays if no output has its id, or if the pin accepts that output's type. Otherwise
    // the link is erased, with one warning for each erased link.
    std::erase_if(pin->connections, [&](int32_t link) {
        auto found = outputs.find(link);
        if (found == outputs.end() || InputAcceptsType(*pin, found->second.pin->type))
            return false;
        LOG_WARNING("%s", RefusedLinkMessage(*component, *pin, *found->second.owner, *found->second.pin).c_str());
        return true;
    });
}

// Collects the Resource-type parameters of the component's tree; the result is empty when the
// component has no tree.
std::vector<Cvar*> resourceParameters(EngineComponent* component)
{
    std::vector<Cvar*> found;
    if (CvarTreeNode* tree = component->GetParameterTree())
        CvarTreeCollect(found, tree, int32_t(CvarType::Resource));
    return found;
}

}  // namespace

// ---- GraphManager ----

GraphManager& GraphManager::Instance()
{
    // Created on the first call. Load registers this same object as a listener for resource
    // changes.
    static GraphManager manager;
    return manager;
}

GraphManager::~GraphManager() = default;

void graphSetLayoutRestore(GraphLayoutRestore restore)
{
    g_layoutRestore = restore;
}

bool GraphManager::Load(const std::string& path)
{
    LOG_INFO("------------ Loading Graph for %s --------------------------", path.c_str());
    DataBuffer buffer = heldFileLoad(path);
    if (!buffer)
        return false;

    json document;
    std::string error;
    GraphFileCheck check;
    // The check runs only on a document that parsed, and its message becomes error. Nothing has
    // been created by the time either stage stops the load.
    if (jsonParseDocument(buffer.view(), &document, &error) && !check.document(document))
        error = check.error;
    if (!error.empty()) {
        LOG_ERROR("Unreadable graph file <%s>: %s", path.c_str(), error.c_str());
        heldFileAdd(path, error);
        return false;
    }
    // The project is checked after the file, so an unreadable file is reported even when there is
    // no project.
    if (!CurrentComponents) {
        LOG_ERROR("No current project to load <%s> into", path.c_str());
        return false;
    }
    std::vector<EngineComponent*>& list = *CurrentComponents;

    // Holds the pin owners of the existing and the new components; a component is added again
    // whenever its pins change.
    PinOwnerIndex index;
    for (EngineComponent* component : list)
        index.Add(component);

    tsl::robin_map<int32_t, int32_t> componentIds;
    tsl::robin_map<int32_t, int32_t> outputIds;
    GraphVariablesMap variables;
    GraphParameterMap parameters;
    // The links of each pin in file order: ConnectInput sorts them while they
    // still hold the saved ids, which name unrelated pins in this run.
    std::unordered_map<InputPin*, std::vector<int32_t>> fileOrder;
    int skipped = 0;

    static const json kNoComponents = json::array();
    // A null document, such as a saved empty project, yields no components, so the loop below does
    // not run.
    const json& components =
        document.is_object() && document.contains("components") ? document["components"] : kNoComponents;
    for (const json& object : components) {
        const std::string& type = object["type"].get_ref<const std::string&>();
        std::string name = object.contains("name") && object["name"].is_string() ? object["name"].get<std::string>()
                                                                                 : std::string();
        int32_t row = ComponentTypeFindByKey(type);
        ComponentFactory factory = row >= 0 ? ComponentTypeTable[row].factory : nullptr;
        // An unknown type, or a factory that returns null, skips the object and counts it. Links
        // to that object's outputs are then never mapped and later become 0.
        EngineComponent* component = factory ? factory(name) : nullptr;
        if (!component) {
            LOG_WARNING("Skipped component <%s> of type <%s>: %s", name.c_str(), type.c_str(),
                        row < 0 ? "no such type" : "this type cannot be created");
            ++skipped;
            continue;
        }
        // The child and entity pins are added before any link is connected, so saved links on
        // those pins find them by name.
        component->AddChildPin();
        component->AddEntityPin();
        list.push_back(component);
        index.Add(component);

        // The component already has a fresh id; the saved one is recorded here. parentId stays a
        // saved id until every component exists, because a parent may come later in the file.
        componentIds[savedId(object["id"])] = component->id;
        if (object.contains("parent_id"))
            component->parentId = savedId(object["parent_id"]);
        if (object.contains("uuid"))
            component->uuid = object["uuid"].get<uint64_t>();
        if (object.contains("visual") && object["visual"].is_object()) {
            const json& visual = object["visual"];
            if (visual.contains("position")) {
                component->editorPosition.x = coordinateValue(visual["position"]["x"]);
                component->editorPosition.y = coordinateValue(visual["position"]["y"]);
            }
            if (visual.contains("selected"))
                component->selected = visual["selected"].get<bool>();
        }
        LOG_INFO("Created component %d : <%s>", component->id, component->name.c_str());

        if (object.contains("outputs")) {
            const json& outputs = object["outputs"];
            // The pairing is by position. With saved outputs [17, 18] and a component that now has
            // one output with id 40, only 17 maps to 40, and links to 18 later become 0.
            for (size_t i = 0; i < outputs.size() && i < component->allOutputs.size(); ++i)
                outputIds[savedId(outputs[i]["id"])] = component->allOutputs[i]->id;
        }
        if (object.contains("tags")) {
            for (const json& tag : object["tags"]) {
                const std::string& text = tag["tag"].get_ref<const std::string&>();
                // Repeated tags are added only once.
                if (!component->HasTag(text))
                    component->tags.push_back(text);
            }
        }
        // The variables are held until resolution, which applies them after the component's
        // Rebuild.
        if (object.contains("variables"))
            variables[component] = object["variables"];
        if (object.contains("inputs")) {
            for (const json& in : object["inputs"]) {
                const std::string& pinName = in["name"].get_ref<const std::string&>();
                uint64_t cvarUuid = in.contains("cvar_uuid") ? in["cvar_uuid"].get<uint64_t>() : 0;
                // A nonzero cvar_uuid recreates a parameter input that has no parameter yet. The
                // pin keeps the saved name until bind_parameter_inputs finds the parameter by uuid
                // and renames the pin.
                if (cvarUuid != 0) {
                    InputPin* pin = component->AddParameterInput(nullptr);
                    pin->name = pinName;
                    parameters[pin] = cvarUuid;
                    // The component gained a pin, so the index is refreshed.
                    index.Add(component);
                }
                auto connect = [&](int32_t link) {
                    // A link of 0, or one that ConnectInput does not take, is not recorded in the
                    // file order.
                    if (link == 0 || !component->ConnectInput(pinName, link))
                        return;
                    if (InputPin* pin = component->FindInput(pinName))
                        fileOrder[pin].push_back(link);
                };
                if (in.contains("output"))
                    connect(savedId(in["output"]));
                if (in.contains("outputs")) {
                    for (const json& link : in["outputs"])
                        connect(savedId(link));
                }
            }
        }
    }
    // When any component was skipped, the file's text is passed to keepFileBeside with ".skipped",
    // since Save writes only the components that exist.
    if (skipped > 0)
        keepFileBeside(path, buffer.view(), ".skipped");

    // Each pin's list is rebuilt in two steps. First come the file's links in file order, each
    // once and only if the pin still holds it; then come the links the pin holds that the file did
    // not list. For example, file order [9, 3, 9] with sorted connections [3, 9] gives [9, 3].
    for (auto& [pin, order] : fileOrder) {
        std::vector<int32_t> restored;
        restored.reserve(pin->connections.size());
        for (int32_t link : order) {
            bool held = std::find(pin->connections.begin(), pin->connections.end(), link) != pin->connections.end();
            if (held && std::find(restored.begin(), restored.end(), link) == restored.end())
                restored.push_back(link);
        }
        for (int32_t link : pin->connections) {
            if (std::find(restored.begin(), restored.end(), link) == restored.end())
                restored.push_back(link);
        }
        pin->connections = std::move(restored);
    }

    // Translation waits until every component exists, because a link or a parent may name a
    // component later in the file.
    for (EngineComponent* component : list) {
        for (InputPin* pin : component->allInputs) {
            for (int32_t& link : pin->connections)
                link = translated(outputIds, link);
        }
        if (component->parentId != 0)
            component->parentId = translated(componentIds, component->parentId);
    }
    // Sorted again now that the links name this run's pins, so a chain keeps
    // the order it was saved in.
    for (EngineComponent* component : list)
        component->SortInputConnections();

    tsl::robin_map<int32_t, LinkedOutput> outputPins = outputsOf(list);
    // Declared inputs are checked now, before any component reads its links;
    // recreated parameter inputs once they know their parameter's type.
    for (EngineComponent* component : list) {
        for (InputPin* pin : component->allInputs) {
            if (parameters.find(pin) == parameters.end())
                refuseUnacceptedLinks(component, pin, outputPins);
        }
    }
    for (EngineComponent* component : list) {
        for (const InputPin* pin : component->allInputs) {
            if (FindComponentByPinId(pin->id) != component && outputPins.count(pin->id) != 0)
                LOG_ERROR("would assign ID = %d", peekGraphId());
        }
    }

    if (CurrentStorage)
        CurrentStorage->modifiedListeners.push_back(&Instance());

    // Resolution and binding cover every component in the list, including those that were there
    // before Load. Iterating a copy keeps these loops on that set even if the list grows.
    std::vector<EngineComponent*> loaded = list;
    for (EngineComponent* component : loaded)
        resolve_for_component(component, variables);
    for (EngineComponent* component : loaded)
        bind_parameter_inputs(component, parameters);
    // Rebuilds may have remade pins.
    outputPins = outputsOf(list);
    for (EngineComponent* component : loaded) {
        for (InputPin* pin : component->allInputs) {
            if (parameters.find(pin) != parameters.end())
                refuseUnacceptedLinks(component, pin, outputPins);
        }
    }

    LOG_ERROR("would assign ID = %d", peekGraphId());
    // The layout callback runs last, once pins, links and parameters are final.
    if (g_layoutRestore)
        g_layoutRestore();
    if (CurrentStorage)
        CurrentStorage->replacedListeners.push_back(&Instance());
    LOG_INFO("------------ Loading Graph for %s Done----------------------", path.c_str());
    return true;
}

bool GraphManager::Save(const std::string& path)
{
    // With no project or no components, the document stays null and is written as "null", which
    // Load reads back as an empty graph.
    json document;
    if (CurrentComponents) {
        for (EngineComponent* component : *CurrentComponents)
            document["components"].push_back(componentToJson(component));
    }
    // Invalid UTF-8 in a name is replaced rather than thrown, so one bad name
    // cannot stop the project from being saved.
    std::string text = document.dump(2, ' ', false, json::error_handler_t::replace);
    return heldFileSave(path, text, DataLink::Follow);
}

void GraphManager::OnResourceModified(ResourceHead* record)
{
    // A null record, or no current project, does nothing.
    if (!record || !CurrentComponents)
        return;
    // The loop runs over a snapshot, so callbacks that change the current list do not disturb it.
    std::vector<EngineComponent*> components = *CurrentComponents;
    for (EngineComponent* component : components) {
        // Each Resource parameter whose text equals the resource's name gets its own
        // OnParameterChanged, so one component may be notified more than once.
        for (Cvar* parameter : resourceParameters(component)) {
            if (parameter->text == record->name)
                component->OnParameterChanged(parameter);
        }
    }
}

void GraphManager::OnResourceReplaced(ResourceHead* previous, ResourceHead* replacement)
{
    if (!previous || !CurrentComponents)
        return;
    std::vector<EngineComponent*> components = *CurrentComponents;
    for (EngineComponent* component : components) {
        for (Cvar* parameter : resourceParameters(component)) {
            // Matching is on the previous resource's name; both heads are passed to the component
            // as given.
            if (parameter->text == previous->name)
                component->VariableResourceReplaced(parameter, previous, replacement);
        }
    }
}

// ---- Resolution ----

void resolve_for_component(EngineComponent* component, const GraphVariablesMap& variables)
{
    // Depth first over the links, with an explicit stack: a long chain in a
    // file must not exhaust the call stack.
    struct Frame {
        // One frame per component on the walk, holding the index of the next input pin and of the
        // next link within that pin.
        EngineComponent* component;
        size_t pin;
        size_t link;
    };
    std::vector<Frame> stack;

    // State 2 marks a component that is on the stack, so a link back to it, as in a cycle, is not
    // entered again. The starting component is entered even at state 4, but then it is only
    // walked, not rebuilt.
    auto enter = [&stack](EngineComponent* c) {
        if (c->state == 2)
            return;
        // Anything but resolved counts as fresh, so no state can be entered twice.
        if (c->state != 4)
            c->state = 2;
        LOG_INFO("Resolving dependencies for %d : <%s>", c->id, c->name.c_str());
        stack.push_back({c, 0, 0});
    };
    // finish runs after all of a component's sources have finished, except those still on the
    // stack, so sources are rebuilt and configured before their consumers.
    auto finish = [&variables](EngineComponent* c) {
        LOG_INFO("Resolving dependencies for %d : <%s> done. Loading configuration", c->id, c->name.c_str());
        if (c->state == 4)
            return;
        // Rebuild may remake pins, so the active index is updated after it.
        c->Rebuild();
        if (PinOwnerIndex* index = PinOwnerIndex::Active())
            index->Add(c);
        // The state is checked again after Rebuild: if Rebuild left the component at state 4, its
        // saved configuration is not loaded.
        if (c->state == 4)
            return;
        auto saved = variables.find(c);
        CvarTreeNode* tree = c->GetParameterTree();
        if (saved != variables.end() && tree)
            CvarTreeLoadFromJson(saved->second.dump(-1, ' ', false, json::error_handler_t::replace), 2, tree,
                                 CvarLoadIds::Keep);
        c->OnConfigurationLoaded();
        if (PinOwnerIndex* index = PinOwnerIndex::Active())
            index->Add(c);
        c->state = 4;
    };

    enter(component);
    while (!stack.empty()) {
        // frame is read only before enter is called; enter's push may move the stack's storage,
        // and the loop takes back() again before using a frame.
        Frame& frame = stack.back();
        EngineComponent* current = frame.component;
        if (frame.pin >= current->allInputs.size()) {
            stack.pop_back();
            finish(current);
            continue;
        }
        const InputPin* pin = current->allInputs[frame.pin];
        if (frame.link >= pin->connections.size()) {
            ++frame.pin;
            frame.link = 0;
            continue;
        }
        // The link index moves on before the owner is entered, so when this frame resumes it
        // continues with the next link.
        int32_t link = pin->connections[frame.link++];
        EngineComponent* owner = FindComponentByPinId(link);
        LOG_INFO("  Input <%s> required. ID:%d", pin->name.c_str(), link);
        // An owner that cannot be found is logged and skipped; an owner at state 2 or above is not
        // entered.
        if (!owner)
            LOG_WARNING("    Missing dependency component");
        else if (owner->state < 2)
            enter(owner);
    }
}

// For each input that Load recreated from a cvar_uuid, finds the parameter with that uuid in the
// component's tree, marks it as exposed to the graph, binds it to the pin and gives the pin its
// name.
void bind_parameter_inputs(EngineComponent* component, const GraphParameterMap& parameters)
{
    CvarTreeNode* tree = component->GetParameterTree();
    for (InputPin* pin : component->allInputs) {
        auto saved = parameters.find(pin);
        if (saved == parameters.end())
            continue;
        // A pin with no matching parameter keeps its file name, has no parameter, and its accepted
        // types are left unchanged.
        Cvar* parameter = tree ? CvarTreeFindByUuid(saved->second, tree) : nullptr;
        if (!parameter)
            continue;
        parameter->graphExposed = 1;
        pin->parameter = parameter;
        pin->name = parameter->name;
        // A Resource parameter's pin accepts only that parameter's resourceType; the pin of any
        // other parameter accepts only PinType::Value.
        pin->acceptedTypes = {parameter->type == CvarType::Resource ? parameter->resourceType
                                                                    : int32_t(PinType::Value)};
    }
}
