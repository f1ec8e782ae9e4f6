#pragma once
// Saves started from an editor window: every file a save could not write is
// named in the Event log, and the window that started it shows the failure
// until its next save.

#include <functional>
#include <string>

struct SaveReport {
    std::string failure;  // empty while the last save wrote every file
};

// Runs the save; `what` names it in the Event log ("Save Resources").
void SaveReportRun(SaveReport& report, const char* what, const std::function<void()>& save);
// A failure text (a report's, or another action's), wrapped, in the error
// colour; nothing when it is empty.
void DrawFailureText(const std::string& failure);
