/*
 * Draws the node configuration window: for each component selected in the node editor, it shows a
 * tag list, a name field and the component's parameter tree as nested, tinted collapsible headers.
 * DrawNodeConfigurationEditor finds each selected id among CurrentComponents. DrawCvarTreeNode
 * then walks the branches recursively and passes each claimed parameter to
 * ui_handle_cvar_tree_node_cvar. That function picks a widget by the parameter's type, writes
 * edits straight into the Cvar and returns whether anything changed. A change is reported to the
 * nearest owning component, and a row may also set a keyframe at the shared editFrame.
 */
#include "editor/inspector.h"

#include "app/keyframes.h"
#include "app/sequence.h"
#include "editor/curve_edit.h"
#include "editor/node_editor.h"
#include "editor/shader_editor.h"
#include "editor/ui.h"
#include "engine/log.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/ids.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "scene/material.h"

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kExposedGreen(0.3f, 1.0f, 0.3f, 1.0f);
// Colours for the K button: orange-brown when a key sits on the edit frame, green when the
// parameter has keys only on other frames.
const ImVec4 kKeyAtFrame(0.7f, 0.3f, 0.1f, 1.0f);
const ImVec4 kKeysElsewhere(0.3f, 1.0f, 0.1f, 1.0f);
const ImVec4 kMissingResource(0.8f, 0.2f, 0.2f, 1.0f);

// Returns false when the parameter has no track; otherwise scans the track's keys for an exact
// frame match.
bool hasKeyAtFrame(const Cvar* cvar, int32_t frame)
{
    const KeyframeTrack* track = FindKeyframeTrack(cvar);
    if (!track)
        return false;
    return std::any_of(track->keys.begin(), track->keys.end(), [&](const Keyframe& k) { return k.frame == frame; });
}

// The types that get the CV button, which toggles a graph input; every other type gets a spacer of
// the same width so the columns line up.
bool exposable(CvarType type)
{
    switch (type) {
    case CvarType::Float:
    case CvarType::Int:
    case CvarType::Color:
    case CvarType::Vec3:
    case CvarType::Enum:
    case CvarType::Bool:
    case CvarType::Resource:
    case CvarType::Vec2: return true;
    default: return false;
    }
}

// The text colour is pushed for this one button only, so the style stack is balanced again before
// returning.
bool colouredButton(const char* label, const ImVec4& textColour)
{
    ImGui::PushStyleColor(ImGuiCol_Text, textColour);
    const bool clicked = ImGui::Button(label);
    ImGui::PopStyleColor();
    return clicked;
}

// ---- Rows by kind ----

