#include "engine/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char* specialKind(mode_t mode)
{
    return ownFileIsSpecial(mode) ? ownFileKindName(mode) : nullptr;
}

// Why a file of that kind is refused; empty for a regular file.
std::string refusal(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return std::strerror(EISDIR);
    const char* kind = specialKind(mode);
    return std::string("it is ") + (kind ? kind : "not a regular file");
}

}  // namespace

std::string ownFileSpecialKind(const std::string& path)
{
    struct stat status {};
    const char* kind = stat(path.c_str(), &status) == 0 ? specialKind(status.st_mode) : nullptr;
    return kind ? kind : std::string();
}

int ownFileOpen(const std::string& path, int flags, std::string* why)
{
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && specialKind(status.st_mode)) {
        *why = refusal(status.st_mode);
        return -1;
    }
    // Should a pipe take the file's place since, the open does not wait for
    // its other end; a device does not become the controlling terminal.
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    *why = fstat(fd, &status) != 0 ? std::strerror(errno) : refusal(status.st_mode);
    if (!why->empty()) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

const char* ownFileKindName(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISDIR(mode))
        return "a folder";
    return "a file";
}

bool ownFileIsSpecial(mode_t mode)
{
    return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

int ownFileWriteWhole(int fd, std::string_view bytes, std::optional<mode_t> mode)
{
    // The file was made with these permissions or fewer (the umask only takes
    // bits away): a file system that keeps no modes (FAT, exFAT, NTFS, a
    // share) refuses the change, and the file keeps what it was given.
    if (mode)
        fchmod(fd, *mode & 0777);
    int error = 0;
    for (size_t done = 0; error == 0 && done < bytes.size();) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written > 0)
            done += size_t(written);
        else if (written == 0 || errno != EINTR)
            error = written == 0 ? EIO : errno;
    }
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}
