#include "engine/file_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Where a descriptor leads, every link followed; empty when unknown.
std::string resolved(int fd)
{
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    return n > 0 && size_t(n) < sizeof buffer - 1 ? std::string(buffer, size_t(n)) : std::string();
}

int refuse(int fd, std::string* why, const char* reason)
{
    if (fd >= 0)
        close(fd);
    if (why)
        *why = reason;
    return -1;
}

}  // namespace

int fileOpenBeneath(int folder, const std::string& name, std::string* why)
{
    if (why)
        why->clear();
    if (name.empty() || name.find('\0') != std::string::npos)
        return refuse(-1, why, "it has no file name");
    if (name.front() == '/')
        return refuse(-1, why, kFileOutsideFolder);
    // A descriptor of the place alone: opening a device or a pipe itself
    // could already wait or act.
    const int place = openat(folder, name.c_str(), O_PATH | O_CLOEXEC);
    if (place < 0) {
        if (why && errno != ENOENT && errno != ENOTDIR)
            *why = std::strerror(errno);
        return -1;
    }
    const std::string inside = resolved(folder);
    const std::string target = resolved(place);
    const std::string prefix = inside == "/" ? inside : inside + "/";
    if (inside.empty() || target.compare(0, prefix.size(), prefix) != 0 || target.size() == prefix.size())
        return refuse(place, why, kFileOutsideFolder);
    struct stat status {};
    if (fstat(place, &status) != 0)
        return refuse(place, why, "it cannot be read");
    if (S_ISDIR(status.st_mode))
        return refuse(place, why, "it is a folder");
    if (!S_ISREG(status.st_mode))
        return refuse(place, why, "it is not a regular file");
    // The file the checks were made on, not whatever the name leads to now.
    const int file = open(("/proc/self/fd/" + std::to_string(place)).c_str(), O_RDONLY | O_CLOEXEC);
    const int error = errno;
    close(place);
    if (file < 0 && why)
        *why = std::strerror(error);
    return file;
}
