#include "editor/event_log_window.h"

#include "engine/event_log.h"

#include <imgui_internal.h>

#include <string>

namespace {

// Line n runs from just after the previous recorded newline to the n-th one;
// past the last recorded newline it runs to the end of the text. A final
// newline opens no empty line.
void drawFilteredLines(const EventLog& log, const ImGuiTextFilter& filter)
{
    // While the library logs, it reads the byte after an item's text and logs
    // a newline when that is one: each line is then drawn from a copy that
    // ends there, so that the copy holds the lines shown and no blank ones.
    static std::string logged;
    const bool logging = ImGui::GetCurrentContext()->LogEnabled;
    const char* text = log.text.c_str();
    const char* end = text + log.text.size();
    for (size_t n = 0;; ++n) {
        const char* lineStart = n == 0 ? text : text + log.lineEnds[n - 1] + 1;
        const bool recorded = n < log.lineEnds.size();
        const char* lineEnd = recorded ? text + log.lineEnds[n] : end;
        if (filter.PassFilter(lineStart, lineEnd)) {
            if (logging) {
                logged.assign(lineStart, lineEnd);
                ImGui::TextUnformatted(logged.c_str(), logged.c_str() + logged.size());
            } else {
                ImGui::TextUnformatted(lineStart, lineEnd);
            }
        }
        if (!recorded || lineEnd + 1 == end)
            break;
    }
}

}  // namespace

ImGuiTextFilter& eventLogFilter()
{
    static ImGuiTextFilter filter;
    return filter;
}

void DrawEventLog()
{
    EventLog& log = eventLog();
    ImGuiTextFilter& filter = eventLogFilter();

    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.2f));
    ImGui::Begin("Event log");
    if (ImGui::Button("Clear"))
        EventLog::Clear();
    ImGui::SameLine();
    const bool copy = ImGui::Button("Copy");
    ImGui::SameLine();
    filter.Draw("Filter", -100.0f);
    ImGui::Separator();
    ImGui::BeginChild("scrolling", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
    // The library captures what is drawn from here until the window ends.
    if (copy)
        ImGui::LogToClipboard();
    if (filter.IsActive())
        drawFilteredLines(log, filter);
    else
        ImGui::TextUnformatted(log.text.c_str(), log.text.c_str() + log.text.size());
    if (log.scrollToBottom)
        ImGui::SetScrollHereY(1.0f);
    log.scrollToBottom = false;
    ImGui::EndChild();
    ImGui::End();
    ImGui::PopStyleColor();
}
