#include "editor/event_log_window.h"

#include "engine/event_log.h"

#include <string>

namespace {

// One unformatted item per line that passes the filter. Line n runs from just
// after the previous newline to the n-th recorded newline, or to the end of
// the text past the last one; a final newline opens no empty line.
void drawFilteredLines(const EventLog& log, const ImGuiTextFilter& filter)
{
    const char* text = log.text.c_str();
    const char* textEnd = text + log.text.size();
    const char* lineStart = text;
    for (size_t line = 0;; ++line) {
        bool recorded = line < log.lineEnds.size();
        const char* lineEnd = recorded ? text + log.lineEnds[line] : textEnd;
        if (filter.PassFilter(lineStart, lineEnd))
            ImGui::TextUnformatted(lineStart, lineEnd);
        if (!recorded || lineEnd + 1 >= textEnd)
            break;
        lineStart = lineEnd + 1;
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
    bool copy = ImGui::Button("Copy");
    ImGui::SameLine();
    filter.Draw("Filter", -100.0f);
    ImGui::Separator();
    ImGui::BeginChild("scrolling", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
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
