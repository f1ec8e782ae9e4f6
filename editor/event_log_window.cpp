#include "editor/event_log_window.h"

#include "engine/event_log.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Line n of the log runs from just after the previous newline to the n-th
// recorded newline; text after the last newline is one more, open line (a
// final newline opens no empty line).
struct LineSpan {
    int32_t start = 0;
    int32_t end = 0;  // the newline, or the end of the text for the open line
};

// The complete lines that pass the filter. Each line is tested once, when it
// is first seen; a new filter or a cleared log starts over.
struct FilteredLines {
    char filter[sizeof(ImGuiTextFilter::InputBuf)] = {};
    uint32_t generation = 0;
    size_t testedLines = 0;
    std::vector<LineSpan> passing;
};

FilteredLines& filteredLines()
{
    static FilteredLines lines;
    return lines;
}

void updateFilteredLines(const EventLog& log, const ImGuiTextFilter& filter)
{
    FilteredLines& lines = filteredLines();
    if (std::strcmp(lines.filter, filter.InputBuf) != 0 || lines.generation != log.generation) {
        std::memcpy(lines.filter, filter.InputBuf, sizeof lines.filter);
        lines.generation = log.generation;
        lines.testedLines = 0;
        lines.passing.clear();
    }
    const char* text = log.text.c_str();
    for (; lines.testedLines < log.lineEnds.size(); ++lines.testedLines) {
        size_t n = lines.testedLines;
        LineSpan line{n == 0 ? 0 : log.lineEnds[n - 1] + 1, log.lineEnds[n]};
        if (filter.PassFilter(text + line.start, text + line.end))
            lines.passing.push_back(line);
    }
}

// The text after the last newline, when there is any and it passes.
bool openLine(const EventLog& log, const ImGuiTextFilter& filter, LineSpan& line)
{
    line.start = log.lineEnds.empty() ? 0 : log.lineEnds.back() + 1;
    line.end = int32_t(log.text.size());
    if (line.start >= line.end)
        return false;
    return filter.PassFilter(log.text.c_str() + line.start, log.text.c_str() + line.end);
}

// The lines shown, one item each; only those in view are submitted.
void drawFilteredLines(const EventLog& log, const ImGuiTextFilter& filter, bool copy)
{
    updateFilteredLines(log, filter);
    const std::vector<LineSpan>& passing = filteredLines().passing;
    LineSpan open;
    bool hasOpen = openLine(log, filter, open);
    const int count = int(passing.size()) + (hasOpen ? 1 : 0);
    const char* text = log.text.c_str();

    ImGuiListClipper clipper;
    clipper.Begin(count);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const LineSpan& line = i < int(passing.size()) ? passing[size_t(i)] : open;
            ImGui::TextUnformatted(text + line.start, text + line.end);
        }
    }
    clipper.End();

    if (!copy)
        return;
    std::string copied;
    for (const LineSpan& line : passing)
        copied.append(text + line.start, text + line.end + 1);
    if (hasOpen)
        copied.append(text + open.start, text + open.end);
    ImGui::SetClipboardText(copied.c_str());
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
    // "Copy" takes exactly the lines shown. The copy is built here rather than
    // by the library's logging, which would add an empty line after each line.
    if (filter.IsActive()) {
        drawFilteredLines(log, filter, copy);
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
