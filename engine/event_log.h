#pragma once
// The editor's event log: shader builds, reloads and component rebuilds report
// here; the editor's "Event log" window shows it. Texts that are not formats
// of their own are passed as the argument of "%s", never as the format.

#include <cstdint>
#include <string>
#include <vector>

struct EventLog {
    std::string text;
    // The offset in text of every '\n', ascending: exactly one entry per
    // newline of text.
    std::vector<int32_t> lineEnds;
    // Set by every append; the window scrolls to the end and clears it.
    bool scrollToBottom = false;

    // Appends the printf-style formatted text as it is: a text without a
    // final line break is continued by the next append.
    static void AddLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The same, then a line break when the log is not empty and does not
    // already end with one.
    static void AddLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Releases the storage of the text and of the line ends.
    static void Clear();
};

// The process-wide event log (exists from the start; the editor shows it).
EventLog& eventLog();
