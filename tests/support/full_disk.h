#pragma once
// A full disk for one file of this process: the next write into the
// temporary of a whole-file write of `path` ("<path>.tmp<this process's
// id>") fails with "No space left on device", as root too. The test
// executable's own write() stands in for the C library's and passes every
// other write on, so this file is compiled only into the executables that
// use it. False when the folder of `path` cannot be found.

#include <string>

bool fillDiskForWrite(const std::string& path);
// The same for the next write into the file at `path` itself.
bool fillDiskForFile(const std::string& path);