bool enumRow(const char* label, Cvar* cvar, float halfWidth)
{
    // An index of -1 means the enum has no names; the row then draws nothing and reports no
    // change.
    const int32_t index = InspectorEnumIndex(cvar);
    if (index < 0)
        return false;
    const int32_t count = CvarEnumCount(cvar);
    bool changed = false;
    ImGui::SetNextItemWidth(halfWidth);
    if (ImGui::BeginCombo(label, cvar->enumNames[index], ImGuiComboFlags_HeightLargest)) {
        for (int32_t j = 0; j < count; ++j) {
            if (ImGui::Selectable(cvar->enumNames[j], j == index)) {
                // The choice is stored as a float index in value[0], like the other scalar kinds.
                cvar->value[0] = float(j);
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

// Never a change: the users of a curve sample it every frame, so its edits
// are told to no one.
void curveRow(Cvar* cvar)
{
    if (!cvar->curve)
        return;
    CvarCurve& curve = *cvar->curve;
    // Clamped only to pick the preview name, so an out-of-range interpolation still shows an
    // entry; the field is written only when an entry is selected.
    const int32_t shown = std::clamp(curve.interpolation, 0, kCurveInterpolationCount - 1);
    if (ImGui::BeginCombo("Interpolation Type", kCurveInterpolationNames[shown])) {
        for (int32_t j = 0; j < kCurveInterpolationCount; ++j) {
            if (ImGui::Selectable(kCurveInterpolationNames[j], j == shown))
                curve.interpolation = j;
        }
        ImGui::EndCombo();
    }
    CurveEdit edit(&curve);
    // The editor spans x from 0 to 1, and y from 0 to 1 with 0.075 extra on each side.
    edit.ValueRangeMin() = ImVec2(0.0f, -0.075f);
    edit.ValueRangeMax() = ImVec2(1.0f, 1.075f);
    EditCurveWidget(edit, ImVec2(ImGui::GetContentRegionAvail().x, 100.0f));
}

// Entries: the root of the declared material, then every material made under it.
std::vector<Material*> materialChoices(const Cvar* cvar)
{
    std::vector<Material*> choices;
    Material* root = cvar->defaultMaterial;
    if (!root)
        return choices;
    // Following the root links means any member of a material family yields the same list: the
    // root, then the root's direct clones.
    while (root->root)
        root = root->root;
    choices.push_back(root);
    choices.insert(choices.end(), root->clones.begin(), root->clones.end());
    return choices;
}

// Both the text's row and "-> Editor" use the label as their ID scope.
bool textRow(CvarTreeNode* node, const char* label, Cvar* cvar)
{
    // Without the text-editor flag, the text is a plain one-line field.
    if (!cvar->textEditor)
        return ImGui::InputText(label, &cvar->text);
    ImGui::PushID(label);
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    if (ImGui::Button("-> Editor")) {
        // The uuid is assigned on first use so that the shader editor can refer to this parameter.
        if (cvar->uuid == 0)
            cvar->uuid = nextUniqueId();
        EngineComponent* owner = CvarTreeNode::FindOwner(node);
        // The text goes to the shader editor only when an owner exists, the editor is not already
        // on this uuid, and the uuid is found in the owner's parameter tree.
        if (owner && ShaderEditorAssignedUid(shaderEditorState) != cvar->uuid &&
            CvarTreeFindByUuid(cvar->uuid, owner->GetParameterTree()))
            ShaderEditorAssign(shaderEditorState, owner->id, cvar->uuid, cvar->text);
    }
    // The multiline field leaves 50 pixels free at the right of the content region.
    const float width = ImGui::GetWindowContentRegionMax().x - 50.0f;
    const bool changed = ImGui::InputTextMultiline("##TextEditor", &cvar->text, ImVec2(width, 150.0f));
    ImGui::PopID();
    return changed;
}

}  // namespace

// ---- Conversions ----

uint32_t InspectorIntAsUnsigned(float value)
{
    // Through a signed 32-bit value: a negative float converted straight to
    // an unsigned type is undefined.
    return uint32_t(CvarToInt(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0));
}

// Reverses InspectorIntAsUnsigned through a signed 32-bit value: a typed 4294967295 is stored as
// -1.0f, and the stored -1 is shown as 4294967295.
float InspectorUnsignedAsValue(uint32_t shown)
{
    return float(int32_t(shown));
}

int32_t InspectorEnumIndex(const Cvar* cvar)
{
    const int32_t count = CvarEnumCount(cvar);
    if (count <= 0)
        return -1;
    return CvarToInt(cvar->value[0], 0, count - 1, 0);
}

// A key is set when K is clicked, or when the value changed and a key already exists on this
// frame; an edit on a frame without a key adds none.
bool InspectorSetsKeyframe(bool keyClicked, bool keyAtEditFrame, bool changed)
{
    return keyClicked || (keyAtEditFrame && changed);
}

// A grey probe (all channels equal) has no hue, so the base is returned unchanged. Otherwise the
// result keeps the base's saturation, value and alpha and takes the probe's hue.
ImVec4 HueFromColour(const ImVec4& base, const float probe[3])
{
    if (probe[0] == probe[1] && probe[1] == probe[2])
        return base;
    float probeHue = 0.0f, probeSaturation = 0.0f, probeValue = 0.0f;
    ImGui::ColorConvertRGBtoHSV(probe[0], probe[1], probe[2], probeHue, probeSaturation, probeValue);
    float hue = 0.0f, saturation = 0.0f, value = 0.0f;
    ImGui::ColorConvertRGBtoHSV(base.x, base.y, base.z, hue, saturation, value);
    ImVec4 result(0.0f, 0.0f, 0.0f, base.w);
    ImGui::ColorConvertHSVtoRGB(probeHue, saturation, value, result.x, result.y, result.z);
    return result;
}

// ---- One parameter row ----

bool ui_handle_cvar_tree_node_cvar(CvarTreeNode* node, Cvar* cvar)
{
    const char* label = cvar->label.empty() ? cvar->name.c_str() : cvar->label.c_str();
    // The content width is truncated to whole pixels before halving.
    const float halfWidth = float(int32_t(ImGui::GetWindowContentRegionMax().x)) / 2.0f;

    // Label-only rows show their text wrapped, or the label with value[0]; they are never
    // editable, report no change and set no keyframe.
    if (cvar->labelOnly) {
        ImGui::Indent();
        if (!cvar->text.empty())
            ImGui::TextWrapped("%s", cvar->text.c_str());
        else
            ImGui::Text("%s %.3f", label, cvar->value[0]);
        ImGui::Unindent();
        return false;
    }

    // The record itself tells rows apart: two parameters of one name in a
    // branch must not share their widgets' state.
    ImGui::PushID(cvar);

    bool keyClicked = false;
    const int32_t frame = editFrame;
    // The CV and K buttons appear only for nodes with an owner; when a button is absent, a Dummy
    // of its width keeps the row aligned.
    if (node->owner) {
        if (exposable(cvar->type)) {
            ImGui::SetNextItemWidth(20.0f);
            if (colouredButton("CV", cvar->graphExposed ? kExposedGreen : kWhite)) {
                // The flag is flipped before the owner is told, so ToggleParameterInput sees the
                // new state.
                cvar->graphExposed = cvar->graphExposed ? 0 : 1;
                node->owner->ToggleParameterInput(cvar);
            }
        } else {
            ImGui::Dummy(ImVec2(20.0f, 0.0f));
        }
        ImGui::SameLine();
        if (cvar->keyframable) {
            ImVec4 colour = kWhite;
            // White means no keys at all; otherwise the colour tells a key on this frame from keys
            // only elsewhere.
            if (HasKeyframes(cvar))
                colour = hasKeyAtFrame(cvar, frame) ? kKeyAtFrame : kKeysElsewhere;
            keyClicked = colouredButton("K", colour);
        } else {
            ImGui::Dummy(ImVec2(16.0f, 0.0f));
        }
        ImGui::SameLine();
    }

    bool changed = false;
    switch (cvar->type) {
    case CvarType::Float:
        // Equal min and max mean no range is declared, so a plain number field is shown instead of
        // a slider.
        if (cvar->min != cvar->max) {
            ImGui::SetNextItemWidth(halfWidth);
            changed = ImGui::SliderFloat(label, &cvar->value[0], cvar->min, cvar->max, "%.5f");
        } else {
            changed = ImGui::InputScalar(label, ImGuiDataType_Float, &cvar->value[0]);
        }
        break;
    case CvarType::Int: {
        // Shown as unsigned: a stored -1 appears as 4294967295. The field reports a change only on
        // Enter, but the converted value is written back to value[0] on every draw.
        uint32_t shown = InspectorIntAsUnsigned(cvar->value[0]);
        ImGui::SetNextItemWidth(halfWidth);
        changed = ImGui::InputScalar(label, ImGuiDataType_U32, &shown, nullptr, nullptr, "%u",
                                     ImGuiInputTextFlags_EnterReturnsTrue);
        cvar->value[0] = InspectorUnsignedAsValue(shown);
        break;
    }
    case CvarType::Button: changed = ImGui::Button(label); break;
    case CvarType::Color:
        ImGui::SetNextItemWidth(halfWidth);
        changed = ImGui::ColorEdit4(label, cvar->value,
                                    ImGuiColorEditFlags_Float | ImGuiColorEditFlags_HDR |
                                        (cvar->hasAlpha ? 0 : ImGuiColorEditFlags_NoAlpha));
        break;
    case CvarType::Vec3:
    case CvarType::Vec2: {
        // fineStep scales both the drag speed and the limits: ±150 at 0.1 per pixel, or ±1500 at
        // 1.
        const float speed = cvar->fineStep ? 0.1f : 1.0f;
        ImGui::SetNextItemWidth(halfWidth);
        if (cvar->type == CvarType::Vec3)
            changed = ImGui::DragFloat3(label, cvar->value, speed, -1500.0f * speed, 1500.0f * speed, "%.6f");
        else
            changed = ImGui::DragFloat2(label, cvar->value, speed, -1500.0f * speed, 1500.0f * speed, "%.6f");
        break;
    }
    case CvarType::Enum: changed = enumRow(label, cvar, halfWidth); break;
    case CvarType::Curve: curveRow(cvar); break;
    case CvarType::Material: {
        const std::vector<Material*> choices = materialChoices(cvar);
        // With no declared material, nothing is drawn.
        if (choices.empty())
            break;
        const auto found = std::find(choices.begin(), choices.end(), cvar->material);
        // A current material that is not in the list previews the root but stays unchanged until
        // an entry is chosen.
        const size_t selected = found == choices.end() ? 0 : size_t(found - choices.begin());
        ImGui::SetNextItemWidth(halfWidth);
        if (ImGui::BeginCombo(label, choices[selected]->name.c_str())) {
            for (size_t i = 0; i < choices.size(); ++i) {
                // Entries are told apart by index, because materials in one family may share a
                // name.
                ImGui::PushID(int(i));
                if (ImGui::Selectable(choices[i]->name.c_str(), i == selected)) {
                    LOG_INFO("Selected material:%d : %s", int(i), choices[i]->name.c_str());
                    cvar->material = choices[i];
                    changed = true;
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        break;
    }
    case CvarType::Bool: {
        // Stored as 1 or 0 in value[0]; anything above 0.5 reads as ticked.
        bool ticked = cvar->value[0] > 0.5f;
        changed = ImGui::Checkbox(label, &ticked);
        cvar->value[0] = ticked ? 1.0f : 0.0f;
        break;
    }
    case CvarType::Resource: {
        // A parameter without a resource type draws nothing.
        if (cvar->resourceType == 0)
            break;
        ImGui::BeginGroup();
        const std::vector<ResourceHead*> resources =
            CurrentStorage ? ResourceManagerStorage::GetAllOfType(CurrentStorage, cvar->resourceType)
                           : std::vector<ResourceHead*>();
        std::vector<const char*> entries;
        // Entry 0 is the current name, or "<undefined>" when empty; stored resources start at 1.
        // selected becomes the index of the matching name and stays 0 when none matches.
        entries.push_back(cvar->text.empty() ? "<undefined>" : cvar->text.c_str());
        int selected = 0;
        for (ResourceHead* resource : resources) {
            if (resource->name == cvar->text)
                selected = int(entries.size());
            entries.push_back(resource->name.c_str());
        }
        // Missing means a name is set but no stored resource of this type carries it, for example
        // when there is no storage; the combo is then drawn in red.
        const bool missing = !cvar->text.empty() && selected == 0;
        if (!cvar->text.empty()) {
            if (ImGui::Button("Rem")) {
                cvar->text.clear();
                // Entry 0 is reset so the combo drawn this frame already shows the cleared state.
                entries[0] = "<undefined>";
                selected = 0;
                changed = true;
            }
            ImGui::SameLine();
        }
        if (missing)
            ImGui::PushStyleColor(ImGuiCol_Text, kMissingResource);
        ImGui::SetNextItemWidth(halfWidth);
        int chosen = selected;
        if (ImGui::Combo(label, &chosen, entries.data(), int(entries.size()), 20)) {
            const std::string entry = entries[size_t(chosen)];
            LOG_INFO("Selected resource:%d : %s", chosen, entry.c_str());
            // Choosing entry 0 clears the name; any other entry stores that resource's name.
            cvar->text = chosen == 0 ? std::string() : entry;
            changed = true;
        }
        if (missing)
            ImGui::PopStyleColor();
        // Remap and clamp appear only for textures with showTextureRemap; each one counts as a
        // change of its own.
        if (cvar->resourceType == PinType::Texture && cvar->showTextureRemap) {
            float remap[2] = {cvar->remapFrom, cvar->remapTo};
            ImGui::SetNextItemWidth(halfWidth);
            if (ImGui::DragFloat2("Remap", remap, 0.001f, -1.0f, 2.0f, "%.3f")) {
                cvar->remapFrom = remap[0];
                cvar->remapTo = remap[1];
                changed = true;
            }
            ImGui::SameLine();
            bool clip = cvar->clip01 != 0;
            if (ImGui::Checkbox("Clamp to [0,1]", &clip)) {
                cvar->clip01 = clip ? 1 : 0;
                changed = true;
            }
        }
        ImGui::EndGroup();
        break;
    }
    case CvarType::Text: changed = textRow(node, label, cvar); break;
    default: break;
    }

    // The key check comes after the edit and runs for every row type, buttons included.
    if (InspectorSetsKeyframe(keyClicked, hasKeyAtFrame(cvar, frame), changed))
        SetKeyframe(cvar, frame);

    ImGui::PopID();
    return changed;
}

// ---- Branches ----

void DrawCvarTreeNode(CvarTreeNode* node)
{
    // Hidden nodes and nodes with neither children nor parameters are skipped.
    if (!node || !node->visible || (node->children.empty() && node->cvars.empty()))
        return;
    // A leaf whose parameters are all unclaimed is skipped; a branch with children is still drawn
    // even when all its own parameters are unclaimed.
    if (node->children.empty() &&
        std::all_of(node->cvars.begin(), node->cvars.end(), [](const Cvar* c) { return c->unclaimed; }))
        return;

    // The header reads "name (label)" when a label is set, for example "Blur (Pass 2)".
    const std::string header = node->label.empty() ? node->name : fmt::format("{0} ({1})", node->name, node->label);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImVec4 headerColour = style.Colors[ImGuiCol_Header];
    ImVec4 activeColour = style.Colors[ImGuiCol_HeaderActive];
    // Alpha is multiplied by the global style alpha so the pushed colours fade like the default
    // ones.
    headerColour.w *= style.Alpha;
    activeColour.w *= style.Alpha;
    ImGui::PushStyleColor(ImGuiCol_Header, HueFromColour(headerColour, node->color));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, HueFromColour(activeColour, node->color));

    ImGuiTreeNodeFlags flags =
        ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_AllowItemOverlap | ImGuiTreeNodeFlags_FramePadding;
    if (node->open)
        flags |= ImGuiTreeNodeFlags_DefaultOpen;
    // The header's ID comes from its text. DefaultOpen only seeds the state ImGui stores for that
    // ID, and the result is copied back to node->open below.
    const bool open = ImGui::TreeNodeBehavior(ImGui::GetID(header.c_str()), flags, header.c_str());
    if (open) {
        // Children and parameters are scoped by the node's name, so same-named rows in different
        // branches do not collide.
        ImGui::PushID(node->name.c_str());
        ImGui::BeginGroup();
        for (CvarTreeNode* child : node->children)
            DrawCvarTreeNode(child);
        for (Cvar* cvar : node->cvars) {
            if (cvar->unclaimed)
                continue;
            if (ui_handle_cvar_tree_node_cvar(node, cvar)) {
                // A change goes to the nearest owner found from this node, which may be an
                // ancestor.
                if (EngineComponent* owner = CvarTreeNode::FindOwner(node))
                    owner->OnParameterChanged(cvar);
            }
        }
        ImGui::PopID();
        ImGui::EndGroup();
        ImGui::TreePop();
    }
    // Both tint colours are popped whether or not the header is open.
    ImGui::PopStyleColor(2);
    node->open = open ? 1 : 0;
}

// ---- Tags ----

void DrawTagsEditor(EngineComponent* component)
{
    // Tags are edited on copies. Removed ones are left out of kept, and the component's tags are
    // replaced only when something changed. For example, with [a, b] and b removed, kept is [a],
    // and Add Tag then appends "New Tag 1".
    const std::vector<std::string> tags = component->GetTags();
    std::vector<std::string> kept;
    bool changed = false;
    ImGui::PushID("Tags");
    for (size_t i = 0; i < tags.size(); ++i) {
        std::string working = tags[i];
        // Every field shares the label "Tag", so each one gets an ID scope from its index.
        ImGui::PushID(fmt::format("Tag{0}", i).c_str());
        const bool edited = ImGui::InputText("Tag", &working);
        ImGui::SameLine();
        if (ImGui::Button("Remove")) {
            changed = true;
        } else {
            kept.push_back(std::move(working));
            changed = changed || edited;
        }
        ImGui::PopID();
    }
    if (ImGui::Button("Add Tag")) {
        kept.push_back(fmt::format("New Tag {0}", kept.size()));
        changed = true;
    }
    ImGui::PopID();
    if (changed)
        component->tags = std::move(kept);
}

// ---- The window ----

void DrawNodeConfigurationEditor()
{
    ImGui::Begin("Node Configuration Editor");
    ImGui::BeginChild("NodeConfigurationEditor", ImVec2(0.0f, 0.0f), false, 0);
    if (nodeEditor && CurrentComponents) {
        // The loop runs over a copy of the selection.
        const std::vector<int32_t> selection = nodeEditor->selection;
        for (size_t s = 0; s < selection.size(); ++s) {
            const auto found =
                std::find_if(CurrentComponents->begin(), CurrentComponents->end(),
                             [&](const EngineComponent* c) { return c && c->id == selection[s]; });
            // Selected ids with no matching component are skipped.
            if (found == CurrentComponents->end())
                continue;
            EngineComponent* component = *found;
            // Everything for one component is scoped by its id, so two selected components keep
            // separate widget state.
            ImGui::PushID(selection[s]);
            DrawTagsEditor(component);
            if (CvarTreeNode* tree = component->GetParameterTree()) {
                if (ImGui::InputText("Name", &component->name, ImGuiInputTextFlags_EnterReturnsTrue))
                    component->OnRenamed();
                // The component is marked selected and notified on every frame it is shown.
                component->selected = true;
                component->OnSelected(true);
                // Forced open on every draw, so the root header never stays collapsed.
                tree->open = 1;
                DrawCvarTreeNode(tree);
                // The root is renamed after drawing, so a new name shows in the header on the next
                // frame.
                tree->name = component->name;
            }
            // Separators go only between components, not after the last one.
            if (s + 1 < selection.size())
                ImGui::Separator();
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    ImGui::End();
}
