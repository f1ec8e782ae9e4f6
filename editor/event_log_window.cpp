#include "editor/event_log_window.h"

#include "engine/event_log.h"

#include <algorithm>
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

// The complete lines that pass the filter (every line without one), and how
// far down each ends when wrapped at the width the lines were measured for.
// Each line is tested and measured once, when it is first seen; a new filter,
// a cleared log or another width starts over.
struct FilteredLines {
    char filter[sizeof(ImGuiTextFilter::InputBuf)] = {};
    uint32_t generation = 0;
    size_t testedLines = 0;
    std::vector<LineSpan> passing;
    float wrapWidth = -1.0f;
    std::vector<float> bottoms;  // below the first line's top, the spacing after it included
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
        lines.bottoms.clear();
    }
    const char* text = log.text.c_str();
    for (; lines.testedLines < log.lineEnds.size(); ++lines.testedLines) {
        size_t n = lines.testedLines;
        LineSpan line{n == 0 ? 0 : log.lineEnds[n - 1] + 1, log.lineEnds[n]};
        if (filter.PassFilter(text + line.start, text + line.end))
            lines.passing.push_back(line);
    }
}

void measureLines(const EventLog& log, float width)
{
    FilteredLines& lines = filteredLines();
    if (width != lines.wrapWidth) {
        lines.wrapWidth = width;
        lines.bottoms.clear();
    }
    const char* text = log.text.c_str();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    for (size_t i = lines.bottoms.size(); i < lines.passing.size(); ++i) {
        const LineSpan& line = lines.passing[i];
        const float height = ImGui::CalcTextSize(text + line.start, text + line.end, false, width).y;
        lines.bottoms.push_back((i == 0 ? 0.0f : lines.bottoms[i - 1]) + height + spacing);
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

// The lines shown, wrapped at the region's right edge so that no message
// needs sideways scrolling; only those in view are submitted, each an item of
// its own, and the region is as tall as all of them.
void drawLines(const EventLog& log, const ImGuiTextFilter& filter, bool copy)
{
    updateFilteredLines(log, filter);
    // At the visible region's edge: the library's own wrap point follows the
    // widest content of the last frame, which a scroll bar appearing leaves wider.
    const float width = ImGui::GetContentRegionAvail().x;
    measureLines(log, width);
    const FilteredLines& lines = filteredLines();
    const char* text = log.text.c_str();

    const float top = ImGui::GetCursorPosY();
    const float viewTop = ImGui::GetScrollY() - top;
    const float viewBottom = viewTop + ImGui::GetWindowHeight();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    auto first = std::upper_bound(lines.bottoms.begin(), lines.bottoms.end(), viewTop);
    for (size_t i = size_t(first - lines.bottoms.begin()); i < lines.passing.size(); ++i) {
        const float lineTop = i == 0 ? 0.0f : lines.bottoms[i - 1];
        if (lineTop > viewBottom)
            break;
        ImGui::SetCursorPosY(top + lineTop);
        ImGui::TextUnformatted(text + lines.passing[i].start, text + lines.passing[i].end);
    }
    ImGui::SetCursorPosY(top + (lines.bottoms.empty() ? 0.0f : lines.bottoms.back()));
    LineSpan open;
    const bool hasOpen = openLine(log, filter, open);
    if (hasOpen)
        ImGui::TextUnformatted(text + open.start, text + open.end);
    else
        ImGui::Dummy(ImVec2(0.0f, 0.0f));  // the region reaches the last line
    ImGui::PopTextWrapPos();

    if (!copy)
        return;
    if (!filter.IsActive()) {
        ImGui::SetClipboardText(text);
        return;
    }
    std::string copied;
    for (const LineSpan& line : lines.passing)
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
    drawLines(log, filter, copy);
    if (log.scrollToBottom)
        ImGui::SetScrollHereY(1.0f);
    log.scrollToBottom = false;
    ImGui::EndChild();
    ImGui::End();
    ImGui::PopStyleColor();
}
