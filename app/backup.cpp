/*
 * Writes timed project backups and clears what interrupted writes left behind. UpdateBackups waits
 * for the swappable clock, then points each project's path at a pid-tagged temporary folder and
 * runs the shutdown callbacks so they save into it. It renames that folder to backup_<minute> only
 * when the data layer recorded no write failure, then reports later-dated backups and prunes to
 * the five newest. RemoveStaleTemporaries scans a folder for temporaries whose owning process has
 * ended and removes only those whose names, or for folders whose contents, match what this program
 * writes.
 */
#include "app/backup.h"

#include "app/shutdown.h"
#include "engine/data.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "engine/own_file.h"
#include "engine/timer.h"
#include "graph/held_files.h"
#include "graph/project.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

const std::vector<std::string> kProjectFiles = {"ui_state.json", "graph.json", "resources.json", "sequencer.json",
                                                "variables.json"};

namespace {

// The comparison is strict, so a backup starts only once more than 180 s have passed since the
// last one; with g_lastBackup at 0, the first comes once the clock passes 180.
constexpr float kBackupPeriodSeconds = 180.0f;
constexpr size_t kBackupsKept = 5;
// The digits of a %Y%m%d%H%M stamp: 4+2+2+2+2 = 12.
constexpr size_t kMinuteDigits = 12;

float clockSeconds()
{
    return timerGetTime(1.0f);
}

std::string localMinute()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y%m%d%H%M", &local);
    return text;
}

// Starts as the system clock; SetClock replaces both functions together.
ProjectBackupManager::Clock g_clock = {clockSeconds, localMinute};
float g_lastBackup = 0.0f;

// The backup folder names of a folder, in ascending byte order (oldest first).
std::vector<std::string> listBackups(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        LOG_ERROR_AT("ProjectBackupManager", "Failed to list <%s>: %s", folder.c_str(), error.message().c_str());
        return names;
    }
    // An entry whose type cannot be read is skipped; an iteration error ends the loop and is
    // logged, and the names found so far are kept.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (!it->is_directory(typeError))
            continue;
        std::string name = it->path().filename().string();
        if (IsBackupFolderName(name))
            names.push_back(std::move(name));
    }
    if (error)
        LOG_ERROR_AT("ProjectBackupManager", "Failed to list <%s>: %s", folder.c_str(), error.message().c_str());
    // Stamps of fixed width sort by bytes in time order, so the last name is the newest.
    std::sort(names.begin(), names.end());
    return names;
}

// Into "backup_<minute>.tmp<pid>", renamed to "backup_<minute>" once every
// file was written; removed when one was not.
void writeBackup(Project* project, const std::string& minute)
{
    // Copied before the path is swapped, so it can be restored after the callbacks.
    const std::string ownPath = project->path;
    const std::string folder = fmt::format("{0}/backup_{1}", ownPath, minute);
    const std::string temporary = fmt::format("{0}.tmp{1}", folder, getpid());
    std::error_code error;
    // One backup a minute: a folder of that name is kept as it is.
    if (fs::exists(dataJoinPath(folder), error))
        return;
    // Made new: a link of the temporary's name would lead the backup's files
    // into the folder it names.
    fs::create_directories(dataJoinPath(ownPath), error);
    // Taken before the call so that a create_directories error has its message;
    // dataMakeTemporaryFolder receives it to replace on its own failure.
    std::string why = error.message();
    if (error || !dataMakeTemporaryFolder(dataJoinPath(temporary), &why)) {
        LOG_ERROR_AT("ProjectBackupManager::UpdateBackups", "Failed to create backup folder <%s>: %s",
                     folder.c_str(), why.c_str());
        EventLog::AddLogLine("Backup <%s> not written: its folder cannot be made: %s", folder.c_str(), why.c_str());
        return;
    }
    // A snapshot of the failure counter: only failures recorded after it, during this backup's
    // callbacks, decide whether the backup is kept.
    const uint64_t failures = dataWriteFailureCount();
    project->path = temporary;
    // The path swap, the held-files bracket and the callbacks run in this order and are undone in
    // reverse, so the callbacks write into the temporary and the project's path is back before the
    // result is judged.
    heldFilesBeginBackup(dataJoinPath(temporary), dataJoinPath(ownPath));
    RunShutdownCallbacksForCurrentProject();
    heldFilesEndBackup();
    project->path = ownPath;
    const std::vector<std::string> failed = dataWriteFailuresSince(failures);
    if (failed.empty()) {
        // The rename is the only point at which the backup takes its real name; every failure
        // falls through to removing the temporary.
        fs::rename(dataJoinPath(temporary), dataJoinPath(folder), error);
        if (!error)
            return;
        LOG_ERROR_AT("ProjectBackupManager::UpdateBackups", "Failed to complete backup <%s>: %s", folder.c_str(),
                     error.message().c_str());
        EventLog::AddLogLine("Backup <%s> not written: %s", folder.c_str(), error.message().c_str());
    } else {
        LOG_ERROR_AT("ProjectBackupManager::UpdateBackups", "Backup <%s> failed and is removed", folder.c_str());
        for (const std::string& path : failed)
            EventLog::AddLogLine("Backup <%s> not written: <%s> could not be written: %s", folder.c_str(),
                                 path.c_str(), dataWriteFailureReason(path).c_str());
    }
    // Reached after a failed rename or any failed write; a successful rename has already returned.
    fs::remove_all(dataJoinPath(temporary), error);
}

