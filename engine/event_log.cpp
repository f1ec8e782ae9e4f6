/*
 * Appends printf-formatted text to one process-wide log, a function-local static, and records each
 * new newline's offset as it goes. AddLog and AddLogLine both format through appendFormatted, and
 * AddLogLine then closes the line.
 */
#include "engine/event_log.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Records the newlines of text from `start` on: an append scans only what it added.
void recordLineEnds(EventLog& log, size_t start)
{
    for (size_t i = start; i < log.text.size(); ++i) {
        if (log.text[i] == '\n')
            log.lineEnds.push_back(int32_t(i));
    }
}

void appendFormatted(EventLog& log, const char* format, va_list args)
{
    log.scrollToBottom = true;
    va_list copy;
    va_copy(copy, args);
    // The length is measured on a copy because the second vsnprintf consumes args; "%d" with 42
    // measures 2.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Empty output or a formatting error leaves the text unchanged, but scrollToBottom stays set.
    if (length <= 0)
        return;
    size_t start = log.text.size();
    // The extra byte holds vsnprintf's terminator and is trimmed off right after.
    log.text.resize(start + size_t(length) + 1);
    std::vsnprintf(log.text.data() + start, size_t(length) + 1, format, args);
    log.text.resize(start + size_t(length));
    recordLineEnds(log, start);
}

}  // namespace

EventLog& eventLog()
{
    static EventLog log;
    return log;
}

void EventLog::AddLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    appendFormatted(eventLog(), format, args);
    va_end(args);
}

void EventLog::AddLogLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    appendFormatted(eventLog(), format, args);
    va_end(args);
    EventLog& log = eventLog();
    if (!log.text.empty() && log.text.back() != '\n') {
        log.text += '\n';
        recordLineEnds(log, log.text.size() - 1);
    }
}

void EventLog::Clear()
{
    EventLog& log = eventLog();
    // Swapping with empty objects frees the capacity, which clear() would keep.
    std::string().swap(log.text);
    std::vector<int32_t>().swap(log.lineEnds);
}
