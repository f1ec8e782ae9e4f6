#include "engine/data.h"

#include "engine/log.h"
#include "engine/own_file.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>

#include <unistd.h>

struct DataFile {
    FILE* handle = nullptr;
};

namespace {

std::string g_basePath = "assets/";
thread_local uint64_t t_writeFailures = 0;
// The paths of the last failures: failure i at index i % kRememberedFailures.
constexpr uint64_t kRememberedFailures = 64;
thread_local std::array<std::string, kRememberedFailures> t_failedPaths;
thread_local std::array<std::string, kRememberedFailures> t_failedReasons;

void countWriteFailure(const std::string& path, const std::string& reason)
{
    t_failedPaths[t_writeFailures % kRememberedFailures] = path;
    t_failedReasons[t_writeFailures % kRememberedFailures] = reason;
    ++t_writeFailures;
}

// The index of the oldest failure still remembered.
uint64_t oldestRememberedFailure()
{
    return t_writeFailures > kRememberedFailures ? t_writeFailures - kRememberedFailures : 0;
}

// Sizes are 32-bit counts; larger files are refused.
constexpr uint64_t kMaxDataFileSize = std::numeric_limits<int32_t>::max();

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// A descriptor of a regular file, or -1 with the reason: a missing file, a
// folder, a pipe or a device (reading a pipe would wait for a writer).
int openRegular(std::string_view relativePath, std::string* why)
{
    if (!dataCheckContainedPath(relativePath)) {
        if (why)
            *why = "it is outside the assets folder";
        return -1;
    }
    const int fd = open(dataJoinPath(relativePath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = errno == ENOENT ? std::string() : std::strerror(errno);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        return fd;
    close(fd);
    if (why)
        *why = S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file";
    return -1;
}

FILE* openForReading(std::string_view relativePath, std::string* why = nullptr)
{
    const int fd = openRegular(relativePath, why);
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !file) {
        close(fd);
        if (why)
            *why = std::strerror(errno);
    }
    return file;
}

// "Failed to find" for every file that cannot be read; for one that is there
// (a folder, a pipe, a file over 2 GiB), the reason on a line of its own.
void reportUnreadable(const char* function, const std::string& name, const std::string& why)
{
    LOG_ERROR_AT(function, "LoadFile: Failed to find a file: %s", name.c_str());
    if (!why.empty())
        LOG_ERROR_AT(function, "LoadFile: %s: %s", name.c_str(), why.c_str());
}

}  // namespace

void dataSetBasePath(std::string_view path)
{
    std::string value(path);
    LOG_INFO("New base path for assets:<%s>", value.c_str());
    g_basePath = std::move(value);
}

const std::string& dataGetBasePath()
{
    return g_basePath;
}

std::string dataJoinPath(std::string_view relativePath)
{
    std::string joined;
    joined.reserve(g_basePath.size() + relativePath.size());
    joined.append(g_basePath);
    joined.append(relativePath);
    return joined;
}

bool dataIsContainedPath(std::string_view path)
{
    if (!path.empty() && isSeparator(path.front()))
        return false;
    if (path.size() >= 2 && path[1] == ':')  // drive letter
        return false;

    int depth = 0;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = begin;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        std::string_view part = path.substr(begin, end - begin);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        begin = end + 1;
    }
    return true;
}

bool dataCheckContainedPath(std::string_view relativePath)
{
    if (dataIsContainedPath(relativePath))
        return true;
    std::string text(relativePath);
    LOG_ERROR("Refusing path outside the assets folder: <%s>", text.c_str());
    return false;
}

DataBuffer dataLoadFile(std::string_view relativePath)
{
    std::string name(relativePath);
    std::string why;
    FILE* file = openForReading(relativePath, &why);
    if (!file) {
        reportUnreadable("dataLoadFile", name, why);
        return {};
    }

    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || uint64_t(status.st_size) > kMaxDataFileSize) {
        std::fclose(file);
        reportUnreadable("dataLoadFile", name, "it is larger than 2 GiB");
        return {};
    }

    DataBuffer buffer;
    buffer.size = uint32_t(status.st_size);
    buffer.bytes.reset(new (std::nothrow) char[size_t(buffer.size) + 4]);
    if (!buffer.bytes) {
        std::fclose(file);
        reportUnreadable("dataLoadFile", name, fmt::format("no memory for its {0} bytes", buffer.size));
        return {};
    }
    size_t read = std::fread(buffer.bytes.get(), 1, buffer.size, file);
    std::fclose(file);
    if (read != buffer.size) {
        // The file changed between its size and its read: a part of it is no file.
        reportUnreadable("dataLoadFile", name,
                         fmt::format("it changed while it was read ({0} of {1} bytes)", read, buffer.size));
        return {};
    }
    std::fill_n(buffer.bytes.get() + buffer.size, 4, '\0');
    return buffer;
}

