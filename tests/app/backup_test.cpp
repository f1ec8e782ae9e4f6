#include "app/backup.h"

#include "app/seams.h"
#include "app/shutdown.h"
#include "engine/data.h"
#include "engine/event_log.h"
#include "engine/spirv_cache.h"
#include "graph/held_files.h"
#include "graph/project.h"
#include "support/deadline.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

float g_seconds = 0.0f;
std::string g_minute = "202405011200";

// Writes one file per project into its (possibly redirected) folder.
void writeMarker()
{
    dataWriteFileAtomic(dataJoinPath(CurrentProject->path + "/marker.json"), CurrentProject->name, DataLink::Follow);
}

// Fails to write for the project named "one" (disk full, say): the file's
// folder does not exist.
void failForProjectOne()
{
    if (CurrentProject->name == "one")
        dataWriteFileAtomic(dataJoinPath(CurrentProject->path + "/none/graph.json"), "{}", DataLink::Follow);
}

// The id of a process that has ended.
int endedProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return int(child);
}

std::set<std::string> subfolders(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory())
            names.insert(entry.path().filename().string());
    return names;
}

class Backups : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedList = ProjectList;
        savedCallbacks = ShutdownCallbacks;
        ShutdownCallbacks = {writeMarker};
        for (const char* name : {"one", "two"}) {
            Project* project = CreateProject(name);
            fs::create_directories(dir.path() + project->path);
            projects.push_back(project);
        }
        ProjectList = projects;
        MakeProjectCurrent(projects[1]);
        ProjectBackupManager::SetClock({[] { return g_seconds; }, [] { return g_minute; }});
        ProjectBackupManager::Reset();
        g_seconds = 0.0f;
        g_minute = "202405011200";
    }
    void TearDown() override
    {
        ProjectBackupManager::SetClock(ProjectBackupManager::SystemClock());
        ProjectBackupManager::Reset();
        ShutdownCallbacks = savedCallbacks;
        ProjectList = savedList;
    }

    std::string folderOf(const Project* project) const { return dir.path() + project->path; }

    TempDir dir;
    ScopedAssetsBase base{dir.path()};
    std::vector<Project*> projects;
    std::vector<Project*> savedList;
    std::vector<ShutdownCallback> savedCallbacks;
};

}  // namespace

TEST_F(Backups, OneFolderPerProjectEvery180Seconds)
{
    LogCapture log;
    g_seconds = 180.0f;  // not more than 180
    ProjectBackupManager::UpdateBackups(nullptr, projects);
    EXPECT_TRUE(subfolders(folderOf(projects[0])).empty());

    g_seconds = 180.5f;
    ProjectBackupManager::UpdateBackups(nullptr, projects);
    for (Project* project : projects) {
        EXPECT_EQ(dir.read(project->path + "/backup_202405011200/marker.json"), project->name);
        EXPECT_EQ(project->path, "projects/" + project->name);
        EXPECT_FALSE(fs::exists(folderOf(project) + "/marker.json"));
    }
    EXPECT_EQ(CurrentProject, projects[1]);
    EXPECT_EQ(log.count("\"Creating projects backup...202405011200\""), 1) << log.dump();

    // Due again only 180 s after the last one: at about 6:00.
    g_seconds = 300.0f;
    g_minute = "202405011202";
    ProjectBackupManager::UpdateBackups(nullptr, projects);
    EXPECT_EQ(subfolders(folderOf(projects[0])).size(), 1u);
    g_seconds = 361.0f;
    g_minute = "202405011203";
    ProjectBackupManager::UpdateBackups(nullptr, projects);
    EXPECT_EQ(subfolders(folderOf(projects[0])),
              (std::set<std::string>{"backup_202405011200", "backup_202405011203"}));
}

TEST_F(Backups, ASecondBackupInTheSameMinuteIsNotWritten)
{
    g_seconds = 181.0f;
    ProjectBackupManager::UpdateBackups(nullptr, projects);
    fs::remove(folderOf(projects[0]) + "/backup_202405011200/marker.json");
    g_seconds = 400.0f;  // due, but the clock's minute has not changed
    ProjectBackupManager::UpdateBackups(nullptr, projects);
    EXPECT_FALSE(fs::exists(folderOf(projects[0]) + "/backup_202405011200/marker.json"));
}

