/*
 * Registers a captureless lambda as the engine's log listener, with this object as the user
 * pointer, so each line is appended to m_lines.
 */
#include "support/log_capture.h"

#include "engine/log.h"

LogCapture::LogCapture()
{
    logSetListener(
        [](std::string_view line, void* user) { static_cast<LogCapture*>(user)->m_lines.emplace_back(line); }, this);
}

LogCapture::~LogCapture()
{
    logSetListener(nullptr, nullptr);
}

int LogCapture::count(std::string_view text) const
{
    int n = 0;
    // A line counts once, however often it contains the text.
    for (const std::string& line : m_lines)
        n += line.find(text) != std::string::npos;
    return n;
}

std::string LogCapture::dump() const
{
    std::string all;
    for (const std::string& line : m_lines)
        all += line + "\n";
    return all;
}
