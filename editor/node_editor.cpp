/*
 * Draws the "Simple node editor" window for the current project's components and carries out the
 * graph edits made there. Each frame builds an index of the component list and its pin ids, draws
 * the nodes that are not hidden and their links, reads the widget's link and hover events, and
 * finally rebuilds the selection. NodeGraphWidget keeps one layout per project. Node positions go
 * both ways between that layout and each component's editorPosition: RestoreGraphLayout copies
 * stored positions in, and PersistLayoutForGraph copies origins back before saves, collapses and
 * input re-sorts. Connecting, removing and cloning act on CurrentComponents and tell the affected
 * components through OnInputConnected and OnInputDisconnected.
 */
#include "editor/node_editor.h"

#include "app/sequence.h"
#include "app/sequencer_file.h"
#include "editor/shader_editor.h"
#include "editor/ui.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/cvar_json.h"
#include "graph/graph_manager.h"
#include "graph/project.h"
#include "graph/resource_storage.h"

#include <fmt/format.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <tsl/robin_set.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The editor built most recently and not yet destroyed. Destroying an older editor leaves this
// pointer alone.
NodeEditor* g_instance = nullptr;

// A selection larger than this counts as none: editor->selection stays empty, and only the first
// three buttons are shown.
constexpr size_t kMaxSelection = 4095;

// Both pin ids whole, so no two links share an id however large the ids grow.
int64_t linkIdOf(int32_t outputId, int32_t inputId)
{
    // Each id is cast through uint32_t, so a negative id fills only its own half and is not
    // sign-extended over the other. Outputs 5 and input 7 give 0x0000000500000007, and input -1
    // gives 0x00000005FFFFFFFF.
    return int64_t((uint64_t(uint32_t(outputId)) << 32) | uint64_t(uint32_t(inputId)));
}

// The inverse of linkIdOf for the high half: the id handed to it as the output.
int32_t linkOutputId(int64_t linkId)
{
    return int32_t(uint32_t(uint64_t(linkId) >> 32));
}

// The low 32 bits, handed to linkIdOf as the input id.
int32_t linkInputId(int64_t linkId)
{
    return int32_t(uint32_t(uint64_t(linkId)));
}

// Each channel from 0..1 is rounded to a byte, so 0.9 gives 230 (229.5 rounds up) and 0.2 gives
// 51.
ImU32 pinColour(float r, float g, float b)
{
    return IM_COL32(int(std::lround(r * 255.0f)), int(std::lround(g * 255.0f)), int(std::lround(b * 255.0f)), 255);
}

// The header of a node with parameters is tinted by its category; the blue
// byte is also the alpha, which leaves the tint translucent.
ImU32 categoryHeaderColour(int32_t category)
{
    // The hue steps by a seventh of the wheel per category, and the bytes are truncated rather
    // than rounded. Category 7 gives a hue of 1.0, which ImGui wraps back to category 0's red.
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    ImGui::ColorConvertHSVtoRGB(float(category) / 7.0f, 0.3f, 0.65f, r, g, b);
    int red = int(r * 255.0f);
    int green = int(g * 255.0f);
    int blue = int(b * 255.0f);
    return IM_COL32(red, green, blue, blue);
}

// A linear scan over the component's inputs; null when the pin is not one of them, for example
// when it is an output.
InputPin* findInputPin(EngineComponent* component, int32_t pinId)
{
    for (InputPin* pin : component->allInputs) {
        if (pin->id == pinId)
            return pin;
    }
    return nullptr;
}

OutputPin* findOutputPin(EngineComponent* component, int32_t pinId)
{
    for (OutputPin* pin : component->allOutputs) {
        if (pin->id == pinId)
            return pin;
    }
    return nullptr;
}

// True when InputAcceptsType takes at least one of the dragged types; false for an empty list.
bool inputTakesAny(const InputPin& pin, const std::vector<int32_t>& types)
{
    return std::any_of(types.begin(), types.end(), [&pin](int32_t type) { return InputAcceptsType(pin, type); });
}

bool outputMatchesAny(const OutputPin& pin, const std::vector<int32_t>& types)
{
    // A Component entry in the list matches an output of any type, so a drag that starts from an
    // input accepting Component lets every output stay lit.
    return std::any_of(types.begin(), types.end(),
                       [&pin](int32_t type) { return type == pin.type || type == PinType::Component; });
}

// Lookups of one frame over the current component list, kept between
// frames so their storage is reused.
struct GraphIndex {
    // components maps ids to components; pins holds every pin id of the list, so submitLinks can
    // skip links whose output pin no longer exists.
    tsl::robin_map<int32_t, EngineComponent*> components;
    tsl::robin_set<int32_t> pins;