TEST_F(Backups, KeepsTheFiveNewestAndLeavesOtherFoldersAlone)
{
    const std::string folder = folderOf(projects[0]);
    for (const char* name : {"backup_202401010100", "backup_202401010101", "backup_202401010102",
                             "backup_202401010103", "backup_202401010104", "backup_202401010105",
                             "backup_202401010106", "backup_notes", "backup_1999", "backup_20240101010x"})
        fs::create_directories(folder + "/" + name);

    g_seconds = 181.0f;  // the eighth backup
    ProjectBackupManager::UpdateBackups(nullptr, projects);

    const std::set<std::string> expected = {"backup_202401010103", "backup_202401010104", "backup_202401010105",
                                            "backup_202401010106", "backup_202405011200", "backup_notes",
                                            "backup_1999",         "backup_20240101010x"};
    EXPECT_EQ(subfolders(folder), expected);
}

// Backups dated after now (the clock was wrong when they were made, or is
// now) never push out the one just made: they are left as they are, the five
// newest up to now are kept, and the log says so once per project.
TEST_F(Backups, BackupsDatedLaterLeaveTheOneJustMadeAndAreLeftAsTheyAre)
{
    const std::string folder = folderOf(projects[0]);
    const std::vector<std::string> later = {"backup_299901010000", "backup_299901010001", "backup_299901010002",
                                            "backup_299901010003", "backup_299901010004"};
    for (const std::string& name : later)
        fs::create_directories(folder + "/" + name);
    fs::create_directories(folder + "/backup_202401010100");

    LogCapture log;
    std::set<std::string> expected(later.begin(), later.end());
    expected.insert("backup_202401010100");
    const char* minutes[] = {"202405011200", "202405011203", "202405011206", "202405011209", "202405011212",
                             "202405011215"};
    for (size_t i = 0; i < std::size(minutes); ++i) {
        g_seconds = 181.0f * float(i + 1);
        g_minute = minutes[i];
        ProjectBackupManager::UpdateBackups(nullptr, projects);
        EXPECT_EQ(dir.read(projects[0]->path + "/backup_" + g_minute + "/marker.json"), "one") << g_minute;
        expected.insert("backup_" + g_minute);
        // Five up to now; the oldest goes first.
        if (i == 4)
            expected.erase("backup_202401010100");
        if (i == 5)
            expected.erase("backup_202405011200");
        EXPECT_EQ(subfolders(folder), expected) << g_minute;
    }
    const std::string line = "\"5 backups of <projects/one> are dated after now (202405011200): the clock was or is "
                             "wrong. They are left as they are, beside the five newest up to now, and "
                             "\"-load_backup\" loads the latest of them, backup_299901010004\"";
    EXPECT_EQ(log.count(line), 1) << log.dump();
    EXPECT_EQ(log.count("are dated after now"), 1) << "once, and only for the project that has them";
    EXPECT_EQ(ProjectBackupManager::FindLatestBackup(projects[0]), "projects/one/backup_299901010004");
}

TEST_F(Backups, LatestBackupIsTheLastBackupFolderByName)
{
    Project* project = projects[0];
    EXPECT_EQ(ProjectBackupManager::FindLatestBackup(project), "projects/one");
    for (const char* name : {"backup_202401011203", "backup_202401011200", "backup_zzz", "backup_2024010112030"})
        fs::create_directories(folderOf(project) + "/" + name);
    EXPECT_EQ(ProjectBackupManager::FindLatestBackup(project), "projects/one/backup_202401011203");

    // A project without a folder loads from its own path, with the error logged.
    LogCapture log;
    Project* missing = CreateProject("missing");
    EXPECT_EQ(ProjectBackupManager::FindLatestBackup(missing), "projects/missing");
    EXPECT_EQ(log.count("Failed to list"), 1) << log.dump();
}

