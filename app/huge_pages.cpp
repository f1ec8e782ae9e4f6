/*
 * Builds the GLIBC_TUNABLES value that turns on huge pages for large allocations. When the
 * environment lacks it, the process is replaced by the same program with the same arguments.
 * HugePagesRestartIfNeeded returns only when no restart is needed or one cannot be made.
 */
#include "app/huge_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kVariable = "GLIBC_TUNABLES";
constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";

// Sanitizers bring their own allocator: the tunable would change nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif
#else
constexpr bool kOwnAllocator = true;
#endif

}  // namespace

std::optional<std::string> HugePagesTunables(const char* current)
{
    if (!current || !*current)
        return std::string(kHugePages);
    // Any mention of the tunable counts, whatever its value. The restarted process therefore finds
    // its own setting and returns instead of restarting again.
    if (std::strstr(current, "glibc.malloc.hugetlb"))
        return std::nullopt;
    return std::string(current) + ":" + kHugePages;
}

void HugePagesRestartIfNeeded(char** argv)
{
    if (!kOwnAllocator || !argv || !argv[0])
        return;
    std::optional<std::string> tunables = HugePagesTunables(std::getenv(kVariable));
    if (!tunables)
        return;
    // Set in this process too: should the restart fail, nothing tries again.
    if (setenv(kVariable, tunables->c_str(), 1) != 0)
        return;
    execv("/proc/self/exe", argv);
}