int dataOpenFile(std::string_view relativePath)
{
    const std::string name(relativePath);
    std::string why;
    const int fd = openRegular(relativePath, &why);
    if (fd < 0) {
        reportUnreadable("dataOpenFile", name, why);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || uint64_t(status.st_size) > kMaxDataFileSize) {
        close(fd);
        reportUnreadable("dataOpenFile", name, "it is larger than 2 GiB");
        return -1;
    }
    // Opened without waiting (a pipe would have blocked): reads wait as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

uint32_t dataFileSize(std::string_view relativePath)
{
    FILE* file = openForReading(relativePath);
    if (!file)
        return 0;
    struct stat status {};
    uint32_t size = 0;
    if (fstat(fileno(file), &status) == 0 && uint64_t(status.st_size) <= kMaxDataFileSize)
        size = uint32_t(status.st_size);
    std::fclose(file);
    return size;
}

DataFile* dataFileOpen(std::string_view relativePath)
{
    std::string why;
    FILE* handle = openForReading(relativePath, &why);
    if (!handle) {
        reportUnreadable("dataFileOpen", std::string(relativePath), why);
        return nullptr;
    }
    return new DataFile{handle};
}

size_t dataFileRead(DataFile* file, void* destination, size_t count)
{
    if (!file || !destination)
        return 0;
    return std::fread(destination, 1, count, file->handle);
}

void dataFileClose(DataFile* file)
{
    if (!file)
        return;
    std::fclose(file->handle);
    delete file;
}

bool dataFileStat(std::string_view relativePath, FileStat* status)
{
    if (!dataCheckContainedPath(relativePath))
        return false;
    struct stat info {};
    if (stat(dataJoinPath(relativePath).c_str(), &info) != 0)
        return false;
    status->modificationTime = int64_t(info.st_mtime);
    status->size = uint32_t(info.st_size);
    status->isDirectory = S_ISDIR(info.st_mode);
    return true;
}

std::string dataGetRelativePath(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path target = fs::weakly_canonical(fs::path(path), error);
    if (error) {
        LOG_ERROR("Failed to make <%s> relative: %s", path.c_str(), error.message().c_str());
        return {};
    }
    fs::path base = fs::weakly_canonical(fs::path(g_basePath.empty() ? "." : g_basePath), error);
    if (error) {
        LOG_ERROR("Failed to make <%s> relative: %s", path.c_str(), error.message().c_str());
        return {};
    }
    return target.lexically_relative(base).generic_string();
}

namespace {

// The folder `path` is in, links followed as the system follows them.
bool folderStatus(const std::string& path, struct stat* status)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return stat(folder.empty() ? "." : folder.c_str(), status) == 0;
}

// The system's rule for links in a shared folder (sticky and writable by
// all, as /tmp): one is followed only by its owner, or when it is the
// folder owner's. Reading a link ourselves would go round that rule: another
// user's link would lead a save into a file of ours. Why `link` is not
// followed; empty when it may be.
std::string sharedFolderRefusal(const std::string& link, const struct stat& linkStatus)
{
    if (linkStatus.st_uid == geteuid())
        return {};
    struct stat status {};
    if (!folderStatus(link, &status))
        return {};
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    if ((status.st_mode & kShared) != kShared || status.st_uid == linkStatus.st_uid)
        return {};
    return fmt::format("<{0}> is another user's link (uid {1}) in a shared folder (sticky and writable by all), "
                       "which is not followed",
                       link, linkStatus.st_uid);
}

// The file a chain of symbolic links ends at (the path itself when it is not a
// link), so that a save replaces the file the link names and keeps the link.
// A relative link is read from the folder of the link. Empty with the reason
// for a loop, an unreadable link or a link the system would not follow.
std::string followLinks(const std::string& path, std::string* why)
{
    namespace fs = std::filesystem;
    fs::path current = path;
    // As the system's own limit on links in one lookup.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current.string();
        *why = sharedFolderRefusal(current.string(), status);
        if (!why->empty())
            return {};
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error) {
            *why = error.message();
            return {};
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    *why = std::strerror(ELOOP);
    return {};
}

// Something that keeps taking the name again is not chased for ever.
constexpr int kCreateAttempts = 3;

// Runs `create`, an exclusive creation of `temporary` (it fails with EEXIST
// on anything of that name, a link too, and opens nothing that is there: a
// link would lead the write into another file, a pipe would wait for a
// reader). What is in the way is removed as its own entry, a link as the
// link, and the creation is tried again; a folder is left as it is (it may
// hold someone's files). On failure: -1 with the reason, and `inTheWay` when
// it was what is there.
int createNew(const std::string& temporary, const std::function<int()>& create, std::string* why, bool* inTheWay)
{
    *inTheWay = false;
    int error = EEXIST;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const int created = create();
        if (created >= 0)
            return created;
        error = errno;
        if (error != EEXIST)
            break;
        struct stat status {};
        if (lstat(temporary.c_str(), &status) != 0)
            continue;  // gone meanwhile
        const char* kind = ownFileKindName(status.st_mode);
        *inTheWay = true;
        if (S_ISDIR(status.st_mode)) {
            *why = fmt::format("a folder is in the way of its temporary <{0}>", temporary);
            return -1;
        }
        if (unlink(temporary.c_str()) != 0 && errno != ENOENT) {
            *why = fmt::format("{0} is in the way of its temporary <{1}> and could not be removed: {2}", kind,
                               temporary, std::strerror(errno));
            return -1;
        }
        *inTheWay = false;
        if (S_ISLNK(status.st_mode))
            LOG_WARNING("Removed <%s>, a link in the way of a temporary of this run; what it leads to is left as it is",
                        temporary.c_str());
        else
            LOG_WARNING("Removed <%s>, %s in the way of a temporary of this run", temporary.c_str(), kind);
    }
    // Every try found the name taken again: "File exists" would not say so.
    *inTheWay = error == EEXIST;
    *why = *inTheWay ? fmt::format("something kept taking the name of its temporary <{0}>", temporary)
                     : std::strerror(error);
    return -1;
}