    // Both sets are cleared first. For a duplicate component id, emplace keeps the first
    // component.
    void rebuild(const std::vector<EngineComponent*>& list)
    {
        components.clear();
        pins.clear();
        for (EngineComponent* component : list) {
            components.emplace(component->id, component);
            for (const InputPin* pin : component->allInputs)
                pins.insert(pin->id);
            for (const OutputPin* pin : component->allOutputs)
                pins.insert(pin->id);
        }
    }

    EngineComponent* component(int32_t id) const
    {
        auto found = components.find(id);
        return found == components.end() ? nullptr : found->second;
    }

    // Hidden under a collapsed parent.
    bool hidden(const EngineComponent* c) const
    {
        // A parentId of 0 means there is no parent. Only the direct parent is checked, and a
        // parent missing from the list hides nothing.
        if (c->parentId == 0)
            return false;
        const EngineComponent* parent = component(c->parentId);
        return parent && parent->collapsed;
    }
};

GraphIndex& frameIndex()
{
    // Built on first use and never freed, so the two sets keep their capacity from frame to frame.
    static GraphIndex* index = new GraphIndex;
    return *index;
}

// Selected keys name parameters by unique id: those of a deleted component
// would name nothing.
void forgetSelectedKeys(EngineComponent* component)
{
    CvarTreeNode* tree = component->GetParameterTree();
    if (!globalSequence || !tree)
        return;
    std::vector<Cvar*> parameters;
    CvarTreeCollect(parameters, tree, -1);
    // Drops every selected key whose parameterUuid matches a parameter anywhere in the component's
    // tree. A uuid of 0 never matches.
    std::erase_if(globalSequence->keySelection, [&parameters](const KeySelectionEntry& entry) {
        return std::any_of(parameters.begin(), parameters.end(),
                           [&entry](const Cvar* p) { return p->uuid != 0 && p->uuid == entry.parameterUuid; });
    });
}

// The timeline item and the keyframe tracks go with the component itself.
void destroyComponents(const std::vector<int32_t>& ids)
{
    for (int32_t id : ids) {
        // Ids that no longer name a component are skipped. The component leaves the graph and its
        // keys are dropped while its tree still exists. It is deleted only after that, because
        // forgetSelectedKeys reads the tree.
        EngineComponent* component = FindComponentById(id);
        if (!component)
            continue;
        RemoveComponentFromGraph(id);
        forgetSelectedKeys(component);
        delete component;
    }
}

// ---- Window parts ----