TEST_F(Backups, AFolderThatCannotBeMadeIsLoggedAndNothingIsWrittenElsewhere)
{
    // A file where the project folder should be.
    fs::remove_all(folderOf(projects[0]));
    dir.write(projects[0]->path, "not a folder");
    LogCapture log;
    EventLog::Clear();
    g_seconds = 181.0f;
    ProjectBackupManager::UpdateBackups(nullptr, projects);
    EXPECT_EQ(log.count("Failed to create backup folder <projects/one/backup_202405011200>"), 1) << log.dump();
    // The editor's user reads it where they look.
    EXPECT_EQ(eventLog().text.find("Backup <projects/one/backup_202405011200> not written: its folder cannot be made"),
              0u)
        << eventLog().text;
    EXPECT_EQ(dir.read(projects[1]->path + "/backup_202405011200/marker.json"), "two");
    EXPECT_EQ(projects[0]->path, "projects/one");
}

// A backup with a write that failed is not left behind: it would count as
// the newest, push a good one out of the five kept, and be loaded as empty.
TEST_F(Backups, ABackupWithAFailedWriteIsRemovedAndTheGoodOnesStay)
{
    ShutdownCallbacks = {writeMarker, failForProjectOne};
    const std::string folder = folderOf(projects[0]);
    const std::set<std::string> good = {"backup_202401010100", "backup_202401010101", "backup_202401010102",
                                        "backup_202401010103", "backup_202401010104"};
    for (const std::string& name : good)
        fs::create_directories(folder + "/" + name);
    LogCapture log;
    EventLog::Clear();
    g_seconds = 181.0f;
    ProjectBackupManager::UpdateBackups(nullptr, projects);
    EXPECT_EQ(subfolders(folder), good);
    // The Event log names the file that failed, and only that one.
    const std::string failed = "Backup <projects/one/backup_202405011200> not written: <" + dir.path() +
                               "projects/one/backup_202405011200.tmp" + std::to_string(getpid()) +
                               "/none/graph.json> could not be written: " + std::strerror(ENOENT) + "\n";
    EXPECT_EQ(eventLog().text, failed);
    EXPECT_EQ(ProjectBackupManager::FindLatestBackup(projects[0]), "projects/one/backup_202401010104");
    EXPECT_EQ(log.count("\"Backup <projects/one/backup_202405011200> failed and is removed\""), 1) << log.dump();
    // The other project's backup is whole and under its name.
    EXPECT_EQ(dir.read(projects[1]->path + "/backup_202405011200/marker.json"), "two");
    EXPECT_EQ(subfolders(folderOf(projects[1])), std::set<std::string>{"backup_202405011200"});
}

// The backup's temporary folder is made new: a link of its name (to a folder
// of the user's, say) is removed as the link, and the backup is written into
// a folder of its own; a folder of that name fails that backup and is left
// as it is, since it may hold someone's files.
TEST_F(Backups, TheTemporaryFolderIsMadeNew)
{
    dir.write("mine/notes.txt", "the user's own");
    const std::string temporary = "/backup_202405011200.tmp" + std::to_string(getpid());
    const std::string linked = folderOf(projects[0]) + temporary;
    const std::string taken = folderOf(projects[1]) + temporary;
    fs::create_directory_symlink(dir.path() + "mine", linked);
    dir.write(projects[1]->path + temporary + "/someone.txt", "someone's");
    LogCapture log;
    EventLog::Clear();
    g_seconds = 181.0f;
    ProjectBackupManager::UpdateBackups(nullptr, projects);

    EXPECT_EQ(dir.read(projects[0]->path + "/backup_202405011200/marker.json"), "one");
    EXPECT_FALSE(fs::is_symlink(folderOf(projects[0]) + "/backup_202405011200"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(linked)));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() + "mine"), fs::directory_iterator()), 1);
    EXPECT_EQ(dir.read("mine/notes.txt"), "the user's own");
    EXPECT_EQ(log.count("\"Removed <" + linked +
                        ">, a link in the way of a temporary of this run; what it leads to is left as it is\""),
              1)
        << log.dump();

    const std::string reason = "a folder is in the way of its temporary <" + taken + ">";
    EXPECT_EQ(log.count("\"Failed to create backup folder <projects/two/backup_202405011200>: " + reason + "\""), 1)
        << log.dump();
    EXPECT_EQ(eventLog().text,
              "Backup <projects/two/backup_202405011200> not written: its folder cannot be made: " + reason + "\n");
    EXPECT_EQ(subfolders(folderOf(projects[1])), std::set<std::string>{temporary.substr(1)});
    EXPECT_EQ(dir.read(projects[1]->path + temporary + "/someone.txt"), "someone's");
}

