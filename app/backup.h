#pragma once
// Timed backups of every project in editor mode: every 180 seconds each
// project's files are written into a new "backup_YYYYMMDDhhmm" folder of its
// own, of which the five newest are kept. "-load_backup" loads the newest.
// A backup is written under a temporary name and takes its own name only
// once every file of it was written, so a failed or interrupted one is never
// counted, kept in place of a good one, or loaded.

#include <functional>
#include <string>
#include <vector>

struct Project;

class ProjectBackupManager {
public:
    // Takes a backup of every project when the last one is more than 180 s old
    // (program clock). The first argument is not used.
    static void UpdateBackups(void* unused, const std::vector<Project*>& projects);
    // Removes all but the five newest backup folders of a project folder (a
    // full path). Only "backup_" followed by twelve digits is a backup folder.
    // With `newest` (the backup just made), folders named after it are left
    // as they are and the five newest up to it are kept.
    static void PruneBackups(const std::string& folder, const std::string& newest = {});
    // The newest backup folder of the project, relative to the assets folder,
    // or the project's own path when it has none.
    static std::string FindLatestBackup(const Project* project);

    // What the backups read of time; tests swap it.
    struct Clock {
        float (*seconds)();        // the program clock
        std::string (*minute)();   // local time as "%Y%m%d%H%M"
    };
    static void SetClock(const Clock& clock);
    static const Clock& SystemClock();
    // Forgets the last backup time (it starts at 0).
    static void Reset();
};

// "backup_" followed by exactly twelve digits.
bool IsBackupFolderName(const std::string& name);

// The files every project folder receives at close, and every backup.
extern const std::vector<std::string> kProjectFiles;

// What runs killed mid-write left in `folder` (a full path), of processes no
// longer running: temporaries "<name>.tmp<pid>" of the files this program
// saves there (`names`, and the copies it keeps beside them, "<name>.skipped",
// numbered or not) and, with `backups` (a project
// folder), unfinished backup folders "backup_<12 digits>.tmp<pid>" that hold
// nothing but a backup's files. Anything else is left as it is: it may be
// the user's. Answers how many were removed.
int RemoveStaleTemporaries(const std::string& folder, const std::vector<std::string>& names, bool backups = false);
// The same for the files whose names `saved` accepts (the shader cache's
// are a pattern), without the copies kept beside them.
int RemoveStaleTemporaries(const std::string& folder, const std::function<bool(const std::string&)>& saved,
                           bool backups = false);