void drawTexturePreview(const OutputPin* pin)
{
    // Only texture outputs that carry a payload are shown, and the payload's record must itself be
    // a texture with an object.
    if (pin->type != PinType::Texture || !pin->payload)
        return;
    const auto* record = static_cast<const ResourceRecord*>(pin->payload);
    if (record->kind != PinType::Texture || !record->object)
        return;
    auto* texture = static_cast<GFXAPI::Texture*>(record->object);
    // A glName of 0 means no GL texture yet, so the texture is uploaded the first time it is
    // previewed.
    if (texture->glName == 0)
        GFXAPI::txtUpload(texture);
    uint32_t width = texture->width;
    uint32_t height = texture->height;
    GFXAPI::ImageType type = texture->imageType;
    // When a first image exists, its size and type are used instead of the texture's own.
    if (!texture->images.empty() && texture->images[0]) {
        width = texture->images[0]->width;
        height = texture->images[0]->height;
        type = texture->images[0]->type;
    }
    if (width == 0 || height == 0)
        return;
    // The height is fixed at 64 and the width follows the aspect ratio: 256x128 gives 128x64. The
    // square flag forces 64x64.
    const ImVec2 size = (pin->flags & PinFlagSquarePreview) ? ImVec2(64.0f, 64.0f)
                                                             : ImVec2(64.0f * float(width) / float(height), 64.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // File images store their top row first; render targets the bottom one.
    const bool fromFile = texture->fromFile;
    // Blending is switched off for the image alone and back on right after it.
    drawList->AddCallback(DisableBlendCallback, nullptr);
    drawList->AddImage(reinterpret_cast<ImTextureID>(uintptr_t(texture->glName)), at, at + size,
                       fromFile ? ImVec2(0.0f, 0.0f) : ImVec2(0.0f, 1.0f),
                       fromFile ? ImVec2(1.0f, 1.0f) : ImVec2(1.0f, 0.0f));
    drawList->AddCallback(EnableBlendCallback, nullptr);
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    // The size and the internal format are printed to the right of the image, 10 and 25 pixels
    // below its top.
    std::string dimensions = fmt::format("{} x {}", width, height);
    drawList->AddText(at + ImVec2(size.x + 5.0f, 10.0f), white, dimensions.c_str());
    std::string typeName = GFXAPI::imgGetInternalImageTypeName(type);
    drawList->AddText(at + ImVec2(size.x + 5.0f, 25.0f), white, typeName.c_str());
}

void drawNode(NodeEditor* editor, EngineComponent* component)
{
    // A node the layout does not know (new, or shown again after its parent
    // was expanded) starts where the component was last stored.
    int slot = NodeGraphWidget::FindNode(component->id);
    if (slot < 0) {
        slot = NodeGraphWidget::FindOrCreateNode(component->id);
        NodeGraphWidget::NodeAt(slot).origin = ImVec2(component->editorPosition.x, component->editorPosition.y);
    }
    // Only components with a parameter tree get the category tint. The push here is matched by the
    // pop after EndNodeBox.
    const bool tinted = component->GetParameterTree() != nullptr;
    if (tinted)
        NodeGraphWidget::PushColour(NodeGraphColour_Header,
                                    categoryHeaderColour(ComponentTypeInfoFor(component->typeId).category));
    NodeGraphWidget::BeginNodeBox(component->id);
    // Read before the box is built this frame, so the width is the node's size as of the last
    // frame.
    const float lastWidth = NodeGraphWidget::NodeAt(slot).rect.GetWidth();

    NodeGraphWidget::BeginHeader();
    ImGui::TextUnformatted(component->name.c_str());
    ImGui::Text("%s[%s]", component->collapsed ? "[C]" : "", ComponentTypeInfoFor(component->typeId).key.c_str());
    NodeGraphWidget::EndHeader();

    // A non-empty dragTypes means a link drag is under way; handleLinkEvents sets it at the drag's
    // start and clears it on a drop or a new link.
    const bool dragging = !editor->dragTypes.empty();
    for (const InputPin* pin : component->allInputs) {
        // An unconnected input is near white and a connected one green. During a drag, an input
        // turns red when the drag started at an input or when it takes none of the dragged types.
        ImU32 colour = pin->connections.empty() ? pinColour(0.9f, 0.9f, 0.9f) : pinColour(0.2f, 0.8f, 0.2f);
        if (dragging && (!editor->dragFromOutput || !inputTakesAny(*pin, editor->dragTypes)))
            colour = pinColour(0.9f, 0.0f, 0.0f);
        NodeGraphWidget::PushColour(NodeGraphColour_Pin, colour);
        NodeGraphWidget::BeginPin(pin->id, NodeGraphPinKind_Input,
                                  component->collapsed ? NodeGraphPinShape_Triangle : NodeGraphPinShape_Circle);
        // A parameter's own label is used when it has one, else the pin name. Inputs that stand
        // for parameters are drawn in pale yellow.
        const bool labelled = pin->parameter && !pin->parameter->label.empty();
        const std::string& label = labelled ? pin->parameter->label : pin->name;
        if (pin->parameter)
            ImGui::TextColored(ImVec4(1.0f, 1.0f, 0.7f, 1.0f), "%s", label.c_str());
        else
            ImGui::TextUnformatted(label.c_str());
        NodeGraphWidget::EndPin();
        NodeGraphWidget::PopColour();
    }

    // Never narrower than 120, which also covers a new node whose last width is 0.
    const float width = lastWidth > 120.0f ? lastWidth : 120.0f;
    const OutputPin* preview = nullptr;
    for (const OutputPin* pin : component->allOutputs) {
        // An output stays light, and turns red during a drag that started at an output or whose
        // types it does not match.
        int v = 230;
        if (dragging && (editor->dragFromOutput || !outputMatchesAny(*pin, editor->dragTypes)))
            v = 0;
        NodeGraphWidget::PushColour(NodeGraphColour_Pin, IM_COL32(230, v, v, 255));
        NodeGraphWidget::BeginPin(pin->id, NodeGraphPinKind_Output, NodeGraphPinShape_Circle);
        // Right-aligned against last frame's width.
        const float indent = width - std::ceil(ImGui::CalcTextSize(pin->name.c_str()).x) - 20.0f;
        ImGui::Indent(indent);
        ImGui::TextUnformatted(pin->name.c_str());
        ImGui::Unindent(indent);
        NodeGraphWidget::EndPin();
        NodeGraphWidget::PopColour();
        // When several outputs are flagged for preview, the last one is shown, below all the pins.
        if (pin->flags & PinFlagPreview)
            preview = pin;
    }
    if (preview)
        drawTexturePreview(preview);
    NodeGraphWidget::EndNodeBox();
    if (tinted)
        NodeGraphWidget::PopColour();
}

// Places each source of each link in a column 150 to the left of origin, 75 apart, in pin and link
// order. A source that feeds several links is moved each time and ends at its last place. The
// component's stored position follows the node.
void organiseInputs(EngineComponent* component, ImVec2 origin)
{
    float y = origin.y;
    for (const InputPin* pin : component->allInputs) {
        for (int32_t link : pin->connections) {
            EngineComponent* source = FindComponentByPinId(link);
            if (!source)
                continue;
            const ImVec2 at(origin.x - 150.0f, y);
            NodeGraphWidget::NodeAt(NodeGraphWidget::FindOrCreateNode(source->id)).origin = at;
            source->editorPosition = {at.x, at.y};
            y += 75.0f;
        }
    }
}

void drawButtons(NodeEditor* editor, Project* project)
{
    // Typed shader text is written first and node positions are copied into the components, so the
    // graph file holds both.
    if (ImGui::Button("SaveGraphLayout")) {
        ShaderEditorWritePending(shaderEditorState);
        editor->PersistLayoutForGraph(project);
        SaveReportRun(editor->saveReport, "SaveGraphLayout", [project] {
            GraphManager::Save(dataJoinPath(fmt::format("{0}/graph.json", project->path)));
            SequencerManager::Save(dataJoinPath(fmt::format("{0}/sequencer.json", project->path)));
        });
    }
    ImGui::SameLine();
    // Pans so that the first component's node origin sits at the canvas origin.
    if (ImGui::Button("First") && !CurrentComponents->empty()) {
        const int slot = NodeGraphWidget::FindOrCreateNode(CurrentComponents->front()->id);
        const ImVec2 origin = NodeGraphWidget::NodeAt(slot).origin;
        NodeGraphWidget::GetCurrentLayout()->panning = ImVec2(-origin.x, -origin.y);
    }
    ImGui::SameLine();
    const size_t selected = NodeGraphWidget::SelectedNodes().size();
    const bool someSelected = selected >= 1 && selected <= kMaxSelection;
    if (ImGui::Button("Add Inputs To Selection") && someSelected) {
        // The selection is copied before AddToNodeSelection extends it. Only direct inputs are
        // added, one level per click.
        const std::vector<int32_t> nodes = NodeGraphWidget::SelectedNodes();
        for (int32_t id : nodes) {
            EngineComponent* component = FindComponentById(id);
            if (!component)
                continue;
            for (const InputPin* pin : component->allInputs) {
                for (int32_t link : pin->connections) {
                    if (EngineComponent* source = FindComponentByPinId(link))
                        NodeGraphWidget::AddToNodeSelection(source->id);
                }
            }
        }
    }
    // The remaining buttons appear only when 1 to kMaxSelection nodes are selected.
    if (!someSelected)
        return;

    ImGui::SameLine();
    if (ImGui::Button("Organize Child")) {
        const std::vector<int32_t> nodes = NodeGraphWidget::SelectedNodes();
        for (int32_t id : nodes) {
            EngineComponent* component = FindComponentById(id);
            if (!component)
                continue;
            organiseInputs(component, NodeGraphWidget::NodeAt(NodeGraphWidget::FindOrCreateNode(id)).origin);
        }
    }
    ImGui::SameLine();
    // editor->selection is still last frame's here, because updateSelection runs after the
    // buttons. Clone works only when exactly one component was selected.
    if (ImGui::Button("Clone") && editor->selection.size() == 1) {
        if (EngineComponent* source = FindComponentById(editor->selection.front()))
            CloneComponent(source);
    }
    ImGui::SameLine();
    if (ImGui::Button("Delete"))
        destroyComponents(editor->selection);
    ImGui::SameLine();
    // Each selected component is gathered with every component that feeds it, however far back,
    // and duplicates are skipped.
    if (ImGui::Button("Delete With Inputs")) {
        std::vector<int32_t> ids;
        for (int32_t id : editor->selection) {
            if (EngineComponent* component = FindComponentById(id))
                CollectComponentWithInputs(component, ids);
        }
        destroyComponents(ids);
    }
}

void submitLinks(const GraphIndex& index)
{
    // Only the consumer's state is checked: a collapsed or hidden consumer draws none of its
    // incoming links.
    for (EngineComponent* component : *CurrentComponents) {
        if (component->collapsed || index.hidden(component))
            continue;
        for (const InputPin* pin : component->allInputs) {
            for (int32_t link : pin->connections) {
                // Ids of 0 and outputs that belong to no listed component are not submitted.
                // Otherwise the widget would be asked to link to a pin it never saw.
                if (link == 0 || pin->id == 0 || index.pins.count(link) == 0)
                    continue;
                NodeGraphWidget::SubmitLink(linkIdOf(link, pin->id), link, pin->id);
            }
        }
    }
}

void handleLinkEvents(NodeEditor* editor, const GraphIndex& index, bool toggleKey, Project* project)
{
    int32_t startPin = 0;
    // At a drag's start, the types it may connect are recorded: an input gives its accepted types,
    // and an output gives its one type.
    if (NodeGraphWidget::IsLinkStarted(&startPin)) {
        if (EngineComponent* owner = FindComponentByPinId(startPin)) {
            if (const InputPin* input = findInputPin(owner, startPin)) {
                editor->dragTypes = input->acceptedTypes;
                editor->dragFromOutput = false;
            } else if (const OutputPin* output = findOutputPin(owner, startPin)) {
                editor->dragTypes = {output->type};
                editor->dragFromOutput = true;
            }
        }
    }
    if (NodeGraphWidget::IsLinkDropped())
        editor->dragTypes.clear();
    int32_t hoveredNode = 0;
    // Double-clicking a hovered node, or pressing Ctrl+F over it, toggles its collapsed state.
    if (NodeGraphWidget::IsNodeHovered(&hoveredNode) && (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) || toggleKey)) {
        if (EngineComponent* component = index.component(hoveredNode)) {
            // Children about to hide keep their places for when they come back.
            if (!component->collapsed)
                editor->PersistLayoutForGraph(project);
            component->collapsed = !component->collapsed;
        }
    }
    int32_t endPin = 0;
    // ConnectPins works out which end is the output, so the order from the widget does not matter.
    if (NodeGraphWidget::IsLinkCreated(&startPin, &endPin)) {
        editor->dragTypes.clear();
        ConnectPins(startPin, endPin);
    }
    int64_t detached = 0;
    // The detached link id is split as linkIdOf built it. Every copy of that output is erased from
    // the input, but OnInputDisconnected is called once.
    if (NodeGraphWidget::IsLinkDetached(&detached)) {
        const int32_t inputId = linkInputId(detached);
        const int32_t outputId = linkOutputId(detached);
        if (EngineComponent* consumer = FindComponentByPinId(inputId)) {
            if (InputPin* pin = findInputPin(consumer, inputId)) {
                std::erase(pin->connections, outputId);
                consumer->OnInputDisconnected(inputId);
            }
        }
    }
}