// A project file the start-up could not read is backed up as the user's own
// bytes while its part is unchanged, and as the new text once it changed;
// the file itself is never touched by a backup.
TEST_F(Backups, AHeldFileIsBackedUpAsItsOwnBytesUntilItsPartChanges)
{
    static std::string graphText;
    graphText = "default";
    ShutdownCallbacks = {
        [] { heldFileSave(dataJoinPath(CurrentProject->path + "/graph.json"), graphText, DataLink::Follow); },
    };
    heldFilesClear();
    dir.write("projects/one/graph.json", "{ damaged");
    heldFileAdd("projects/one/graph.json", "not valid JSON");
    RecordUnchangedHeldFiles();
    EXPECT_EQ(CurrentProject, projects[1]);

    struct Case {
        const char* text;
        const char* minute;
        const char* backedUp;
    };
    const Case cases[] = {{"default", "202405011201", "{ damaged"}, {"edited", "202405011202", "edited"}};
    float seconds = 0.0f;
    for (const Case& c : cases) {
        graphText = c.text;
        g_minute = c.minute;
        seconds += 181.0f;
        g_seconds = seconds;
        ProjectBackupManager::UpdateBackups(nullptr, projects);
        EXPECT_EQ(dir.read("projects/one/backup_" + std::string(c.minute) + "/graph.json"), c.backedUp) << c.text;
        EXPECT_EQ(dir.read("projects/two/backup_" + std::string(c.minute) + "/graph.json"), c.text) << c.text;
        EXPECT_EQ(dir.read("projects/one/graph.json"), "{ damaged") << c.text;
    }
    heldFilesClear();
}

