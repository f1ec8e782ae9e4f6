/*
 * Runs a save between two readings of the data layer's write-failure counter, so only the failures
 * of that save are named in the Event log and joined, one per line, into the report;
 * DrawFailureText shows such text wrapped in red.
 */
#include "editor/save_report.h"

#include "engine/data.h"
#include "engine/event_log.h"

#include <fmt/format.h>
#include <imgui.h>

#include <vector>

void SaveReportRun(SaveReport& report, const char* what, const std::function<void()>& save)
{
    const uint64_t failures = dataWriteFailureCount();
    save();
    const std::vector<std::string> failed = dataWriteFailuresSince(failures);
    // Cleared only after the save has run, so a save that writes every file leaves the report
    // empty.
    report.failure.clear();
    for (const std::string& path : failed) {
        const std::string reason = dataWriteFailureReason(path);
        const std::string line = reason.empty() ? fmt::format("{0}: <{1}> was not written", what, path)
                                                : fmt::format("{0}: <{1}> was not written: {2}", what, path, reason);
        EventLog::AddLogLine("%s", line.c_str());
        report.failure += report.failure.empty() ? line : "\n" + line;
    }
}

void DrawFailureText(const std::string& failure)
{
    if (failure.empty())
        return;
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.35f, 0.3f, 1.0f));
    ImGui::TextWrapped("%s", failure.c_str());
    ImGui::PopStyleColor();
}
