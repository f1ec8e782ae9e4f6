#include "editor/event_log_window.h"

#include "engine/event_log.h"

#include <string>

namespace {

// One unformatted item per line that passes the filter, each also added to
// `copy` when given. Line n runs from just after the previous newline to the
// n-th recorded newline, or to the end of the text past the last one; a final
// newline opens no empty line.
void drawFilteredLines(const EventLog& log, const ImGuiTextFilter& filter, std::string* copy)
{
    const char* text = log.text.c_str();
    const char* textEnd = text + log.text.size();
    const char* lineStart = text;
    for (size_t line = 0;; ++line) {
        bool recorded = line < log.lineEnds.size();
        const char* lineEnd = recorded ? text + log.lineEnds[line] : textEnd;
        if (filter.PassFilter(lineStart, lineEnd)) {
            ImGui::TextUnformatted(lineStart, lineEnd);
            if (copy)
                copy->append(lineStart, recorded ? lineEnd + 1 : lineEnd);
        }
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
    // The copy is built here rather than by the library's logging, which
    // would put an empty line after each line of the log.
    if (filter.IsActive()) {
        std::string copied;
        drawFilteredLines(log, filter, copy ? &copied : nullptr);
        if (copy)
            ImGui::SetClipboardText(copied.c_str());
    } else {
        ImGui::TextUnformatted(log.text.c_str(), log.text.c_str() + log.text.size());
        if (copy)
            ImGui::SetClipboardText(log.text.c_str());
    }
    if (log.scrollToBottom)
        ImGui::SetScrollHereY(1.0f);
    log.scrollToBottom = false;
    ImGui::EndChild();
    ImGui::End();
    ImGui::PopStyleColor();
}