void updateSelection(NodeEditor* editor, const GraphIndex& index, bool dragEnded, Project* project)
{
    // Every component's selected flag is cleared each frame and OnSelected(false) is called on
    // each.
    for (EngineComponent* component : *CurrentComponents) {
        component->selected = false;
        component->OnSelected(false);
    }
    editor->selection.clear();
    const std::vector<int32_t>& nodes = NodeGraphWidget::SelectedNodes();
    // Only ids of indexed components are kept. With more than kMaxSelection nodes, the selection
    // stays empty.
    if (nodes.size() >= 1 && nodes.size() <= kMaxSelection) {
        for (int32_t id : nodes) {
            if (index.component(id))
                editor->selection.push_back(id);
        }
    }
    // The rest runs only in the frame in which a node drag ended.
    if (!dragEnded)
        return;
    // Consumers of what was dragged re-sort their links by the new heights.
    tsl::robin_set<int32_t> draggedOutputs;
    for (int32_t id : editor->selection) {
        // index.component cannot return null here, since the selection holds only indexed ids.
        for (const OutputPin* pin : index.component(id)->allOutputs)
            draggedOutputs.insert(pin->id);
    }
    std::vector<EngineComponent*> consumers;
    for (EngineComponent* component : *CurrentComponents) {
        bool consumes = false;
        for (const InputPin* pin : component->allInputs) {
            for (int32_t link : pin->connections)
                consumes = consumes || draggedOutputs.count(link) != 0;
        }
        if (consumes)
            consumers.push_back(component);
    }
    if (consumers.empty())
        return;
    // Origins are copied into editorPosition before any sort, so the sort sees the nodes where
    // they were dropped. Rebuild follows only when the sort reports a change.
    editor->PersistLayoutForGraph(project);
    for (EngineComponent* component : consumers) {
        if (component->SortInputConnections())
            component->Rebuild();
    }
}

}  // namespace

