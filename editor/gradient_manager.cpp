#include "editor/gradient_manager.h"

#include "editor/gradient_widget.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "scene/gradient_texture.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

namespace {

constexpr const char* kInterpolationNames[] = {"Linear", "LABSpline"};
constexpr float kItemWidth = 256.0f;
constexpr float kFrameWidth = 512.0f;

// ---- Where gradients live ----
// The global project's storage owns every gradient and saves them; each
// project's storage holds the same records, so every edit, name and removal
// goes to all of them.

ResourceManagerStorage* gradientOwner()
{
    return GlobalProject ? GlobalProject->resources.get() : CurrentStorage;
}

std::vector<ResourceManagerStorage*> gradientHolders()
{
    std::vector<ResourceManagerStorage*> holders;
    auto add = [&holders](ResourceManagerStorage* storage) {
        if (storage && std::find(holders.begin(), holders.end(), storage) == holders.end())
            holders.push_back(storage);
    };
    add(gradientOwner());
    add(CurrentStorage);
    for (Project* project : ProjectList)
        add(project->resources.get());
    return holders;
}

// Another record than this one has the name in some holder.
bool nameTaken(const std::string& name, const ResourceHead* record = nullptr)
{
    for (ResourceManagerStorage* storage : gradientHolders()) {
        const ResourceHead* held = storage->Find(name);
        if (held && held != record)
            return true;
    }
    return false;
}

void addGradient(const std::string& name, std::unique_ptr<ColorGradient> gradient)
{
    GradientRecord* record = ResourceManagerStorage::AddGradient(gradientOwner(), name, std::move(gradient));
    if (!record || !gradientOwner()->Holds(record))
        return;
    for (ResourceManagerStorage* storage : gradientHolders())
        ResourceManagerStorage::Insert(storage, record);
}

// Takes the record out of every holder, found by its address: while its name
// is typed it is not the name the holders know it by. Answers that name.
std::string takeOut(GradientRecord* record, std::vector<ResourceManagerStorage*>* holding = nullptr)
{
    std::string key;
    for (ResourceManagerStorage* storage : gradientHolders()) {
        for (auto entry = storage->records.begin(); entry != storage->records.end(); ++entry) {
            if (entry->second == record) {
                key = entry->first;
                storage->records.erase(entry);
                if (holding)
                    holding->push_back(storage);
                break;
            }
        }
    }
    return key;
}

// Enter on the typed name: the record goes back into its holders under it. An
// empty or taken name is refused and the record keeps the name it had, so it
// is still listed and saved.
void renameGradient(GradientRecord* record)
{
    std::vector<ResourceManagerStorage*> holding;
    const std::string key = takeOut(record, &holding);
    if (record->name != key && (record->name.empty() || nameTaken(record->name, record))) {
        const std::string message =
            record->name.empty() ? fmt::format("Gradient <{0}> keeps its name: a gradient needs one", key)
                                 : fmt::format("Gradient <{0}> keeps its name: <{1}> is taken", key, record->name);
        LOG_WARNING("%s", message.c_str());
        EventLog::AddLogLine("%s", message.c_str());
        record->name = key;
    }
    for (ResourceManagerStorage* storage : holding)
        ResourceManagerStorage::Insert(storage, record);
}

// The record and its gradient stay allocated with their storage, as every
// record that leaves a storage does: a component may still point at them.
void deleteGradient(GradientManagerState* state, GradientRecord* record)
{
    takeOut(record);
    const ColorGradient* gradient = record->gradient.get();
    GradientWidgetMap& map = gradientWidgetMap();
    auto entry = map.find(gradient);
    if (entry != map.end()) {
        GradientWidgetForget(entry->second.get());
        map.erase(entry);
    }
    if (state->selected == gradient)
        state->selected = nullptr;
}

// prefix + 1, or 2, 3, ... until the current storage has no resource of the
// name (its look-up logs the one it does not find) and no other holder has it.
std::string freeName(const std::string& prefix)
{
    for (int i = 1;; ++i) {
        std::string name = prefix + std::to_string(i);
        if (!ResourceManagerStorage::get_by_name(name) && !nameTaken(name))
            return name;
    }
}

ImGradient* workingCopy(ColorGradient* gradient, bool* dirty)
{
    GradientWidgetMap& map = gradientWidgetMap();
    auto entry = map.find(gradient);
    if (entry != map.end())
        return entry->second.get();
    auto copy = std::make_unique<ImGradient>();
    copy->marks.reserve(gradient->entries.size());
    for (const GradientEntry& key : gradient->entries)
        GradientAddMark(copy.get(), key.r, key.g, key.b, std::clamp(key.position, 0.0f, 1.0f));
    // One refresh gives what a refresh after each mark would: the sort is
    // stable and the cache depends on the marks only. Linear in the keys.
    GradientWidgetRefresh(copy.get());
    *dirty = true;
    ImGradient* result = copy.get();
    map.emplace(gradient, std::move(copy));
    return result;
}

void writeBack(ColorGradient* gradient, const ImGradient& copy)
{
    gradient->entries.clear();
    gradient->entries.reserve(copy.marks.size());
    for (const auto& mark : copy.marks)
        gradient->entries.push_back(GradientEntry{mark->r, mark->g, mark->b, 1.0f, mark->position});
}

void interpolationCombo(ColorGradient* gradient)
{
    const int current = std::clamp(gradient->interpolation, 0, 1);
    if (!ImGui::BeginCombo("Interpolation", kInterpolationNames[current]))
        return;
    for (int i = 0; i < 2; ++i) {
        if (ImGui::Selectable(kInterpolationNames[i], i == gradient->interpolation))
            gradient->interpolation = i;
    }
    ImGui::EndCombo();
}

// One gradient's frame; false when it was deleted.
bool drawGradient(GradientManagerState* state, GradientRecord* record, bool* dirty)
{
    ColorGradient* gradient = record->gradient.get();
    const bool selected = state->selected == gradient;
    ImGui::PushID(record);
    ImGui::BeginChild(ImGui::GetID("GradientEditor"), ImVec2(kFrameWidth, selected ? 500.0f : 64.0f));
    ImGui::PushItemWidth(kItemWidth);
    if (gradient->textureRow == -1)
        *dirty = true;
    ImGradient* copy = workingCopy(gradient, dirty);
    copy->evaluator = gradient->interpolation == 1
                          ? static_cast<const ImGradient::ImGradientEvaluator*>(&ImGradientCieLABCurveEvaluator::instance)
                          : &ImGradientDefaultEvaluator::instance;
    if (selected)
        GradientWidgetRefresh(copy);

    if (ImGui::InputText("##Name", &record->name, ImGuiInputTextFlags_EnterReturnsTrue))
        renameGradient(record);
    ImGui::SameLine();
    if (ImGui::Button("Del")) {
        deleteGradient(state, record);
        ImGui::PopItemWidth();
        ImGui::EndChild();
        ImGui::PopID();
        *dirty = true;
        return false;
    }
    ImGui::SameLine();
    if (ImGui::Button("Clone")) {
        auto clone = std::make_unique<ColorGradient>();
        clone->entries = gradient->entries;
        clone->interpolation = gradient->interpolation;
        addGradient(freeName(record->name + " Clone #"), std::move(clone));
        *dirty = true;
    }

    if (selected) {
        ImGui::SameLine();
        interpolationCombo(gradient);
        if (GradientEditorWidget(copy)) {
            writeBack(gradient, *copy);
            *dirty = true;
        }
    } else {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        const ImVec2 size(std::max(250.0f, right - at.x - 100.0f), 25.0f);
        if (ImGui::InvisibleButton("gradient_bar", size))
            state->selected = gradient;
        DrawGradientBar(copy, at, size.x, size.y);
    }
    ImGui::PopItemWidth();
    ImGui::EndChild();
    ImGui::PopID();
    return true;
}

}  // namespace

