#pragma once
// The component inspector, "Node Configuration Editor": for every component
// selected in the node editor, its tags, its name and its parameter tree, one
// collapsible header per branch and one row per parameter with a widget for
// the parameter's kind. An edit writes the Cvar and tells the owner of the
// parameter's branch (OnParameterChanged) at once. Rows of a component's top
// branch also expose the parameter as an input ("CV") and set keyframes ("K").

#include <imgui.h>

#include <cstdint>

class CvarTreeNode;
class EngineComponent;
struct Cvar;

void DrawNodeConfigurationEditor();
// The branch, its children and its rows (nothing for an empty or hidden branch).
void DrawCvarTreeNode(CvarTreeNode* node);
// One row; true when the user changed the parameter in this frame.
bool ui_handle_cvar_tree_node_cvar(CvarTreeNode* node, Cvar* cvar);
// One editable row per tag with "Remove", and "Add Tag"; the component's tag
// list is replaced only in a frame in which something changed.
void DrawTagsEditor(EngineComponent* component);

// The probe's hue with the base's saturation, value and alpha; the base
// itself when the probe is grey.
ImVec4 HueFromColour(const ImVec4& base, const float probe[3]);

// ---- Value conversions of the rows ----
// An int parameter as its unsigned 32-bit form (-5 is 4294967291), and back.
uint32_t InspectorIntAsUnsigned(float value);
float InspectorUnsignedAsValue(uint32_t shown);
// The item an enum parameter shows: its value limited to the list (a negative
// value shows the first item); -1 without items.
int32_t InspectorEnumIndex(const Cvar* cvar);
// Whether a row sets a key at the edit frame: "K" clicked, or a change while a
// key sits at that frame.
bool InspectorSetsKeyframe(bool keyClicked, bool keyAtEditFrame, bool changed);
