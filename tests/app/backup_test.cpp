#include "app/backup.h"

#include "app/shutdown.h"
#include "engine/data.h"
#include "graph/project.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

float g_seconds = 0.0f;
std::string g_minute = "202405011200";

// Writes one file per project into its (possibly redirected) folder.
void writeMarker()
{
    dataWriteFileAtomic(dataJoinPath(CurrentProject->path + "/marker.json"), CurrentProject->name);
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

    // Due again only 180 s after the last one.
    g_seconds = 300.0f;
    ProjectBackupManager::UpdateBackups(nullptr, projects);
    EXPECT_EQ(subfolders(folderOf(projects[0])).size(), 1u);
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
    g_seconds = 181.0f;
    ProjectBackupManager::UpdateBackups(nullptr, projects);
    EXPECT_EQ(log.count("Failed to create backup folder <projects/one/backup_202405011200>"), 1) << log.dump();
    EXPECT_EQ(dir.read(projects[1]->path + "/backup_202405011200/marker.json"), "two");
    EXPECT_EQ(projects[0]->path, "projects/one");
}

TEST(BackupFolderName, TwelveDigitsAfterThePrefix)
{
    struct Case {
        const char* name;
        bool backup;
    };
    const Case cases[] = {{"backup_202401011200", true}, {"backup_", false},           {"backup_1999", false},
                          {"backup_notes", false},       {"backup_2024010112000", false}, {"Backup_202401011200", false},
                          {"backup_20240101120a", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsBackupFolderName(c.name), c.backup) << c.name;
}