// ---- NodeEditor ----

NodeEditor::NodeEditor()
{
    // Registers this editor as the instance and RestoreGraphLayout as the graph's layout restore
    // hook.
    g_instance = this;
    graphSetLayoutRestore(RestoreGraphLayout);
}

NodeEditor::~NodeEditor()
{
    // Only the current instance removes the hook and the pointer, so destroying an older editor
    // leaves the newer one's registration in place.
    if (g_instance != this)
        return;
    g_instance = nullptr;
    graphSetLayoutRestore(nullptr);
    // The detach modifier is set on first draw, so it is cleared only if a draw happened.
    if (initialised)
        NodeGraphWidget::SetLinkDetachModifier(nullptr);
}

NodeEditor* NodeEditor::Instance()
{
    return g_instance;
}

NodeGraphLayout* NodeEditor::LayoutFor(const Project* project) const
{
    // Null for a project this editor has never drawn.
    auto found = layouts.find(project);
    return found == layouts.end() ? nullptr : found->second.get();
}

void NodeEditor::PersistLayoutForGraph(Project* project)
{
    // The project's layout also becomes the widget's current one, which is why the window sets its
    // own layout again every frame.
    NodeGraphLayout* layout = LayoutFor(project);
    if (!layout) {
        // A null project logs an empty name.
        LOG_WARNING("No NodeEditor for project <%s>. Do not update graph layout", project ? project->name.c_str() : "");
        return;
    }
    NodeGraphWidget::SetCurrentLayout(layout);
    if (!CurrentComponents)
        return;
    for (EngineComponent* component : *CurrentComponents) {
        // A hidden node has no origin of its own: its stored place stays.
        const int slot = NodeGraphWidget::FindNode(component->id);
        if (slot < 0)
            continue;
        const ImVec2 origin = NodeGraphWidget::NodeAt(slot).origin;
        component->editorPosition = {origin.x, origin.y};
    }
}

