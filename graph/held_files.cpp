#include "graph/held_files.h"

#include "engine/event_log.h"
#include "engine/log.h"
#include "engine/own_file.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Read, but held for another reason (`why`): kept aside under another name.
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

// How the held file came to have its name aside.
enum class KeptBy { Link, Copy, Rename };

// A file system without hard links (FAT) or a file at its most links.
bool noHardLink(int error)
{
    return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOSYS;
}

// The held file's bytes in a file made new at `aside`, with `mode`: 0, or
// the reason (EEXIST when the name is taken).
int copyNew(const std::string& fullPath, const std::string& aside, mode_t mode)
{
    const std::optional<std::string> bytes = ownBytes(fullPath);
    if (!bytes)
        return EIO;
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0)
        return errno;
    const int error = ownFileWriteWhole(fd, *bytes, mode);
    if (error != 0)
        unlink(aside.c_str());
    return error;
}

// A new link at `aside` with the text of the link at `fullPath` (read whole,
// as `status` gives its length): 0, or the reason (EEXIST when the name is
// taken).
int copyLink(const std::string& fullPath, const std::string& aside, const struct stat& status)
{
    std::string text(size_t(status.st_size) + 1, '\0');
    const ssize_t length = readlink(fullPath.c_str(), text.data(), text.size());
    if (length < 0 || size_t(length) >= text.size())
        return EIO;
    text.resize(size_t(length));
    return symlink(text.c_str(), aside.c_str()) == 0 ? 0 : errno;
}

// Gives the held file (whatever is there: a link as the link) the first free
// name of "<path><suffix>", "<path><suffix>.1", ... while it stays where it
// is, so that the folder holds it at every instant: a hard link; where no
// hard link can be made, a copy of a regular file, or a new link with the
// same text of a link (a file that can be neither linked nor copied is not
// given one). A folder, and a pipe, socket or device where no hard link can
// be made, is renamed to that name instead. No step replaces a name that is
// taken, also one taken since the last look: each fails on it. The name, or
// empty when none could be given.
std::string keepAside(const std::string& fullPath, const struct stat& status, const char* suffix, KeptBy* how)
{
    bool linking = !S_ISDIR(status.st_mode);
    const bool copying = S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
    for (int n = 0; n < kMaxAsideNames; ++n) {
        const std::string aside =
            n == 0 ? fullPath + suffix : fmt::format("{0}{1}.{2}", fullPath, suffix, n);
        if (linking) {
            // Flags 0: a link is linked itself, not what it leads to.
            if (linkat(AT_FDCWD, fullPath.c_str(), AT_FDCWD, aside.c_str(), 0) == 0) {
                *how = KeptBy::Link;
                return aside;
            }
            if (errno == EEXIST)
                continue;
            if (!noHardLink(errno))
                return {};
            linking = false;
        }
        if (copying) {
            const int error = S_ISLNK(status.st_mode) ? copyLink(fullPath, aside, status)
                                                      : copyNew(fullPath, aside, status.st_mode & 07777);
            if (error == 0) {
                *how = KeptBy::Copy;
                return aside;
            }
            if (error == EEXIST)
                continue;
            // Renamed aside, the file would be gone from its name for a moment.
            return {};
        }
        if (renameat2(AT_FDCWD, fullPath.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            *how = KeptBy::Rename;
            return aside;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void logHeld(const std::string& line)
{
    LOG_WARNING("%s", line.c_str());
    EventLog::AddLogLine("%s", line.c_str());
}

// A held file's part changed: the new text is written whole first, then the
// held file is given its name aside and the new one renamed into its place.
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
    KeptBy how = KeptBy::Rename;
    std::string aside;
    if (there && (aside = keepAside(fullPath, status, suffix, &how)).empty()) {
        std::remove(temporary.c_str());
        LOG_ERROR("Could not move %s<%s>%s aside: it is not saved over", what, fullPath.c_str(), kind);
        EventLog::AddLogLine("Could not move %s<%s>%s aside: it is not saved over", what, fullPath.c_str(), kind);
        dataCountWriteFailure(fullPath, "the file there could not be moved aside");
        return false;
    }
    if (!dataReplaceWithTemporary(temporary, fullPath)) {
        // The put-back: the held file never left its place unless it was renamed.
        if (how != KeptBy::Rename && unlink(aside.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            LOG_ERROR("<%s> is left as it was; <%s> could not be removed again: %s", fullPath.c_str(), aside.c_str(),
                      reason.c_str());
            EventLog::AddLogLine("<%s> is left as it was; <%s> could not be removed again: %s", fullPath.c_str(),
                                 aside.c_str(), reason.c_str());
        } else if (how == KeptBy::Rename && !aside.empty() &&
                   renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, fullPath.c_str(), RENAME_NOREPLACE) != 0) {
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

bool heldFileSave(const std::string& fullPath, std::string_view text, DataLink link)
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
        return dataWriteFileAtomic(fullPath, text, link);

    const std::set<std::string>& unchanged = found->second.unchanged;
    const bool changed = !unchanged.empty() && unchanged.count(std::string(text)) == 0;
    if (inBackup) {
        if (changed)
            return dataWriteFileAtomic(fullPath, text, link);
        const std::optional<std::string> bytes = ownBytes(key);
        return !bytes || dataWriteFileAtomic(fullPath, *bytes, link);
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
