#include "engine/event_log.h"

#include <cstdarg>
#include <cstdio>

namespace {

void appendFormatted(EventLog& log, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return;
    size_t start = log.text.size();
    log.text.resize(start + size_t(length) + 1);
    std::vsnprintf(log.text.data() + start, size_t(length) + 1, format, args);
    log.text.resize(start + size_t(length));
    for (size_t i = start; i < log.text.size(); ++i) {
        if (log.text[i] == '\n')
            log.lineOffsets.push_back(i + 1);
    }
    log.scrollToBottom = true;
}

}  // namespace

EventLog& eventLog()
{
    static EventLog log = [] {
        EventLog fresh;
        fresh.lineOffsets.push_back(0);
        return fresh;
    }();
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
    if (log.text.empty() || log.text.back() != '\n') {
        log.text += '\n';
        log.lineOffsets.push_back(log.text.size());
    }
}

void EventLog::Clear()
{
    EventLog& log = eventLog();
    log.text.clear();
    log.lineOffsets.assign(1, 0);
    log.scrollToBottom = false;
}
