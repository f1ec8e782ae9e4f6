#pragma once
// Project files this build cannot read whole are kept beside themselves before
// a save replaces them, so the user can repair or recover them.

#include <string>
#include <string_view>

// Writes the contents to "<relativePath><suffix>" under the assets base folder,
// or to "<relativePath><suffix>.<n>" when that name holds something else; a
// copy that already holds the same bytes is reused. Answers the copy's full
// path, or empty after a logged error.
std::string keepFileBeside(std::string_view relativePath, std::string_view contents, std::string_view suffix);
