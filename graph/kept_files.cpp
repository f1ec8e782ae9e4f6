/*
 * Saves a copy of project data beside the original, trying the plain suffixed name and then
 * numbered names, and reuses a copy whose bytes already match.
 */
#include "graph/kept_files.h"

#include "engine/data.h"
#include "engine/log.h"

#include <fmt/format.h>

#include <sys/stat.h>

namespace {
constexpr int kMaxKeptCopies = 100;
}  // namespace

std::string keepFileBeside(std::string_view relativePath, std::string_view contents, std::string_view suffix)
{
    std::string original = dataJoinPath(relativePath);
    std::string base = fmt::format("{0}{1}", relativePath, suffix);
    // Tries up to 100 names: n = 0 is the bare suffixed name, then ".1" to ".99".
    for (int n = 0; n < kMaxKeptCopies; ++n) {
        std::string candidate = n == 0 ? base : fmt::format("{0}.{1}", base, n);
        // Anything at the name takes it, a link that leads nowhere too: the
        // copy would be written where the link leads.
        struct stat entry {};
        if (lstat(dataJoinPath(candidate).c_str(), &entry) == 0) {
            FileStat status;
            // Only a non-directory of the same size is loaded and compared; any other occupant
            // sends the loop to the next name.
            if (dataFileStat(candidate, &status) && !status.isDirectory && status.size == contents.size()) {
                DataBuffer existing = dataLoadFile(candidate);
                if (existing && existing.view() == contents) {
                    LOG_WARNING("Kept a copy of <%s> as <%s>", original.c_str(), dataJoinPath(candidate).c_str());
                    return dataJoinPath(candidate);
                }
            }
            continue;
        }
        std::string copy = dataJoinPath(candidate);
        // A failed write ends the search at once rather than trying further names.
        if (!dataWriteFileAtomic(copy, contents, DataLink::Replace))
            break;
        LOG_WARNING("Kept a copy of <%s> as <%s>", original.c_str(), copy.c_str());
        return copy;
    }
    LOG_ERROR("Could not keep a copy of <%s>: the next save replaces it", original.c_str());
    return {};
}
