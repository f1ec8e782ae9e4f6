#pragma once
// Files the program names itself, outside the data layer: the log, the
// editor's layout files, shader cache files. Each is checked before it is
// opened, as data files are: opening a named pipe waits for its other end
// (start-up would hang past every signal), and a device or a socket is no
// file to read or write. Plain POSIX, no logging: the log uses it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// What is at `path`, links followed, when it is a named pipe, a socket or a
// device: "a named pipe", "a socket", "a device"; empty for anything else,
// and when nothing is there.
std::string ownFileSpecialKind(const std::string& path);

// `path` opened as open(2)'s `flags` say (O_RDONLY, or O_WRONLY | O_CREAT |
// O_TRUNC to create or replace it) when it is a regular file or, with
// O_CREAT, missing; the descriptor blocks as usual. -1 with the reason in
// `why` otherwise: "it is a named pipe", "it is a socket" or "it is a device"
// (refused without being opened), "Is a directory", or the system's reason
// ("No such file or directory", "Permission denied").
int ownFileOpen(const std::string& path, int flags, std::string* why);

// How the log names an entry of that mode (lstat's: a link is "a link"):
// "a link", "a named pipe", "a socket", "a device", "a folder" or "a file".
const char* ownFileKindName(mode_t mode);
// A named pipe, a socket or a device: what the program never writes.
bool ownFileIsSpecial(mode_t mode);

// Gives the file the permissions of `mode` when one is given (exactly,
// whatever the umask; never the set-user-id, set-group-id or sticky bit),
// before anything is written into it, where the file system allows it: a
// refused change leaves the file as it was made; then writes `bytes` whole
// into `fd`, syncs and closes it: 0, or the errno of the first write, sync or
// close that failed (a full disk often shows only at the sync or the close).
// The descriptor is closed either way.
int ownFileWriteWhole(int fd, std::string_view bytes, std::optional<mode_t> mode = std::nullopt);
