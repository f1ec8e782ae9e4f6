#pragma once
// The process log: every line goes to "app_log.txt" in the working folder and,
// in editor mode, to the console. Callers use the LOG_* macros, which build the
// "[function : line]\"message\"" form and end the console line.

#include <cstddef>
#include <string>
#include <string_view>

// Raw printf-style entry point; the caller supplies the whole line format.
void log_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Colour reset and newline on the console (nothing in player mode).
void log_end_line();

// Console output is on at start; start-up turns it off in player mode.
void logSetConsole(bool enabled);
bool logConsoleEnabled();

// Observer of every formatted line (called under the log lock, in order).
// Used by the editor's event views and by tests that assert on log text.
using LogListener = void (*)(std::string_view line, void* user);
void logSetListener(LogListener listener, void* user);

// Ends the process after a fatal error has been logged (exit code 10); the
// message of that error goes to standard error too.
[[noreturn]] void die();

// The message of the last error line (its text between the quotation marks),
// for a caller that says it on standard error too; empty before any error.
std::string logLastError();

namespace logdetail {
// "bool GFXAPI::fbPush(GFXAPI::Framebuffer*)" -> "GFXAPI::fbPush"
std::string qualifiedFunctionName(std::string_view prettyFunction);

struct FunctionName {
    explicit FunctionName(const char* pretty) : text(qualifiedFunctionName(pretty)) {}
    std::string text;
};
}  // namespace logdetail

#define LOG_ESC_RED "\033[31m"
#define LOG_ESC_YELLOW "\033[33m"

// Log under an explicit function name (for lines whose name is fixed by the format).
#define LOG_LINE_AT(prefix, function, fmt, ...)                                              \
    do {                                                                                     \
        log_print(prefix "[%s : %4d]\"" fmt "\"", function, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
        log_end_line();                                                                      \
    } while (0)

#define LOG_LINE(prefix, fmt, ...)                                                           \
    do {                                                                                     \
        static const logdetail::FunctionName log_function_name_(__PRETTY_FUNCTION__);        \
        LOG_LINE_AT(prefix, log_function_name_.text.c_str(), fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

#define LOG_INFO(fmt, ...) LOG_LINE("", fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARNING(fmt, ...) LOG_LINE(LOG_ESC_YELLOW, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(fmt, ...) LOG_LINE(LOG_ESC_RED, fmt __VA_OPT__(, ) __VA_ARGS__)

#define LOG_INFO_AT(function, fmt, ...) LOG_LINE_AT("", function, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARNING_AT(function, fmt, ...) LOG_LINE_AT(LOG_ESC_YELLOW, function, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR_AT(function, fmt, ...) LOG_LINE_AT(LOG_ESC_RED, function, fmt __VA_OPT__(, ) __VA_ARGS__)
