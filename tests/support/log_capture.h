#pragma once
// Collects every log line while alive, so a test can assert which message fired.

#include <string>
#include <string_view>
#include <vector>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return m_lines; }
    // Number of lines that contain the text.
    int count(std::string_view text) const;
    bool contains(std::string_view text) const { return count(text) > 0; }
    void clear() { m_lines.clear(); }
    // All lines joined, for failure messages.
    std::string dump() const;

private:
    std::vector<std::string> m_lines;
};