// A run killed mid-write leaves "<name>.tmp<pid>": of those, the next start
// removes only the temporaries of the files this program saves in that folder
// (and of the copies it keeps beside them) and, in a project folder, backup
// folders that hold nothing but a backup's files, of runs that have ended.
// The user's own files of such names, and a backup folder holding one, stay.
TEST(StaleTemporaries, OnlyOurOwnOfEndedRunsAreRemoved)
{
    TempDir dir;
    const std::string ended = std::to_string(endedProcess());
    const std::string running = std::to_string(getpid());
    struct Case {
        std::string name;
        std::optional<std::string> inside;  // a folder holding that file ("": empty); none: a file
        bool removed;
    };
    const Case projectFolder[] = {
        {"graph.json.tmp" + ended, std::nullopt, true},
        {"variables.json.tmp" + ended, std::nullopt, true},
        {"graph.json.skipped.tmp" + ended, std::nullopt, true},
        {"resources.json.skipped.2.tmp" + ended, std::nullopt, true},
        {"backup_202401011200.tmp" + ended, "sequencer.json", true},
        {"backup_202401011201.tmp" + ended, "ui_state.json.tmp" + ended, true},
        {"backup_202401011202.tmp" + ended, "", true},
        {"graph.json.tmp" + running, std::nullopt, false},  // being written now
        {"backup_202401011203.tmp" + running, "sequencer.json", false},
        {"notes.json.tmp" + ended, std::nullopt, false},
        {"settings.ini.tmp" + ended, std::nullopt, false},
        {"scene.json.orig.tmp" + ended, std::nullopt, false},
        {"graph.json.unreadable.tmp" + ended, std::nullopt, false},
        {"graph.json.skipped.x.tmp" + ended, std::nullopt, false},
        {"graph.json.unread.tmp" + ended, std::nullopt, false},  // no longer written
        {"imgui.ini.tmp" + ended, std::nullopt, false},
        {"backup_202401011204.tmp" + ended, "my_notes.txt", false},
        {"backup_notes.tmp" + ended, "sequencer.json", false},
        {"graph.json.tmp" + ended + "x", "graph.json", false},
        {"graph.json.tmp", std::nullopt, false},
        {"graph.json.tmp12x", std::nullopt, false},
        {".tmp" + ended, std::nullopt, false},
        {"graph.json", std::nullopt, false},
    };
    // The working folder: the layout files, and no backups.
    const Case workingFolder[] = {
        {"imgui.ini.tmp" + ended, std::nullopt, true},
        {"imgui_preset_2.ini.tmp" + ended, std::nullopt, true},
        {"graph.json.tmp" + ended, std::nullopt, false},
        {"backup_202401011200.tmp" + ended, "sequencer.json", false},
    };
    // The shader cache: its files' names are a pattern.
    const Case cacheFolder[] = {
        {"e271865701f545617eaf87e42bba7d87_COMP.spv.tmp" + ended, std::nullopt, true},
        {"00_COMP.spv.tmp" + ended, std::nullopt, true},
        {"1ab_COMP.spv.tmp" + running, std::nullopt, false},
        {"notes.tmp" + ended, std::nullopt, false},
        {"ABC_COMP.spv.tmp" + ended, std::nullopt, false},
        {"x_FRAG.spv.tmp" + ended, std::nullopt, false},
        {"1ab_COMP.spv.skipped.tmp" + ended, std::nullopt, false},
        {"materials.json.tmp" + ended, std::nullopt, false},
    };
    struct Folder {
        std::string path;
        std::vector<Case> cases;
        std::vector<std::string> names;
        bool backups;
        int removed;
        bool (*saved)(std::string_view) = nullptr;  // in place of `names`
    };
    const Folder folders[] = {
        {"p/", {std::begin(projectFolder), std::end(projectFolder)}, kProjectFiles, true, 7},
        {"work/", {std::begin(workingFolder), std::end(workingFolder)}, ui_layout_files(), false, 2},
        {"shaders_cache_ogl/", {std::begin(cacheFolder), std::end(cacheFolder)}, {}, false, 2, spirvIsCacheFileName},
    };
    for (const Folder& folder : folders) {
        SCOPED_TRACE(folder.path);
        for (const Case& c : folder.cases) {
            const std::string path = folder.path + c.name;
            if (!c.inside)
                dir.write(path, "{}");
            else if (!c.inside->empty())
                dir.write(path + "/" + *c.inside, "{}");
            else
                fs::create_directories(dir.path() + path);
        }
        LogCapture log;
        const std::string path = dir.path() + folder.path;
        EXPECT_EQ(folder.saved ? RemoveStaleTemporaries(path, folder.saved)
                               : RemoveStaleTemporaries(path, folder.names, folder.backups),
                  folder.removed);
        for (const Case& c : folder.cases)
            EXPECT_EQ(fs::exists(path + c.name), !c.removed) << c.name;
        EXPECT_EQ(log.count("a temporary of a run that ended before it was renamed into place\""), folder.removed)
            << log.dump();
        if (folder.backups) {
            EXPECT_TRUE(log.contains("Left <" + dir.path() + "p/backup_202401011204.tmp" + ended +
                                     "> as it is: <my_notes.txt> in it is not a file a backup writes"))
                << log.dump();
        }
    }
}