GradientWidgetMap& gradientWidgetMap()
{
    // Working copies are kept for the whole run, like the gradients.
    static auto* map = new GradientWidgetMap();
    return *map;
}

GradientManagerState* GradientManagerStateCreate()
{
    auto* state = new GradientManagerState();
    state->updateTexture = gradientTextureUpdate;
    return state;
}

void DrawGradientManagerWindow(GradientManagerState* state)
{
    if (!state)
        return;
    bool dirty = false;
    ImGui::Begin("Gradient Manager", &state->open,
                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoNavFocus);
    ImGui::BeginChild("Gradients");
    if (ImGui::Button("Add") && CurrentStorage) {
        auto gradient = std::make_unique<ColorGradient>();
        gradient->entries = {GradientEntry{1.0f, 1.0f, 1.0f, 1.0f, 0.0f}};
        addGradient(freeName("Unnamed Gradient "), std::move(gradient));
    }
    for (ResourceHead* head : ResourceManagerStorage::GetAllOfType(CurrentStorage, PinType::Gradient)) {
        auto* record = static_cast<GradientRecord*>(head);
        if (record->gradient)
            drawGradient(state, record, &dirty);
    }
    ImGui::EndChild();
    ImGui::End();

    if (dirty && state->updateTexture) {
        std::vector<ColorGradient*> gradients;
        for (ResourceHead* head : ResourceManagerStorage::GetAllOfType(CurrentStorage, PinType::Gradient)) {
            if (ColorGradient* gradient = static_cast<GradientRecord*>(head)->gradient.get())
                gradients.push_back(gradient);
        }
        state->updateTexture(gradients);
    }
}