NodeEditor* NodeEditorCreate()
{
    // One node editor per process: a second start-up replaces the one the
    // first made (not whichever editor was made last: tests make their own).
    static NodeEditor* made = nullptr;
    NodeEditor* previous = made;
    // The new editor is built before the old one is deleted. Its constructor takes over the
    // instance, so the old destructor finds itself no longer current and removes nothing.
    made = new NodeEditor;
    delete previous;
    return made;
}

void NodeEditorPersistLayout(NodeEditor* editor, Project* project)
{
    if (editor)
        editor->PersistLayoutForGraph(project);
}

// ---- Window ----

void DrawNodeEditorWindow(NodeEditor* editor)
{
    if (!editor)
        return;
    // From the first draw on, holding Ctrl detaches links.
    if (!editor->initialised) {
        NodeGraphWidget::SetLinkDetachModifier(&ImGui::GetIO().KeyCtrl);
        editor->initialised = true;
    }
    Project* project = CurrentProject;
    // Without a project or a component list, an empty window is shown.
    if (!project || !CurrentComponents) {
        ImGui::Begin("Simple node editor");
        ImGui::End();
        return;
    }
    // On a project change, the project's layout is created on its first visit and filled from the
    // stored positions.
    if (project != editor->lastDrawnProject) {
        auto found = editor->layouts.find(project);
        if (found == editor->layouts.end())
            found = editor->layouts.emplace(project, NodeGraphLayoutPtr(NodeGraphWidget::CreateLayout())).first;
        NodeGraphWidget::SetCurrentLayout(found->second.get());
        RestoreGraphLayout();
        editor->lastDrawnProject = project;
    }
    // Set again every frame, because PersistLayoutForGraph may have made another project's layout
    // current.
    NodeGraphWidget::SetCurrentLayout(editor->LayoutFor(project));

    if (!ImGui::Begin("Simple node editor")) {
        ImGui::End();
        return;
    }
    // Widget ids are scoped by the project path, so each project has its own.
    ImGui::PushID(project->path.c_str());

    const bool ctrl = ImGui::GetIO().KeyCtrl;
    // Ctrl+R clears the panning and places every node on a diagonal, hidden ones included:
    // (10,10), (20,20) and so on.
    if (ctrl && ImGui::IsKeyPressed(GLFW_KEY_R, true)) {
        NodeGraphWidget::GetCurrentLayout()->panning = ImVec2(0.0f, 0.0f);
        float step = 10.0f;
        for (EngineComponent* component : *CurrentComponents) {
            NodeGraphWidget::NodeAt(NodeGraphWidget::FindOrCreateNode(component->id)).origin = ImVec2(step, step);
            step += 10.0f;
        }
    }
    // Read here but handled in handleLinkEvents against the hovered node.
    const bool toggleKey = ctrl && ImGui::IsKeyPressed(GLFW_KEY_F, true);

    drawButtons(editor, project);
    ImGui::SameLine();
    ImGui::Text("Project:%s", project->name.c_str());
    DrawFailureText(editor->saveReport.failure);

    ImGui::BeginChild("NodeGraph", ImVec2(0.0f, 0.0f), false);
    ImGui::PushFont(uiSmallFont);
    NodeGraphStyle& style = NodeGraphWidget::GetStyle();
    style.nodeCornerRounding = 0.0f;
    style.linkThickness = 2.0f;
    NodeGraphWidget::BeginCanvas();

    // Rebuilt after the buttons, which may have deleted components this frame.
    GraphIndex& index = frameIndex();
    index.rebuild(*CurrentComponents);
    for (EngineComponent* component : *CurrentComponents) {
        if (!index.hidden(component))
            drawNode(editor, component);
    }
    submitLinks(index);
    // Read before EndCanvas, while the widget still reports its node drag.
    const bool dragEnded = NodeGraphWidget::GetCurrentLayout()->interaction == NodeGraphInteraction_DragNodes &&
                           ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    NodeGraphWidget::EndCanvas();

    handleLinkEvents(editor, index, toggleKey, project);
    ImGui::PopFont();
    ImGui::EndChild();

    // Last, so that it sees the clicks the widget handled this frame.
    updateSelection(editor, index, dragEnded, project);
    ImGui::PopID();
    ImGui::End();
}