// Links, pipes and folders where start-up looks for leftovers are named for
// what they are: a link named like a temporary is removed alone (what it
// leads to stays), a pipe, a socket or a device so named (which the program
// never writes) is removed as what it is, and a half-written backup holding a
// link or a folder under a backup file's name is left as it is, the log
// saying which.
TEST(StaleTemporaries, LinksPipesAndFoldersAreNamedForWhatTheyAre)
{
    TestDeadline deadline;  // opening the pipe would wait for ever
    TempDir dir;
    const std::string ended = std::to_string(endedProcess());
    const std::string p = dir.path() + "p/";
    dir.write("mine/graph.json", "the user's own");
    fs::create_directories(p);
    fs::create_symlink("../mine/graph.json", p + "graph.json.tmp" + ended);
    // Links to a folder: judged by their names, never by what they lead to.
    const std::vector<std::string> folderLinks = {p + "ui_state.json.tmp" + ended,
                                                  p + "backup_202401011202.tmp" + ended};
    for (const std::string& link : folderLinks)
        fs::create_symlink(dir.path() + "mine", link);
    const std::string cache = dir.path() + "shaders_cache_ogl/";
    fs::create_directories(cache);
    fs::create_symlink("../mine", cache + "00_COMP.spv.tmp" + ended);
    struct Special {
        std::string name;
        const char* kind;
        std::function<bool(const std::string&)> make;  // false when it cannot be made here
    };
    const Special specials[] = {
        {"sequencer.json.tmp" + ended, "a named pipe", [](const std::string& path) {
             return mkfifo(path.c_str(), 0600) == 0;
         }},
        {"resources.json.tmp" + ended, "a socket", [](const std::string& path) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (path.size() >= sizeof address.sun_path)
                 return false;
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
             close(fd);
             return bound;
         }},
        // Making a device needs the superuser (CI runs as root).
        {"variables.json.tmp" + ended, "a device", [](const std::string& path) {
             return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
         }},
    };
    std::vector<const Special*> made;
    for (const Special& special : specials) {
        if (special.make(p + special.name))
            made.push_back(&special);
    }
    ASSERT_GE(made.size(), 2u) << "a pipe and a socket";
    const std::string withLink = p + "backup_202401011200.tmp" + ended;
    const std::string withFolder = p + "backup_202401011201.tmp" + ended;
    fs::create_directories(withLink);
    fs::create_symlink("../../mine/graph.json", withLink + "/graph.json");
    fs::create_directories(withFolder + "/sequencer.json");

    LogCapture log;
    EXPECT_EQ(RemoveStaleTemporaries(p, kProjectFiles, true), 1 + int(folderLinks.size() + made.size()));
    EXPECT_EQ(RemoveStaleTemporaries(cache, spirvIsCacheFileName), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(p + "graph.json.tmp" + ended)));
    for (const std::string& link : std::vector{folderLinks[0], folderLinks[1], cache + "00_COMP.spv.tmp" + ended}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
        const std::string line =
            "\"Removed <" + link + ">, a link named like a temporary of a run that ended; what it leads to is left "
            "as it is\"";
        EXPECT_EQ(log.count(line), 1) << line << "\n" << log.dump();
    }
    for (const Special* special : made) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(p + special->name))) << special->name;
        const std::string line = "\"Removed <" + p + special->name + ">, " + special->kind +
                                 " named like a temporary of a run that ended\"";
        EXPECT_EQ(log.count(line), 1) << line << "\n" << log.dump();
    }
    EXPECT_EQ(dir.read("mine/graph.json"), "the user's own");
    EXPECT_TRUE(fs::is_symlink(withLink + "/graph.json"));
    EXPECT_TRUE(fs::is_directory(withFolder + "/sequencer.json"));
    for (const std::string& line : {
             "Removed <" + p + "graph.json.tmp" + ended +
                 ">, a link named like a temporary of a run that ended; what it leads to is left as it is\"",
             "Left <" + withLink + "> as it is: <graph.json> in it is a link, not a file a backup writes\"",
             "Left <" + withFolder + "> as it is: <sequencer.json> in it is a folder, not a file a backup writes\""})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
    EXPECT_FALSE(log.contains("a temporary of a run that ended before it was renamed into place")) << log.dump();
}

TEST(BackupFolderName, TwelveDigitsAfterThePrefix)
{
    struct Case {
        const char* name;
        bool backup;
    };
    const Case cases[] = {{"backup_202401011200", true},         {"backup_", false},
                          {"backup_1999", false},                {"backup_notes", false},
                          {"backup_2024010112000", false},       {"Backup_202401011200", false},
                          {"backup_20240101120a", false},        {"backup_202401011200.tmp4242", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsBackupFolderName(c.name), c.backup) << c.name;
}