// The contents written whole to "<target>.tmp<pid>", a file made new: its
// name, or empty after the logged, counted failure (named `path`, as the
// caller gave it). With a `mode` the file has those permissions from its
// creation on, before anything is written into it; without, the usual ones.
std::string writeTemporary(const std::string& path, const std::string& target, std::string_view contents,
                           std::optional<mode_t> mode)
{
    // The process id keeps two writers of one file (two runs sharing a cache)
    // from sharing a temporary.
    std::string temporary = target + ".tmp" + std::to_string(getpid());
    std::string why;
    bool inTheWay = false;
    const int fd = createNew(
        temporary,
        [&] {
            return open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode ? *mode & 0777 : 0666);
        },
        &why, &inTheWay);
    if (fd < 0) {
        countWriteFailure(path, why);
        if (inTheWay)
            LOG_ERROR("Failed to write <%s>: %s", path.c_str(), why.c_str());
        else
            LOG_ERROR("Failed to write <%s>: cannot create <%s>: %s", path.c_str(), temporary.c_str(), why.c_str());
        return {};
    }
    const int reason = ownFileWriteWhole(fd, contents, mode);
    if (reason != 0) {
        countWriteFailure(path, std::strerror(reason));
        std::remove(temporary.c_str());
        LOG_ERROR("Failed to write <%s>: %s", path.c_str(), std::strerror(reason));
        return {};
    }
    return temporary;
}

