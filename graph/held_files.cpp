#include "graph/held_files.h"

#include "engine/event_log.h"
#include "engine/log.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

namespace {

struct HeldFile {
    // What the start-up would have saved in the file's place: one file can
    // be written from several parts (the global "resources.json").
    std::set<std::string> unchanged;
    // Read, but held for another reason (`why`): moved aside under another name.
    bool readable = false;
    std::string why;
};

// Full path -> the held file.
std::unordered_map<std::string, HeldFile> g_held;
bool g_recording = false;
// Both with a final '/' while a backup is written.
std::string g_backupFolder;
std::string g_projectFolder;

constexpr int kMaxAsideNames = 100;

// Why something that is at the path cannot be read; empty when nothing is there.
std::string unreadableReason(const std::string& fullPath)
{
    struct stat status {};
    if (stat(fullPath.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::string() : std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return "it is a folder";
    if (!S_ISREG(status.st_mode))
        return "it is not a regular file";
    if (uint64_t(status.st_size) > uint64_t(std::numeric_limits<int32_t>::max()))
        return "it is larger than 2 GiB";
    FILE* file = std::fopen(fullPath.c_str(), "rb");
    if (!file)
        return std::strerror(errno);
    std::fclose(file);
    return "it could not be read whole";
}

// The bytes of a regular file, or nothing.
std::optional<std::string> ownBytes(const std::string& fullPath)
{
    struct stat status {};
    if (stat(fullPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    FILE* file = std::fopen(fullPath.c_str(), "rb");
    if (!file)
        return std::nullopt;
    std::string bytes(size_t(status.st_size), '\0');
    const bool whole = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    if (!whole)
        return std::nullopt;
    return bytes;
}

// The held file a save of `fullPath` stands for.
std::string heldKey(const std::string& fullPath, bool* inBackup)
{
    *inBackup = !g_backupFolder.empty() && fullPath.compare(0, g_backupFolder.size(), g_backupFolder) == 0;
    return *inBackup ? g_projectFolder + fullPath.substr(g_backupFolder.size()) : fullPath;
}

// Renames the file (or whatever is there: a link is moved as the link) to
// the first free name of "<path><suffix>", "<path><suffix>.1", ...; that
// name, or empty when none could be taken.
std::string moveAside(const std::string& fullPath, const char* suffix)
{
    for (int n = 0; n < kMaxAsideNames; ++n) {
        const std::string aside =
            n == 0 ? fullPath + suffix : fmt::format("{0}{1}.{2}", fullPath, suffix, n);
        struct stat status {};
        if (lstat(aside.c_str(), &status) == 0)
            continue;
        if (std::rename(fullPath.c_str(), aside.c_str()) != 0)
            break;
        return aside;
    }
    return {};
}

void logHeld(const std::string& line)
{
    LOG_WARNING("%s", line.c_str());
    EventLog::AddLogLine("%s", line.c_str());
}

// A held file's part changed: the new text is written whole first, and only
// then is the held file moved aside and the new one renamed into its place.
// Any failure leaves the held file where it was, still held.
bool replaceHeld(const std::string& fullPath, const HeldFile& held, std::string_view text)
{
    const char* suffix = held.readable ? ".kept" : ".unreadable";
    const char* what = held.readable ? "" : "the unreadable ";
    const std::string temporary = dataWriteTemporary(fullPath, text);
    if (temporary.empty()) {
        logHeld(fmt::format("Not saved: <{0}> is left as it was: its new text could not be written", fullPath));
        return false;
    }
    struct stat status {};
    const bool there = lstat(fullPath.c_str(), &status) == 0;
    const char* kind = there && S_ISLNK(status.st_mode) ? " (a link)" : "";
    std::string aside;
    if (there && (aside = moveAside(fullPath, suffix)).empty()) {
        std::remove(temporary.c_str());
        LOG_ERROR("Could not move %s<%s>%s aside: it is not saved over", what, fullPath.c_str(), kind);
        EventLog::AddLogLine("Could not move %s<%s>%s aside: it is not saved over", what, fullPath.c_str(), kind);
        dataCountWriteFailure(fullPath, "the file there could not be moved aside");
        return false;
    }
    if (!dataReplaceWithTemporary(temporary, fullPath)) {
        if (!aside.empty() && std::rename(aside.c_str(), fullPath.c_str()) != 0) {
            LOG_ERROR("<%s> could not be put back: it is <%s>", fullPath.c_str(), aside.c_str());
            EventLog::AddLogLine("<%s> could not be put back: it is <%s>", fullPath.c_str(), aside.c_str());
            return false;
        }
        logHeld(fmt::format("Not saved: <{0}> is left as it was: its new text could not be put in its place",
                            fullPath));
        return false;
    }
    if (!aside.empty())
        logHeld(fmt::format("Kept {0}<{1}>{2} as <{3}>", what, fullPath, kind, aside));
    return true;
}

}  // namespace

DataBuffer heldFileLoad(std::string_view relativePath)
{
    DataBuffer buffer = dataLoadFile(relativePath);
    if (buffer || !dataIsContainedPath(relativePath))
        return buffer;
    const std::string reason = unreadableReason(dataJoinPath(relativePath));
    if (!reason.empty())
        heldFileAdd(relativePath, reason);
    return buffer;
}

void heldFileAdd(std::string_view relativePath, std::string_view reason)
{
    const std::string fullPath = dataJoinPath(relativePath);
    // Some files are read once per project.
    if (!g_held.try_emplace(fullPath).second)
        return;
    const std::string why(reason);
    LOG_ERROR("Could not read <%s>: %s. It is kept as it is and not saved over unless that part is changed",
              fullPath.c_str(), why.c_str());
    EventLog::AddLogLine("Could not read <%s>: %s. It is kept as it is and not saved over unless that part is changed",
                         fullPath.c_str(), why.c_str());
    // The player's log is not on the console: the one who ran it still hears.
    if (!logConsoleEnabled())
        std::fprintf(stderr, "Could not read <%s>: %s\n", fullPath.c_str(), why.c_str());
}

void heldFileKeep(std::string_view relativePath, std::string_view reason)
{
    const std::string fullPath = dataJoinPath(relativePath);
    auto [held, added] = g_held.try_emplace(fullPath);
    if (!added)
        return;
    held->second.readable = true;
    held->second.why = reason;
    const std::string& why = held->second.why;
    LOG_WARNING("<%s> is kept as it is and not saved over unless that part is changed: %s", fullPath.c_str(),
                why.c_str());
    EventLog::AddLogLine("<%s> is kept as it is and not saved over unless that part is changed: %s",
                         fullPath.c_str(), why.c_str());
}

bool heldFileIsHeld(const std::string& fullPath)
{
    return g_held.count(fullPath) != 0;
}

bool heldFileSave(const std::string& fullPath, std::string_view text)
{
    bool inBackup = false;
    const std::string key = heldKey(fullPath, &inBackup);
    const auto found = g_held.find(key);
    if (g_recording) {
        if (found != g_held.end() && !inBackup)
            found->second.unchanged.emplace(text);
        return true;
    }
    if (found == g_held.end())
        return dataWriteFileAtomic(fullPath, text);

    const std::set<std::string>& unchanged = found->second.unchanged;
    const bool changed = !unchanged.empty() && unchanged.count(std::string(text)) == 0;
    if (inBackup) {
        if (changed)
            return dataWriteFileAtomic(fullPath, text);
        const std::optional<std::string> bytes = ownBytes(key);
        return !bytes || dataWriteFileAtomic(fullPath, *bytes);
    }
    if (!changed) {
        const std::string line =
            found->second.readable
                ? fmt::format("Not saved: <{0}> was read but is kept as it is ({1}), and it was not changed", key,
                              found->second.why)
                : fmt::format("Not saved: <{0}> could not be read, and what is in its place was not changed", key);
        LOG_WARNING("%s", line.c_str());
        EventLog::AddLogLine("%s", line.c_str());
        return true;
    }
    if (!replaceHeld(fullPath, found->second, text))
        return false;
    g_held.erase(found);
    return true;
}

void heldFilesRecordUnchanged(const std::function<void()>& saves)
{
    g_recording = true;
    saves();
    g_recording = false;
}

void heldFilesBeginBackup(const std::string& backupFolder, const std::string& projectFolder)
{
    g_backupFolder = backupFolder + "/";
    g_projectFolder = projectFolder + "/";
}

void heldFilesEndBackup()
{
    g_backupFolder.clear();
    g_projectFolder.clear();
}

bool heldFilesAny()
{
    return !g_held.empty();
}

void heldFilesClear()
{
    g_held.clear();
    heldFilesEndBackup();
}
