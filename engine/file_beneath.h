#pragma once
// Files that a model names beside itself (glTF buffers, material libraries):
// opened only when the file, once every link on its way is followed, lies
// inside the model's folder, and only when it is a regular file (a pipe would
// block its reader, a device never ends). Plain POSIX and /proc, no logging:
// the model importer process uses it too.

#include <string>

// The reason given for a name that leads out of the folder (absolute, "..",
// a link).
constexpr const char* kFileOutsideFolder = "it lies outside the model's folder";

// A read-only descriptor of `name`, relative to the folder `folder` (a
// descriptor of it), or -1 with why not in `why`: empty when the file does not
// exist, else the reason (kFileOutsideFolder, "it is a folder", ...).
int fileOpenBeneath(int folder, const std::string& name, std::string* why);
