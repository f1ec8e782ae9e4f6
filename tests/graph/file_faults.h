#pragma once
// Faults of the file-system calls a save makes, for every test of this
// executable: rename (a temporary renamed into place), linkat (a held file
// given a name aside), renameat2 (a folder renamed aside or back) and unlink
// (an extra name removed again). This executable's own definitions stand in
// for the C library's and pass the calls on while no fault is set.

#include <cerrno>

enum class FileFault {
    None,
    Fail,        // fails with the faults' `error`
    FailLater,   // the first call goes through, the later ones fail
    Die,         // ends the process with exit code 3, as a power cut would
    TakenFirst,  // once: a file "taken" appears at the destination just before the call
};

struct FileFaults {
    FileFault rename = FileFault::None;
    FileFault link = FileFault::None;
    FileFault renameNoReplace = FileFault::None;
    FileFault unlink = FileFault::None;
    int error = EIO;
};

// The faults for one scope; none outside it.
class ScopedFileFaults {
public:
    explicit ScopedFileFaults(const FileFaults& faults);
    ~ScopedFileFaults();
    ScopedFileFaults(const ScopedFileFaults&) = delete;
    ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;
};
