#pragma once
// Large allocations on huge pages. On the software rasteriser every render
// target, buffer and texture is process memory that is zeroed when first
// touched; with small pages that first touch costs a page fault per 4 KiB,
// which in a virtual machine is most of the start-up. The C library backs
// its large allocations with huge pages when its tunable says so, and reads
// tunables only when a process starts: the program starts itself again once
// with the tunable added.

#include <optional>
#include <string>

// The value GLIBC_TUNABLES needs (the current value, or null when unset,
// with the huge-page tunable added), or nothing when it already says
// something about huge pages (the user's choice stands).
std::optional<std::string> HugePagesTunables(const char* current);

// Called first in main: replaces the process by the same program with the
// same arguments and the tunable set, when it is not set yet. Returns (and
// the program runs on as it is) when that cannot be done.
void HugePagesRestartIfNeeded(char** argv);
