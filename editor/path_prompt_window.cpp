#include "editor/path_prompt_window.h"

#include "engine/path_prompt.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <string>

namespace {

constexpr const char* kPopupName = "Save As";

struct PromptState {
    uint64_t shownSerial = 0;
    std::string path;
};

PromptState g_prompt;

}  // namespace

void DrawPathPromptWindow()
{
    PathPromptRequest* request = pathPromptPending();
    if (!request)
        return;
    if (request->serial != g_prompt.shownSerial) {
        g_prompt.shownSerial = request->serial;
        g_prompt.path = request->initialPath;
        ImGui::OpenPopup(kPopupName);
    }
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(kPopupName, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Closed some other way: the question is dropped.
        pathPromptCancel();
        return;
    }
    ImGui::TextUnformatted(request->title.c_str());
    ImGui::TextDisabled("Relative paths are saved under");
    ImGui::SameLine();
    ImGui::TextUnformatted(request->folder.c_str());
    if (ImGui::IsWindowAppearing())
        ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(480.0f);
    // A field of its own per question: ImGui keeps an edited field's text
    // state by id, and the last question's would cover this one's.
    ImGui::PushID(int(request->serial));
    bool save = ImGui::InputText("##path", &g_prompt.path, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::PopID();
    save |= ImGui::Button("Save");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (save || cancel) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        // The answer may write a file or ask again: after the popup is closed.
        if (save)
            pathPromptAnswer(g_prompt.path);
        else
            pathPromptCancel();
        return;
    }
    ImGui::EndPopup();
}