// ---- Layout transfer ----

void RestoreGraphLayout()
{
    if (!CurrentComponents)
        return;
    for (EngineComponent* component : *CurrentComponents) {
        // Every component gets a slot, hidden ones too, so their places survive until they are
        // shown.
        const int slot = NodeGraphWidget::FindOrCreateNode(component->id);
        const EditorPosition& at = component->editorPosition;
        // A position saved as null reads back as NaN.
        NodeGraphWidget::NodeAt(slot).origin =
            ImVec2(std::isfinite(at.x) ? at.x : 0.0f, std::isfinite(at.y) ? at.y : 0.0f);
        // Components flagged selected are selected again in the widget.
        if (component->selected)
            NodeGraphWidget::AddToNodeSelection(component->id);
    }
}

void PlaceNewNode(EngineComponent* component)
{
    // (400, 200) on screen; a node already there stays beneath the new one,
    // which is drawn later.
    const ImVec2 panning = NodeGraphWidget::GetCurrentLayout()->panning;
    // The canvas point that shows at (400, 200) on screen: with panning (100, 50), the origin is
    // (300, 150).
    const ImVec2 at(400.0f - panning.x, 200.0f - panning.y);
    NodeGraphWidget::NodeAt(NodeGraphWidget::FindOrCreateNode(component->id)).origin = at;
    component->editorPosition = {at.x, at.y};
}

// ---- Graph edits ----

void RemoveComponentFromGraph(int32_t componentId)
{
    // Cuts every link from the removed component's pins into other components. OnInputDisconnected
    // is called once per erased link. The component is only taken off the list, not deleted.
    EngineComponent* removed = FindComponentById(componentId);
    if (!removed)
        return;
    tsl::robin_set<int32_t> removedPins;
    for (const InputPin* pin : removed->allInputs)
        removedPins.insert(pin->id);
    for (const OutputPin* pin : removed->allOutputs)
        removedPins.insert(pin->id);
    // Iterates a copy, so callbacks that change CurrentComponents cannot disturb the loop.
    const std::vector<EngineComponent*> others = *CurrentComponents;
    for (EngineComponent* component : others) {
        if (component == removed)
            continue;
        for (InputPin* pin : component->allInputs) {
            const size_t count = std::erase_if(pin->connections,
                                               [&removedPins](int32_t link) { return removedPins.count(link) != 0; });
            const int32_t pinId = pin->id;
            for (size_t i = 0; i < count; ++i)
                component->OnInputDisconnected(pinId);
        }
    }
    std::erase(*CurrentComponents, removed);
}

void CollectComponentWithInputs(EngineComponent* component, std::vector<int32_t>& ids)
{
    // Depth first in pin and link order, without recursion: chains can be long.
    struct Frame {
        EngineComponent* component;
        size_t pin;
        size_t link;
    };
    // A null component, or one already in ids, adds nothing, and its inputs are not walked again.
    if (!component || std::find(ids.begin(), ids.end(), component->id) != ids.end())
        return;
    ids.push_back(component->id);
    // Each frame holds the next pin and the next link to visit for one component.
    std::vector<Frame> stack{{component, 0, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.pin >= frame.component->allInputs.size()) {
            stack.pop_back();
            continue;
        }
        const InputPin* pin = frame.component->allInputs[frame.pin];
        if (frame.link >= pin->connections.size()) {
            ++frame.pin;
            frame.link = 0;
            continue;
        }
        // The link index is advanced before descending, so a frame resumes at the next link once
        // its child is done.
        EngineComponent* source = FindComponentByPinId(pin->connections[frame.link++]);
        if (source && std::find(ids.begin(), ids.end(), source->id) == ids.end()) {
            ids.push_back(source->id);
            stack.push_back({source, 0, 0});
        }
    }
}

