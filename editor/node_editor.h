#pragma once
// The node editor: the working project's component graph as nodes and links
// in the window "Simple node editor", turning gestures into graph edits
// (links made and removed, components cloned and deleted, nodes arranged,
// collapsed and selected). It keeps one node layout per project and moves
// node positions between a layout and the components' stored editor
// positions, which "graph.json" keeps.

#include "editor/node_graph_widget.h"
#include "editor/save_report.h"

#include <tsl/robin_map.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EngineComponent;
struct Project;

struct NodeGraphLayoutDeleter {
    void operator()(NodeGraphLayout* layout) const { NodeGraphWidget::DestroyLayout(layout); }
};
using NodeGraphLayoutPtr = std::unique_ptr<NodeGraphLayout, NodeGraphLayoutDeleter>;

struct NodeEditor {
    // The one node editor of the process. While it exists a loaded graph
    // restores its node positions into the current layout.
    NodeEditor();
    ~NodeEditor();
    NodeEditor(const NodeEditor&) = delete;
    NodeEditor& operator=(const NodeEditor&) = delete;

    // Null when the editor does not run.
    static NodeEditor* Instance();

    // Node origins of the project's layout become the stored editor positions
    // of the current component list (pass the current project).
    void PersistLayoutForGraph(Project* project);
    // Null until the project was shown.
    NodeGraphLayout* LayoutFor(const Project* project) const;

    // While a link is dragged: the types the dragged pin gives or accepts.
    std::vector<int32_t> dragTypes;
    bool dragFromOutput = false;
    bool initialised = false;
    // Component ids, in selection order, as selected at the end of the last draw.
    std::vector<int32_t> selection;
    tsl::robin_map<const Project*, NodeGraphLayoutPtr> layouts;
    const Project* lastDrawnProject = nullptr;
    // What the last "SaveGraphLayout" could not write.
    SaveReport saveReport;
};

// The editor shell's entries: the one node editor, and its layout persisted
// for a project (nothing without an editor).
NodeEditor* NodeEditorCreate();
void NodeEditorPersistLayout(NodeEditor* editor, Project* project);
void DrawNodeEditorWindow(NodeEditor* editor);

// Stored editor positions of the current component list into the current
// layout; nodes of components whose selected flag is set are selected.
void RestoreGraphLayout();
// A new component's node at (400, 200) minus the panning, also where another
// node is; stored in the component too.
void PlaceNewNode(EngineComponent* component);

// Unlinks the component from every other component of the current list
// (each consumer hears OnInputDisconnected once per removed link), then
// removes it from the list. It is not destroyed.
void RemoveComponentFromGraph(int32_t componentId);
// The component's id and, recursively, those of every component feeding it;
// `ids` keeps insertion order and holds each id once.
void CollectComponentWithInputs(EngineComponent* component, std::vector<int32_t>& ids);
// Input pin: one of its accepted types is among the types. Output pin: its
// type is. A component reference matches any type. False for an unknown pin.
bool IsPinTypeAccepted(int32_t pinId, const std::vector<int32_t>& types);

// A new component of the source's type with every parameter value copied
// (not its links, tags or keys), named "{0} Clone" (a second clone of the
// same source has the same name), appended to the current list and placed;
// null when the type cannot be created.
EngineComponent* CloneComponent(EngineComponent* source);
// Makes the link in the current component list: refused, with a message,
// when the input does not take the output's type. A single input's link is
// replaced, a multi input's appended once; the consumer hears
// OnInputConnected. False when nothing was linked.
bool ConnectPins(int32_t startPinId, int32_t endPinId);

// The editor's shutdown callback: the current project's node layout, then
// its "graph.json" and "resources.json", then the shared gradients.
void save_project_callback();
