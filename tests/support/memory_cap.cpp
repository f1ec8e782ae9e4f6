// Every program a whole-program test starts runs under a cap on the memory
// it may take (its data, as the system counts it for RLIMIT_DATA): a program
// whose memory runs away (a size of billions of pixels taken for its
// window's) fails its test at the cap instead of filling the machine. The
// bundled demo in the editor takes about 2.3 GB. Set in the test process,
// which its programs and its X server inherit; not under a sanitizer, whose
// shadow memory alone is far beyond it.

#include <sys/resource.h>

namespace {

constexpr rlim_t kCapBytes = rlim_t(6) << 30;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

[[maybe_unused]] const bool g_capped = [] {
    rlimit limit{};
    if (kSanitized || getrlimit(RLIMIT_DATA, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kCapBytes ? kCapBytes : limit.rlim_max;
    return setrlimit(RLIMIT_DATA, &limit) == 0;
}();

}  // namespace