// The permissions of the regular file at `path` (with `followLink`, of the
// file a link there leads to), if one is there.
std::optional<mode_t> regularFileMode(const std::string& path, bool followLink)
{
    struct stat status {};
    const int found = followLink ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
    if (found != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return status.st_mode & 07777;
}

// Why a rename over `target` failed: the system's words alone do not say
// that another user's link in a sticky folder (only its owner may replace
// it there) is what is in the way.
std::string replaceFailure(const std::string& target, int error)
{
    struct stat status {};
    struct stat folder {};
    if ((error == EPERM || error == EACCES) && lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
        status.st_uid != geteuid() && folderStatus(target, &folder) && (folder.st_mode & S_ISVTX) != 0)
        return fmt::format("another user's link (uid {0}) is in its place, in a folder whose sticky bit keeps it: {1}",
                           status.st_uid, std::strerror(error));
    return std::strerror(error);
}

bool replaceWithTemporary(const std::string& temporary, const std::string& target, const std::string& path)
{
    if (std::rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    const std::string reason = replaceFailure(target, errno);
    countWriteFailure(path, reason);
    std::remove(temporary.c_str());
    LOG_ERROR("Failed to replace <%s>: %s", path.c_str(), reason.c_str());
    return false;
}

}  // namespace

bool dataWriteFileAtomic(const std::string& path, std::string_view contents, DataLink link)
{
    const bool follow = link == DataLink::Follow;
    struct stat status {};
    const bool replacesLink = !follow && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    std::string why;
    const std::string target = follow ? followLinks(path, &why) : path;
    if (target.empty()) {
        countWriteFailure(path, why);
        LOG_ERROR("Failed to write <%s>: %s", path.c_str(), why.c_str());
        return false;
    }
    // The file replaced keeps its permissions: a private or read-only file stays so.
    const std::string temporary = writeTemporary(path, target, contents, regularFileMode(target, follow));
    if (temporary.empty() || !replaceWithTemporary(temporary, target, path))
        return false;
    if (replacesLink)
        LOG_WARNING("Replaced <%s>, a link in place of a file only this program writes; what it leads to is left "
                    "as it is",
                    path.c_str());
    return true;
}

std::string dataWriteTemporary(const std::string& path, std::string_view contents)
{
    // A held file's permissions, but its owner reads and writes the new one:
    // a file held because its owner could not read it is readable next time.
    std::optional<mode_t> mode = regularFileMode(path, false);
    if (mode)
        *mode |= S_IRUSR | S_IWUSR;
    return writeTemporary(path, path, contents, mode);
}

bool dataMakeTemporaryFolder(const std::string& folder, std::string* why)
{
    bool inTheWay = false;
    return createNew(folder, [&] { return mkdir(folder.c_str(), 0777); }, why, &inTheWay) == 0;
}

bool dataReplaceWithTemporary(const std::string& temporary, const std::string& path)
{
    return replaceWithTemporary(temporary, path, path);
}

void dataCountWriteFailure(const std::string& path, const std::string& reason)
{
    countWriteFailure(path, reason);
}

uint64_t dataWriteFailureCount()
{
    return t_writeFailures;
}

std::string dataWriteFailureReason(const std::string& path)
{
    const uint64_t oldestKept = oldestRememberedFailure();
    for (uint64_t i = t_writeFailures; i > oldestKept; --i) {
        if (t_failedPaths[(i - 1) % kRememberedFailures] == path)
            return t_failedReasons[(i - 1) % kRememberedFailures];
    }
    return {};
}

std::vector<std::string> dataWriteFailuresSince(uint64_t since)
{
    const uint64_t oldestKept = oldestRememberedFailure();
    std::vector<std::string> paths;
    for (uint64_t i = std::max(since, oldestKept); i < t_writeFailures; ++i)
        paths.push_back(t_failedPaths[i % kRememberedFailures]);
    return paths;
}

void dataGiveWriteFailuresReason(uint64_t since, const std::string& folder, const std::string& reason)
{
    const uint64_t oldestKept = oldestRememberedFailure();
    for (uint64_t i = std::max(since, oldestKept); i < t_writeFailures; ++i) {
        if (t_failedPaths[i % kRememberedFailures].starts_with(folder))
            t_failedReasons[i % kRememberedFailures] = reason;
    }
}

int64_t dataTemporaryOwner(std::string_view name, std::string* base)
{
    const size_t at = name.rfind(".tmp");
    if (at == std::string_view::npos || at == 0)
        return 0;
    const std::string_view digits = name.substr(at + 4);
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    int64_t pid = 0;
    for (char c : digits)
        pid = pid * 10 + (c - '0');
    if (pid == 0)
        return 0;
    if (base)
        *base = std::string(name.substr(0, at));
    return pid;
}
