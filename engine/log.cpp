#include "engine/log.h"

#include "engine/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kMessageBufferSize = 32768;

std::mutex g_logMutex;
FILE* g_logFile = nullptr;
bool g_logOpened = false;
bool g_console = true;
LogListener g_listener = nullptr;
void* g_listenerUser = nullptr;
// The message of the last error line: a fatal end names it on standard error,
// since the player prints nothing else.
std::string g_lastError;

// What was at the log's name and removed, so that the log is made new: said
// once the lock is free.
enum class Removed { Nothing, Link, SecondName };

// A link is removed as the link, and a second name of a file (a hard link:
// an earlier log kept under another name) as that name: opened, the run's
// log would empty and fill the file the other name keeps.
Removed toRemove(const char* name)
{
    struct stat status {};
    if (lstat(name, &status) != 0)
        return Removed::Nothing;
    if (S_ISLNK(status.st_mode))
        return Removed::Link;
    return S_ISREG(status.st_mode) && status.st_nlink > 1 ? Removed::SecondName : Removed::Nothing;
}

// Called with the mutex held, on the first line of the process only.
Removed openLogFileLocked()
{
    g_logOpened = true;
    const Removed found = toRemove("app_log.txt");
    const bool removed = found != Removed::Nothing && unlink("app_log.txt") == 0;
    const int removeError = errno;
    // A named pipe of that name would hold the first line until a reader came.
    std::string why;
    int fd = -1;
    if (found != Removed::Nothing && !removed) {
        why = found == Removed::Link ? "it is a link" : "it is a second name (a hard link) of a file";
        why += " that could not be removed: ";
        why += std::strerror(removeError);
    } else
        fd = ownFileOpen("app_log.txt", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, &why);
    g_logFile = fd >= 0 ? fdopen(fd, "w") : nullptr;
    const Removed said = removed ? found : Removed::Nothing;
    if (g_logFile)
        return said;
    if (fd >= 0) {
        why = std::strerror(errno);
        close(fd);
    }
    if (g_console) {
        std::fprintf(stdout, LOG_ESC_RED "[%s : %4d]\"Failed to initialize log file <app_log.txt>\"\033[39m\n",
                     "log_init", __LINE__);
        std::fflush(stdout);
    }
    // The player has no console, and the editor's line gives no reason:
    // without this line nothing would say why the run leaves no log.
    std::fprintf(stderr, "demotool: the log file app_log.txt could not be created: %s\n", why.c_str());
    return said;
}

}  // namespace

void log_print(const char* format, ...)
{
    Removed removed = Removed::Nothing;
    {
        std::lock_guard lock(g_logMutex);
        if (!g_logOpened)
            removed = openLogFileLocked();
    }
    // The log is opened by now: these lines do not come back to open it.
    if (removed == Removed::Link)
        LOG_WARNING_AT("log_init", "Removed <app_log.txt>, a link in place of the log file; what it leads to is left "
                                   "as it is");
    else if (removed == Removed::SecondName)
        LOG_WARNING_AT("log_init", "Removed <app_log.txt>, a second name (a hard link) of a file that has another; "
                                   "what that name holds is left as it is");

    char buffer[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (written < 0)
        buffer[0] = '\0';
    size_t length = written < 0 ? 0 : std::min<size_t>(size_t(written), kMessageBufferSize - 1);

    std::lock_guard lock(g_logMutex);
    const std::string_view line(buffer, length);
    if (line.starts_with(LOG_ESC_RED)) {
        const size_t open = line.find('"');
        const size_t close = line.rfind('"');
        g_lastError = open < close ? line.substr(open + 1, close - open - 1) : line.substr(sizeof(LOG_ESC_RED) - 1);
    }
    if (g_console) {
        std::fwrite(buffer, 1, length, stdout);
        std::fflush(stdout);
    }
    if (g_logFile) {
        std::fprintf(g_logFile, "%s\n", buffer);
        std::fflush(g_logFile);
    }
    if (g_listener)
        g_listener(std::string_view(buffer, length), g_listenerUser);
}

void log_end_line()
{
    if (g_console) {
        std::fputs("\033[39m\n", stdout);
        std::fflush(stdout);
    }
}

void logSetConsole(bool enabled)
{
    g_console = enabled;
}

bool logConsoleEnabled()
{
    return g_console;
}

void logSetListener(LogListener listener, void* user)
{
    std::lock_guard lock(g_logMutex);
    g_listener = listener;
    g_listenerUser = user;
}

void die()
{
    {
        std::lock_guard lock(g_logMutex);
        if (!g_lastError.empty())
            std::fprintf(stderr, "demotool: %s\n", g_lastError.c_str());
    }
    std::fflush(stdout);
    std::exit(10);
}

std::string logLastError()
{
    std::lock_guard lock(g_logMutex);
    return g_lastError;
}

namespace logdetail {

// Finds the parameter list of a __PRETTY_FUNCTION__ text and the start of the
// name before it, skipping template arguments and the return type.
std::string qualifiedFunctionName(std::string_view pretty)
{
    // The parameter list is the first '(' at nesting depth 0; a lambda's own
    // "::<lambda()>" suffix follows it and is dropped with the rest.
    size_t open = std::string_view::npos;
    int depth = 0;
    for (size_t i = 0; i < pretty.size(); ++i) {
        char c = pretty[i];
        if (c == '[' && depth == 0)
            break;  // "[with T = int]"
        if (c == '<' || c == '(') {
            if (c == '(' && depth == 0 && open == std::string_view::npos)
                open = i;
            ++depth;
        } else if (c == '>' || c == ')') {
            --depth;
        }
    }
    if (open == std::string_view::npos)
        return std::string(pretty);

    // Walk back from the '(' to the space that separates the return type,
    // staying out of template arguments.
    size_t start = 0;
    depth = 0;
    for (size_t i = open; i-- > 0;) {
        char c = pretty[i];
        if (c == '>')
            ++depth;
        else if (c == '<')
            --depth;
        else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    while (start < open && (pretty[start] == '*' || pretty[start] == '&'))
        ++start;
    std::string name(pretty.substr(start, open - start));
    // "operator()" and friends keep their operator text; plain names drop
    // their template arguments ("foo<int>" -> "foo").
    if (name.find("operator") == std::string::npos) {
        size_t lt = name.find('<');
        while (lt != std::string::npos) {
            size_t gt = lt;
            int d = 0;
            for (; gt < name.size(); ++gt) {
                if (name[gt] == '<')
                    ++d;
                else if (name[gt] == '>' && --d == 0)
                    break;
            }
            name.erase(lt, gt - lt + 1);
            lt = name.find('<');
        }
    }
    return name;
}

}  // namespace logdetail
