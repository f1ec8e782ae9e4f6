#pragma once
// A file system that keeps no modes (FAT, exFAT, NTFS, a share mounted for
// another user): while one lives, every fchmod of this process fails with
// "Operation not permitted", as root too. The test executable's own fchmod
// stands in for the C library's and passes the calls on otherwise, so this
// file is compiled only into the executables that use it.

class ModeChangesRefused {
public:
    ModeChangesRefused();
    ~ModeChangesRefused();
    ModeChangesRefused(const ModeChangesRefused&) = delete;
    ModeChangesRefused& operator=(const ModeChangesRefused&) = delete;

    // How many changes were refused so far.
    int refused() const;
};