// Once per project and run: backups named after a later minute than now
// (a clock that was or is wrong) are left as they are, and "-load_backup"
// takes the newest of them.
void reportBackupsDatedLater(const Project* project, const std::vector<std::string>& names,
                             const std::string& current)
{
    // Projects already reported this run, keyed by pointer, so each project is warned about once.
    static std::set<const Project*> reported;
    // upper_bound skips a name equal to the current minute, so this minute's backup never counts
    // as later; with names stamped A < current < B, the count is 1.
    const auto later = std::upper_bound(names.begin(), names.end(), current);
    if (later == names.end() || !reported.insert(project).second)
        return;
    const size_t count = size_t(names.end() - later);
    // substr(7) drops the seven characters of "backup_", leaving the bare minute stamp.
    const std::string line = fmt::format(
        "{0} backups of <{1}> are dated after now ({2}): the clock was or is wrong. They are left as they are, "
        "beside the five newest up to now, and \"-load_backup\" loads the latest of them, {3}",
        count, project->path, current.substr(7), names.back());
    LOG_WARNING_AT("ProjectBackupManager::UpdateBackups", "%s", line.c_str());
    EventLog::AddLogLine("%s", line.c_str());
}

// `base` is one of the file names this program saves, or the name of a copy
// it keeps beside one ("<name>.skipped", "<name>.skipped.2").
bool savedFileName(const std::string& base, const std::vector<std::string>& names)
{
    const std::string_view text(base);
    for (const std::string& name : names) {
        if (!text.starts_with(name))
            continue;
        // With the name graph.json, graph.json.skipped and graph.json.skipped.3 are accepted,
        // while graph.json.skipped. and graph.json.skippedx are not and the loop tries the other
        // names.
        std::string_view rest = text.substr(name.size());
        if (rest.empty())
            return true;
        constexpr std::string_view kSkipped = ".skipped";
        if (!rest.starts_with(kSkipped))
            continue;
        const std::string_view number = rest.substr(kSkipped.size());
        if (number.empty())
            return true;
        if (number.size() > 1 && number[0] == '.' &&
            std::all_of(number.begin() + 1, number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

// An unfinished backup folder holds only the files a backup writes and their
// temporaries; anything else in it is named and keeps the folder.
bool onlyBackupFiles(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::string base;
        // A temporary is judged by the file it stands for, so graph.json.tmp123 counts as
        // graph.json.
        const std::string file = dataTemporaryOwner(name, &base) != 0 ? base : name;
        std::error_code typeError;
        // symlink_status keeps a link from being judged by its target; a type that cannot be read
        // fails the regular-file check.
        const fs::file_type type = it->symlink_status(typeError).type();
        if (type != fs::file_type::regular ||
            std::find(kProjectFiles.begin(), kProjectFiles.end(), file) == kProjectFiles.end()) {
            const char* kind = type == fs::file_type::regular     ? ""
                               : type == fs::file_type::symlink   ? "a link, "
                               : type == fs::file_type::directory ? "a folder, "
                                                                  : "not a regular file, ";
            LOG_WARNING_AT("RemoveStaleTemporaries", "Left <%s> as it is: <%s> in it is %snot a file a backup writes",
                           folder.c_str(), name.c_str(), kind);
            // The first foreign entry keeps the whole folder.
            return false;
        }
    }
    if (error)
        LOG_ERROR_AT("RemoveStaleTemporaries", "Left <%s> as it is: %s", folder.c_str(), error.message().c_str());
    // A listing error also keeps the folder.
    return !error;
}

bool processRunning(int64_t pid)
{
    if (pid == int64_t(getpid()))
        return true;
    // A pid beyond pid_t's range cannot belong to a running process, and narrowing it could name a
    // different one.
    if (pid > int64_t(std::numeric_limits<pid_t>::max()))
        return false;
    // Signal 0 only probes: success, or any error other than ESRCH (a refused permission, for
    // example), counts as running, so in doubt the temporary is kept.
    return kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

bool IsBackupFolderName(const std::string& name)
{
    const std::string prefix = "backup_";
    // "backup_" is 7 characters, so a backup name is exactly 19.
    if (name.size() != prefix.size() + kMinuteDigits || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + long(prefix.size()), name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

void ProjectBackupManager::SetClock(const Clock& clock)
{
    g_clock = clock;
}

const ProjectBackupManager::Clock& ProjectBackupManager::SystemClock()
{
    static const Clock clock = {clockSeconds, localMinute};
    return clock;
}

void ProjectBackupManager::Reset()
{
    g_lastBackup = 0.0f;
}

void ProjectBackupManager::UpdateBackups(void*, const std::vector<Project*>& projects)
{
    // Each backup makes its project current, so the caller's current project is restored at the
    // end.
    Project* remembered = CurrentProject;
    const float now = g_clock.seconds();
    // Written as a negation so that a NaN difference also skips.
    if (!(now - g_lastBackup > kBackupPeriodSeconds))
        return;

    const std::string minute = g_clock.minute();
    LOG_INFO_AT("ProjectBackupManager::UpdateBackups", "Creating projects backup...%s", minute.c_str());
    // Set before writing, so a failed backup is not retried until the next period.
    g_lastBackup = now;

    const std::string current = "backup_" + minute;
    for (Project* project : projects) {
        // Projects marked keepFiles get no backup, report or pruning.
        if (project->keepFiles)
            continue;
        MakeProjectCurrent(project);
        writeBackup(project, minute);
        // dataJoinPath turns the project's path into the full path that listing and pruning need.
        const std::string folder = dataJoinPath(project->path);
        reportBackupsDatedLater(project, listBackups(folder), current);
        PruneBackups(folder, current);
    }
    MakeProjectCurrent(remembered);
}

void ProjectBackupManager::PruneBackups(const std::string& folder, const std::string& newest)
{
    std::vector<std::string> names = listBackups(folder);
    // Backups dated later than the one just made are left as they are.
    if (!newest.empty())
        names.erase(std::upper_bound(names.begin(), names.end(), newest), names.end());
    if (names.size() <= kBackupsKept)
        return;
    // Adds a separator only when one is missing; an empty folder leaves bare names, taken relative
    // to the working directory.
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // Written as i + kept < size so nothing underflows; it removes exactly size - 5 of the oldest.
    for (size_t i = 0; i + kBackupsKept < names.size(); ++i) {
        std::error_code error;
        fs::remove_all(base + names[i], error);
        if (error)
            LOG_ERROR_AT("ProjectBackupManager::PruneBackups", "Failed to remove <%s>: %s",
                         (base + names[i]).c_str(), error.message().c_str());
    }
}

std::string ProjectBackupManager::FindLatestBackup(const Project* project)
{
    std::vector<std::string> names = listBackups(dataJoinPath(project->path));
    // With no backups, the project loads from its own folder.
    if (names.empty())
        return project->path;
    return fmt::format("{0}/{1}", project->path, names.back());
}

int RemoveStaleTemporaries(const std::string& folder, const std::vector<std::string>& names, bool backups)
{
    return RemoveStaleTemporaries(folder, [&](const std::string& base) { return savedFileName(base, names); },
                                  backups);
}

int RemoveStaleTemporaries(const std::string& folder, const std::function<bool(const std::string&)>& saved,
                           bool backups)
{
    int removed = 0;
    std::error_code error;
    // An empty folder means the working directory.
    fs::directory_iterator it(folder.empty() ? "." : folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::string base;
        const int64_t pid = dataTemporaryOwner(name, &base);
        // Names that are not temporaries give pid 0; temporaries of a live process, this one
        // included, are in use and left.
        if (pid == 0 || processRunning(pid))
            continue;
        // A link, to a folder too, is judged by its name alone and removed
        // alone; a folder by what it holds.
        std::error_code typeError;
        const fs::file_type type = it->symlink_status(typeError).type();
        const bool backupName = backups && IsBackupFolderName(base);
        // A folder is removed only when it has a backup name and onlyBackupFiles finds nothing
        // foreign in it; other folders never are.
        const bool ours = type == fs::file_type::directory ? backupName && onlyBackupFiles(it->path())
                          : type == fs::file_type::symlink ? backupName || saved(base)
                                                           : saved(base);
        if (!ours)
            continue;
        // A link goes alone: what it leads to is not this program's leftover.
        struct stat entry {};
        // The mode is read before removal, since nothing is left to read afterwards; it only
        // chooses the log message.
        const mode_t mode = lstat(it->path().c_str(), &entry) == 0 ? entry.st_mode : 0;
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError) {
            LOG_ERROR("Failed to remove <%s>: %s", it->path().c_str(), removeError.message().c_str());
            continue;
        }
        ++removed;
        if (S_ISLNK(mode))
            LOG_INFO("Removed <%s>, a link named like a temporary of a run that ended; what it leads to is left as "
                     "it is",
                     it->path().c_str());
        else if (ownFileIsSpecial(mode))
            LOG_INFO("Removed <%s>, %s named like a temporary of a run that ended", it->path().c_str(),
                     ownFileKindName(mode));
        else
            LOG_INFO("Removed <%s>, a temporary of a run that ended before it was renamed into place",
                     it->path().c_str());
    }
    // Failed removals are logged but not counted.
    return removed;
}
