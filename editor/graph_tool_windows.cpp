/*
 * Draws two editor windows every frame: a toolbox with one button per component type that has a
 * factory, and a list of RenderPassDescriptions. A toolbox click builds a component through the
 * type's factory, gives it a child pin and an entity pin, appends it to CurrentComponents and
 * places it as a new node.
 */
#include "editor/graph_tool_windows.h"

#include "editor/node_editor.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"

#include <imgui.h>

namespace {

// Categories run from 0 to 6; the count is also the divisor for each category's button hue.
constexpr int32_t kCategoryCount = 7;

void addComponent(const ComponentTypeInfo& type)
{
    if (!CurrentComponents)
        return;
    // Named after its type: a second one has the same name.
    EngineComponent* component = type.factory(type.displayName);
    if (!component)
        return;
    component->AddChildPin();
    component->AddEntityPin();
    CurrentComponents->push_back(component);
    PlaceNewNode(component);
}

void drawToolbox()
{
    ImGui::Begin("Graph Node Toolbox");
    if (ImGui::BeginChild("GraphNodeToolbox", ImVec2(0.0f, 0.0f), false)) {
        // The category loop is the outer one, so buttons come grouped by category and in table
        // order within each group.
        for (int32_t category = 0; category < kCategoryCount; ++category) {
            // Every row but the last ("Invalid").
            for (int32_t row = 0; row < kComponentTypeCount - 1; ++row) {
                const ComponentTypeInfo& type = ComponentTypeTable[row];
                if (type.category != category || !type.factory)
                    continue;
                ImGui::PushStyleColor(ImGuiCol_Button,
                                      ImColor::HSV(float(category) / float(kCategoryCount), 0.3f, 0.3f, 1.0f).Value);
                // The row index gives each button its own ID even when display names repeat.
                ImGui::PushID(row);
                if (ImGui::Button(type.displayName.c_str()))
                    addComponent(type);
                ImGui::PopID();
                ImGui::PopStyleColor();
            }
        }
    }
    // EndChild runs whether or not BeginChild returned true, as ImGui requires.
    ImGui::EndChild();
    ImGui::End();
}

void drawRenderPasses()
{
    const bool visible = ImGui::Begin("Graph Render Passes");
    if (visible) {
        if (ImGui::BeginChild("GraphRenderPasses", ImVec2(0.0f, 0.0f), false)) {
            for (const std::string& text : RenderPassDescriptions)
                ImGui::TextUnformatted(text.c_str());
        }
        ImGui::EndChild();
    }
    ImGui::End();
}

}  // namespace

void DrawGraphToolWindows()
{
    drawToolbox();
    drawRenderPasses();
}
