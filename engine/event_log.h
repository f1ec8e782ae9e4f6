#pragma once
// The editor's event log: shader builds, reloads and component rebuilds report
// here. Texts that are not formats of their own are passed as the argument of
// "%s", never as the format.

#include <string>
#include <vector>

struct EventLog {
    std::string text;
    std::vector<size_t> lineOffsets;  // where each line starts in text
    bool scrollToBottom = false;

    // Appends the printf-style formatted text.
    static void AddLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The same, then a line break unless the text already ends with one.
    static void AddLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void Clear();
};

// The process-wide event log (exists from the start; the editor shows it).
EventLog& eventLog();