bool IsPinTypeAccepted(int32_t pinId, const std::vector<int32_t>& types)
{
    // True when the pin is an input that takes one of the types, or an output that matches one.
    // False for an unknown pin.
    EngineComponent* owner = FindComponentByPinId(pinId);
    if (!owner)
        return false;
    if (const InputPin* input = findInputPin(owner, pinId))
        return inputTakesAny(*input, types);
    if (const OutputPin* output = findOutputPin(owner, pinId))
        return outputMatchesAny(*output, types);
    return false;
}

EngineComponent* CloneComponent(EngineComponent* source)
{
    if (!source || !CurrentComponents)
        return nullptr;
    const ComponentTypeInfo& type = ComponentTypeInfoFor(source->typeId);
    if (!type.factory)
        return nullptr;
    // A new component of the source's type, named "<name> Clone". Links are not copied.
    EngineComponent* clone = type.factory(fmt::format("{0} Clone", source->name));
    if (!clone)
        return nullptr;
    clone->AddChildPin();
    clone->AddEntityPin();
    CvarTreeNode* from = source->GetParameterTree();
    CvarTreeNode* to = clone->GetParameterTree();
    if (from && to) {
        std::string text = CvarTreeToJson(from);
        if (!text.empty()) {
            // The text names its branch: the clone's must match while loading.
            to->name = from->name;
            // Fresh ids: keys and parameter links refer to parameters by id.
            CvarTreeLoadFromJson(text, 2, to, CvarLoadIds::Fresh);
            to->name = clone->name;
        }
        // Exposed parameters come with their inputs, unlinked.
        std::vector<Cvar*> parameters;
        // Every collected parameter marked graphExposed that lacks an input gets one.
        for (Cvar* parameter : CvarTreeCollect(parameters, to, -1)) {
            const bool hasPin = std::any_of(clone->allInputs.begin(), clone->allInputs.end(),
                                            [parameter](const InputPin* pin) { return pin->parameter == parameter; });
            if (parameter->graphExposed && !hasPin)
                clone->AddParameterInput(parameter);
        }
    }
    // Appended last, so it is drawn above earlier nodes, and placed at the fixed screen point.
    CurrentComponents->push_back(clone);
    PlaceNewNode(clone);
    return clone;
}

bool ConnectPins(int32_t startPinId, int32_t endPinId)
{
    EngineComponent* start = FindComponentByPinId(startPinId);
    EngineComponent* end = FindComponentByPinId(endPinId);
    // Refused when either pin is unknown or both pins belong to one component.
    if (!start || !end || start == end)
        return false;
    // When the start pin is not an output, the start is taken as the consumer. Refused when the
    // pins then do not form an output and an input.
    const bool startIsOutput = findOutputPin(start, startPinId) != nullptr;
    EngineComponent* source = startIsOutput ? start : end;
    EngineComponent* consumer = startIsOutput ? end : start;
    const int32_t outputId = startIsOutput ? startPinId : endPinId;
    const int32_t inputId = startIsOutput ? endPinId : startPinId;
    OutputPin* output = findOutputPin(source, outputId);
    InputPin* input = findInputPin(consumer, inputId);
    if (!output || !input)
        return false;
    if (!InputAcceptsType(*input, output->type)) {
        // A refused type is reported both in the log and in the event log.
        const std::string message = RefusedLinkMessage(*consumer, *input, *source, *output);
        LOG_WARNING("%s", message.c_str());
        EventLog::AddLogLine("%s", message.c_str());
        return false;
    }
    // A multi input keeps one copy of each output and re-sorts its links. Any other input replaces
    // its link. OnInputConnected is called even when the link already existed.
    if (input->multi) {
        if (std::find(input->connections.begin(), input->connections.end(), outputId) == input->connections.end())
            input->connections.push_back(outputId);
        consumer->SortInputConnections();
    } else {
        input->connections = {outputId};
    }
    consumer->OnInputConnected(inputId);
    return true;
}

// ---- Saving ----

void save_project_callback()
{
    Project* project = CurrentProject;
    if (!project)
        return;
    // Typed text still counting down is saved too, whichever project holds it.
    ShaderEditorWritePending(shaderEditorState);
    if (NodeEditor* editor = NodeEditor::Instance())
        editor->PersistLayoutForGraph(project);
    // The order matches the button: pending shader text, node positions, then the graph file and
    // the resources file in the project's folder.
    GraphManager::Save(dataJoinPath(fmt::format("{0}/graph.json", project->path)));
    ResourceManagerStorage::SaveJson(dataJoinPath(fmt::format("{0}/resources.json", project->path)));
    // The gradients belong to the global project; its file is written from
    // that one storage whichever project is being saved.
    if (GlobalProject)
        ResourceManagerStorage::SaveGradientsJson(dataJoinPath(fmt::format("{0}/resources.json", GlobalProject->path)));
}
