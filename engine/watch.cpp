/*
 * Keeps one process-wide list of file and folder watches and looks at a bounded slice of it on
 * each resUpdateAll call. Registering records a path's size and modification time and, for a
 * folder, a sum over its files. Each scan step compares a fresh status against those values. A
 * change re-arms a countdown of two, and two later unchanged looks fire the callback. Callbacks
 * run after the scan and are looked up by id, because they may add or remove watches.
 */
#include "engine/watch.h"

#include "engine/data.h"
#include "engine/log.h"

#include <tsl/robin_map.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// Counts distinct paths whose status is read in one call. Repeated paths served from the call's
// cache and failed reads do not spend it.
constexpr int kStatBudget = 32;
// Once this many ids are queued, a settled watch is not decremented, so it keeps its countdown and
// fires on a later call.
constexpr size_t kMaxFiredPerCall = 1024;

struct WatchState {
    std::vector<std::unique_ptr<ResourceWatch>> watches;
    // Index of the next watch to look at, kept across calls. Removals can leave it past the end,
    // and resUpdateAll then resets it.
    size_t scanPosition = 0;
    // Starts at 1, so the default id 0 never names a registered watch.
    uint64_t nextId = 1;
};

WatchState& state()
{
    static WatchState s;
    return s;
}

ResourceWatch* findById(uint64_t id)
{
    for (auto& watch : state().watches) {
        if (watch->id == id)
            return watch.get();
    }
    return nullptr;
}

}  // namespace

uint32_t hashdirectory(const std::string& fullPath)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(fs::path(fullPath), error);
    // An unreadable folder gives 0, the same sum as a folder with no files.
    if (error) {
        // Named by its enumeration pattern, the folder and "\*", at most 259 characters.
        std::string pattern = fullPath + (!fullPath.empty() && fullPath.back() == '\\' ? "*" : "\\*");
        pattern.resize(std::min<size_t>(pattern.size(), 259));
        LOG_ERROR("Failed to inspect directory:%s", pattern.c_str());
        return 0;
    }
    uint32_t sum = 0;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        struct stat info {};
        // Subfolders and entries whose stat fails add nothing.
        if (stat(it->path().c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        // Sizes and times are cut to 32 bits and added with wraparound. Two files whose sizes grow
        // by 5 and shrink by 5 leave the sum unchanged.
        sum += uint32_t(uint64_t(info.st_size));
        sum += uint32_t(uint64_t(info.st_mtime));
        if (error)
            break;
    }
    return sum;
}

bool resRegister(std::string_view path, void* key, ResourceWatchCallback callback)
{
    WatchState& s = state();
    for (auto& watch : s.watches) {
        // A watch is a duplicate only when path, callback and key all match.
        if (watch->path == path && watch->callback == callback && watch->key == key)
            return false;
    }
    FileStat status;
    if (path.empty() || !dataFileStat(path, &status)) {
        std::string text(path);
        LOG_INFO("Failed to register resource:<%s>", text.c_str());
        return false;
    }
    auto watch = std::make_unique<ResourceWatch>();
    watch->callback = callback;
    watch->key = key;
    watch->path = std::string(path);
    watch->modificationTime = status.modificationTime;
    watch->size = status.size;
    watch->isDirectory = status.isDirectory;
    watch->id = s.nextId++;
    if (watch->isDirectory) {
        watch->directoryHash = hashdirectory(dataJoinPath(watch->path));
        LOG_INFO("Initial hash for directory <%s> : 0x%x", watch->path.c_str(), watch->directoryHash);
    }
    s.watches.push_back(std::move(watch));
    return true;
}

void resUnregister(std::string_view path, void* key, ResourceWatchCallback callback)
{
    WatchState& s = state();
    for (auto it = s.watches.begin(); it != s.watches.end(); ++it) {
        ResourceWatch& watch = **it;
        if (watch.path == path && watch.callback == callback && watch.key == key) {
            s.watches.erase(it);
            return;
        }
    }
}

void resUnregisterKey(void* key, ResourceWatchCallback callback)
{
    auto& watches = state().watches;
    std::erase_if(watches, [&](const std::unique_ptr<ResourceWatch>& watch) {
        return watch->key == key && watch->callback == callback;
    });
}

void resRekey(void* oldKey, void* newKey, ResourceWatchCallback callback)
{
    auto& watches = state().watches;
    auto watchedBy = [&](const std::string& path, void* key) {
        for (auto& watch : watches) {
            if (watch->key == key && watch->callback == callback && watch->path == path)
                return true;
        }
        return false;
    };
    // Drops the old key's watches on paths the new key already watches for this callback first, so
    // renaming the rest cannot create duplicates.
    std::erase_if(watches, [&](const std::unique_ptr<ResourceWatch>& watch) {
        return watch->key == oldKey && watch->callback == callback && watchedBy(watch->path, newKey);
    });
    for (auto& watch : watches) {
        if (watch->key == oldKey && watch->callback == callback)
            watch->key = newKey;
    }
}

void resUpdateAll()
{
    WatchState& s = state();
    tsl::robin_map<std::string, FileStat> statuses;
    int budget = kStatBudget;
    std::vector<uint64_t> fired;

    // A position past the end makes this call only rewind to 0, so no watch is checked and nothing
    // fires.
    if (s.scanPosition >= s.watches.size()) {
        s.scanPosition = 0;
    } else {
        while (budget > 0) {
            ResourceWatch& watch = *s.watches[s.scanPosition];
            FileStat status;
            bool haveStatus = false;
            // Several watches on one path share the first status read in this call.
            if (auto it = statuses.find(watch.path); it != statuses.end()) {
                status = it->second;
                haveStatus = true;
            } else if (dataFileStat(watch.path, &status)) {
                statuses.emplace(watch.path, status);
                --budget;
                haveStatus = true;
            }
            if (haveStatus) {
                // Files always hash to 0, which matches the 0 that registration leaves in
                // directoryHash for files.
                uint32_t hash = status.isDirectory ? hashdirectory(dataJoinPath(watch.path)) : 0;
                if (hash == watch.directoryHash && status.size == watch.size &&
                    status.modificationTime == watch.modificationTime) {
                    if (fired.size() < kMaxFiredPerCall && watch.countdown > 0 && --watch.countdown == 0)
                        fired.push_back(watch.id);
                } else {
                    // A change restarts the wait. For example, with a changed look, then an
                    // unchanged one (2 to 1) and another (1 to 0), the callback fires on that last
                    // look.
                    watch.countdown = 2;
                    watch.modificationTime = status.modificationTime;
                    watch.size = status.size;
                    watch.directoryHash = hash;
                }
            }
            if (++s.scanPosition >= s.watches.size()) {
                // With budget spent at the end of the list, the position stays at the size, and
                // the next call spends itself rewinding (see the check at the top).
                if (budget > 0)
                    s.scanPosition = 0;
                break;
            }
        }
    }

    // Callbacks may register or unregister watches: look each one up again by
    // its id rather than keeping a pointer into the list.
    for (uint64_t id : fired) {
        ResourceWatch* watch = findById(id);
        if (!watch) {
            LOG_INFO("Resource already removed from the list. No callback called");
            continue;
        }
        LOG_INFO("Reloading resource %p for path:<%s>", static_cast<void*>(watch), watch->path.c_str());
        watch->callback(watch, watch->key);
    }
}

size_t resWatchCount()
{
    return state().watches.size();
}

void resClearAll()
{
    WatchState& s = state();
    s.watches.clear();
    s.scanPosition = 0;
}
