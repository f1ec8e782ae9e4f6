#include "graph/held_files.h"

#include "engine/data.h"
#include "file_faults.h"
#include "support/deadline.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/modes_refused.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a held file can be. A file holds kOldText; a folder holds "inside.txt".
enum class Held { File, Folder, Pipe, Link };
constexpr const char* kOldText = "{\"components\": []}";

struct Status {
    bool there = false;
    struct stat status {};
};

Status statusOf(const std::string& path)
{
    Status result;
    result.there = lstat(path.c_str(), &result.status) == 0;
    return result;
}

class HeldFiles : public ::testing::Test {
protected:
    void SetUp() override { heldFilesClear(); }
    void TearDown() override { heldFilesClear(); }

    std::string full(const std::string& relative) const { return dir.path() + relative; }

    // Puts the held thing at `relative` (a link leads to a file elsewhere)
    // and holds it, as read or as unreadable; records what start-up would
    // have saved in its place.
    void hold(const std::string& relative, Held kind, mode_t mode, bool readable)
    {
        const std::string path = full(relative);
        fs::create_directories(fs::path(path).parent_path());
        switch (kind) {
        case Held::File:
            dir.write(relative, kOldText);
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
            break;
        case Held::Folder:
            dir.write(relative + "/inside.txt", "inside");
            break;
        case Held::Pipe:
            ASSERT_EQ(mkfifo(path.c_str(), mode), 0);
            break;
        case Held::Link:
            dir.write(relative + ".elsewhere", kOldText);
            ASSERT_EQ(chmod((path + ".elsewhere").c_str(), mode), 0);
            fs::create_symlink(fs::path(relative).filename().string() + ".elsewhere", path);
            break;
        }
        if (readable)
            heldFileKeep(relative, "<graph.json> could not be read");
        else
            heldFileAdd(relative, "not valid JSON");
        heldFilesRecordUnchanged([&] { heldFileSave(path, "as at start-up", DataLink::Follow); });
    }

    // The names in the folder of `relative`.
    std::set<std::string> namesBeside(const std::string& relative) const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(full(relative)).parent_path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Some cases hold a pipe: a test that opened it would wait for ever.
    TestDeadline deadline;
    TempDir dir;
    ScopedAssetsBase base{dir.path()};
};

// What is there but cannot be read is held, with the reason; a missing file
// is not. A pipe is not opened for reading at all: that would wait for a writer.
TEST_F(HeldFiles, LoadHoldsWhatIsThereButCannotBeRead)
{
    fs::create_directories(full("p/folder.json"));
    ASSERT_EQ(mkfifo(full("p/pipe.json").c_str(), 0600), 0);
    dir.write("p/good.json", "{}");
    struct Case {
        const char* path;
        bool held;
        const char* reason;
    };
    const Case cases[] = {
        {"p/missing.json", false, ""},
        {"p/good.json", false, ""},
        {"p/folder.json", true, "it is a folder"},
        {"p/pipe.json", true, "it is not a regular file"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const DataBuffer buffer = heldFileLoad(c.path);
        EXPECT_EQ(bool(buffer), std::string(c.path) == "p/good.json") << c.path;
        EXPECT_EQ(heldFileIsHeld(full(c.path)), c.held) << c.path;
        if (c.held)
            EXPECT_TRUE(log.contains("Could not read <" + full(c.path) + ">: " + c.reason)) << log.dump();
        else
            EXPECT_FALSE(log.contains("Could not read")) << log.dump();
    }
    EXPECT_TRUE(heldFilesAny());
}

// A held file is written only once what a save would write differs from
// every text recorded at start-up (one file can be written from several
// parts); it is then kept aside first, under the first free name.
TEST_F(HeldFiles, AHeldFileIsWrittenOnlyWhenItsPartChanged)
{
    const std::string path = full("p/graph.json");
    dir.write("p/graph.json", "{ damaged");
    dir.write("p/graph.json.unreadable", "older");
    heldFileAdd("p/graph.json", "not valid JSON");

    // Nothing recorded (the player): never written.
    {
        LogCapture log;
        EXPECT_TRUE(heldFileSave(path, "default", DataLink::Follow));
        EXPECT_EQ(dir.read("p/graph.json"), "{ damaged");
        EXPECT_TRUE(log.contains("Not saved: <" + path + "> could not be read")) << log.dump();
    }

    heldFilesRecordUnchanged([&] {
        heldFileSave(path, "paths part", DataLink::Follow);
        heldFileSave(path, "gradients part", DataLink::Follow);
    });
    EXPECT_EQ(dir.read("p/graph.json"), "{ damaged");
    for (const char* same : {"gradients part", "paths part"}) {
        EXPECT_TRUE(heldFileSave(path, same, DataLink::Follow));
        EXPECT_EQ(dir.read("p/graph.json"), "{ damaged") << same;
    }

    LogCapture log;
    EXPECT_TRUE(heldFileSave(path, "edited", DataLink::Follow));
    EXPECT_EQ(dir.read("p/graph.json"), "edited");
    EXPECT_EQ(dir.read("p/graph.json.unreadable"), "older");
    EXPECT_EQ(dir.read("p/graph.json.unreadable.1"), "{ damaged");
    EXPECT_TRUE(log.contains("Kept the unreadable <" + path + "> as <" + path + ".unreadable.1>")) << log.dump();
    // No longer held: later saves write, whatever they hold.
    EXPECT_FALSE(heldFileIsHeld(path));
    EXPECT_TRUE(heldFileSave(path, "paths part", DataLink::Follow));
    EXPECT_EQ(dir.read("p/graph.json"), "paths part");
    EXPECT_FALSE(fs::exists(path + ".unreadable.2"));
}

// A file that was read but is held for another reason (a timeline whose
// graph could not be read) says why, also when a save leaves it as it is
// (not that it could not be read), and is kept aside as "<file>.kept" once
// its part changes; a second hold of it changes nothing.
TEST_F(HeldFiles, AFileKeptForAReasonIsMovedAsideUnderItsOwnName)
{
    const std::string path = full("p/sequencer.json");
    dir.write("p/sequencer.json", "{\"components\": []}");
    LogCapture log;
    heldFileKeep("p/sequencer.json", "<p/graph.json> could not be read");
    heldFileKeep("p/sequencer.json", "another reason");
    EXPECT_EQ(log.count("\"<" + path +
                        "> is kept as it is and not saved over unless that part is changed: <p/graph.json> could "
                        "not be read\""),
              1)
        << log.dump();
    EXPECT_FALSE(log.contains("another reason")) << log.dump();
    EXPECT_TRUE(heldFileIsHeld(path));

    heldFilesRecordUnchanged([&] { heldFileSave(path, "as at start-up", DataLink::Follow); });
    EXPECT_TRUE(heldFileSave(path, "as at start-up", DataLink::Follow));
    EXPECT_EQ(dir.read("p/sequencer.json"), "{\"components\": []}");
    EXPECT_EQ(log.count("\"Not saved: <" + path +
                        "> was read but is kept as it is (<p/graph.json> could not be read), and it was not changed\""),
              1)
        << log.dump();
    EXPECT_FALSE(log.contains("Not saved: <" + path + "> could not be read")) << log.dump();
    EXPECT_TRUE(heldFileSave(path, "edited", DataLink::Follow));
    EXPECT_EQ(dir.read("p/sequencer.json"), "edited");
    EXPECT_EQ(dir.read("p/sequencer.json.kept"), "{\"components\": []}");
    EXPECT_FALSE(fs::exists(path + ".unreadable"));
    EXPECT_TRUE(log.contains("\"Kept <" + path + "> as <" + path + ".kept>\"")) << log.dump();
}

// A failed save of a held file whose part changed changes nothing on disk:
// the new text is written whole before the held file is kept aside, so a
// full disk leaves the file where it was, byte for byte, still held, and
// names it; the next save that can be written keeps it aside then. Where no
// hard link can be made and the copy aside meets the full disk, the file is
// not renamed aside instead (it would leave its name for a moment): nothing
// is saved, and no part of a copy is left.
TEST_F(HeldFiles, AFailedSaveLeavesTheHeldFileWhereItWas)
{
    for (const char* what : {"", "the unreadable "}) {
        SCOPED_TRACE(what);
        const std::string file = *what ? "q/graph.json" : "q/sequencer.json";
        const std::string aside = *what ? ".unreadable" : ".kept";
        const std::string path = full(file);
        dir.write(file, "{ old");
        if (*what)
            heldFileAdd(file, "not valid JSON");
        else
            heldFileKeep(file, "<q/graph.json> could not be read");
        heldFilesRecordUnchanged([&] { heldFileSave(path, "as at start-up", DataLink::Follow); });
        ASSERT_TRUE(fillDiskForFile(path + aside));
        FileFaults noHardLinks;
        noHardLinks.link = FileFault::Fail;
        noHardLinks.error = EPERM;
        LogCapture log;
        {
            ScopedFileFaults faults(noHardLinks);
            EXPECT_FALSE(heldFileSave(path, "edited", DataLink::Follow));
        }
        EXPECT_EQ(dir.read(file), "{ old");
        EXPECT_FALSE(fs::exists(fs::symlink_status(path + aside)));
        EXPECT_TRUE(heldFileIsHeld(path));
        const std::string line =
            "\"Could not move " + std::string(what) + "<" + path + "> aside: it is not saved over\"";
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
    }

    struct Case {
        const char* file;
        const char* contents;
        bool readable;
        const char* aside;
    };
    const Case cases[] = {
        {"p/graph.json", "{ damaged", false, ".unreadable"},
        {"p/sequencer.json", "{\"components\": []}", true, ".kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = full(c.file);
        dir.write(c.file, c.contents);
        if (c.readable)
            heldFileKeep(c.file, "<p/graph.json> could not be read");
        else
            heldFileAdd(c.file, "not valid JSON");
        heldFilesRecordUnchanged([&] { heldFileSave(path, "as at start-up", DataLink::Follow); });

        ASSERT_TRUE(fillDiskForWrite(path));
        LogCapture log;
        const uint64_t failures = dataWriteFailureCount();
        EXPECT_FALSE(heldFileSave(path, "edited", DataLink::Follow));
        EXPECT_EQ(dataWriteFailureCount() - failures, 1u);
        EXPECT_EQ(dataWriteFailureReason(path), std::strerror(ENOSPC));
        EXPECT_EQ(dir.read(c.file), c.contents);
        EXPECT_FALSE(fs::exists(path + c.aside));
        EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp" + std::to_string(getpid()))));
        EXPECT_TRUE(heldFileIsHeld(path));
        EXPECT_TRUE(log.contains("\"Not saved: <" + path + "> is left as it was: its new text could not be written\""))
            << log.dump();

        EXPECT_TRUE(heldFileSave(path, "edited", DataLink::Follow));
        EXPECT_EQ(dir.read(c.file), "edited");
        EXPECT_EQ(dir.read(std::string(c.file) + c.aside), c.contents);
        EXPECT_FALSE(heldFileIsHeld(path));
    }
}

// A held file that is a link is kept aside as the link (what it leads to is
// not touched), and the new text becomes a file of its own; the log says it
// was a link.
TEST_F(HeldFiles, AHeldLinkIsMovedAsideAsALink)
{
    const std::string path = full("p/graph.json");
    fs::create_directories(full("elsewhere/graph.json"));
    fs::create_directories(full("p"));
    fs::create_symlink("../elsewhere/graph.json", path);
    LogCapture log;
    EXPECT_FALSE(heldFileLoad("p/graph.json"));
    ASSERT_TRUE(heldFileIsHeld(path));
    heldFilesRecordUnchanged([&] { heldFileSave(path, "default", DataLink::Follow); });

    EXPECT_TRUE(heldFileSave(path, "edited", DataLink::Follow));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(dir.read("p/graph.json"), "edited");
    EXPECT_EQ(fs::read_symlink(path + ".unreadable"), "../elsewhere/graph.json");
    EXPECT_TRUE(fs::is_directory(full("elsewhere/graph.json")));
    EXPECT_TRUE(fs::is_empty(full("elsewhere/graph.json")));
    EXPECT_TRUE(log.contains("\"Kept the unreadable <" + path + "> (a link) as <" + path + ".unreadable>\""))
        << log.dump();
}

// A held link to a damaged file elsewhere (a shared file the project links
// to) is given its name aside as the link itself, by a second name of the
// link, never of the file it leads to (editing the name aside would edit the
// shared file), and never by a rename, which would leave a moment with no
// file at its name: the save goes on where a rename would fail. Where the
// system refuses the second name (another user's link, under its protection
// of hard links), the name aside is a new link with the same text.
TEST_F(HeldFiles, AHeldLinkToAFileIsKeptAsideAsTheLinkByASecondName)
{
    FileFaults renameFails;
    renameFails.renameNoReplace = FileFault::Fail;
    FileFaults hardLinkRefused = renameFails;
    hardLinkRefused.link = FileFault::Fail;
    hardLinkRefused.error = EPERM;
    struct Case {
        const char* what;
        FileFaults faults;
        bool newLink;
    };
    const Case cases[] = {{"no fault", {}, false},
                          {"a rename aside would fail", renameFails, false},
                          {"the hard link is refused, and a rename aside would fail", hardLinkRefused, true}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "case" + std::to_string(++number);
        const std::string path = full(folder + "/p/graph.json");
        const std::string shared = full(folder + "/shared/graph.json");
        dir.write(folder + "/shared/graph.json", "{ damaged");
        fs::create_directories(full(folder + "/p"));
        fs::create_symlink("../shared/graph.json", path);
        const Status link = statusOf(path);
        heldFileAdd(folder + "/p/graph.json", "not valid JSON");
        heldFilesRecordUnchanged([&] { heldFileSave(path, "default", DataLink::Follow); });

        LogCapture log;
        {
            ScopedFileFaults faults(c.faults);
            EXPECT_TRUE(heldFileSave(path, "edited", DataLink::Follow));
        }
        EXPECT_TRUE(log.contains("\"Kept the unreadable <" + path + "> (a link) as <" + path + ".unreadable>\""))
            << log.dump();
        EXPECT_TRUE(S_ISREG(statusOf(path).status.st_mode));
        EXPECT_EQ(dir.read(folder + "/p/graph.json"), "edited");
        const Status kept = statusOf(path + ".unreadable");
        ASSERT_TRUE(S_ISLNK(kept.status.st_mode));
        EXPECT_EQ(kept.status.st_ino == link.status.st_ino, !c.newLink);
        EXPECT_EQ(fs::read_symlink(path + ".unreadable"), "../shared/graph.json");
        const Status target = statusOf(shared);
        EXPECT_EQ(target.status.st_nlink, 1u) << "the shared file has no second name";
        EXPECT_EQ(dir.read(folder + "/shared/graph.json"), "{ damaged");
        heldFilesClear();
    }
}

// A backup of a project with a held file carries the file's own bytes while
// its part is unchanged, and the new text once it changed; a held folder
// gives the backup nothing. The project's own files are not touched.
TEST_F(HeldFiles, BackupsTakeTheHeldFilesOwnBytesUntilItsPartChanged)
{
    dir.write("p/graph.json", "{ damaged");
    fs::create_directories(full("p/sequencer.json"));
    heldFileAdd("p/graph.json", "not valid JSON");
    heldFileAdd("p/sequencer.json", "it is a folder");
    heldFilesRecordUnchanged([&] {
        heldFileSave(full("p/graph.json"), "default", DataLink::Follow);
        heldFileSave(full("p/sequencer.json"), "default", DataLink::Follow);
    });

    struct Case {
        const char* graphText;
        const char* backedUp;
    };
    const Case cases[] = {{"default", "{ damaged"}, {"edited", "edited"}};
    for (const Case& c : cases) {
        const std::string backup = std::string("p/backup_") + c.graphText;
        fs::create_directories(full(backup));
        heldFilesBeginBackup(full(backup), full("p"));
        EXPECT_TRUE(heldFileSave(full(backup + "/graph.json"), c.graphText, DataLink::Follow));
        EXPECT_TRUE(heldFileSave(full(backup + "/sequencer.json"), "default", DataLink::Follow));
        EXPECT_TRUE(heldFileSave(full(backup + "/resources.json"), "resources", DataLink::Follow));
        heldFilesEndBackup();
        EXPECT_EQ(dir.read(backup + "/graph.json"), c.backedUp) << c.graphText;
        EXPECT_FALSE(fs::exists(full(backup + "/sequencer.json"))) << c.graphText;
        EXPECT_EQ(dir.read(backup + "/resources.json"), "resources");
        EXPECT_EQ(dir.read("p/graph.json"), "{ damaged");
        EXPECT_TRUE(heldFileIsHeld(full("p/graph.json")));
    }
    EXPECT_TRUE(fs::is_directory(full("p/sequencer.json")));
}

// ---- Giving a held file its name aside ----

// Each step of a held file's replacement can fail. Whatever fails, the file
// stays where it was, the same file, still held, unless the log says where
// else it is; a name aside that was taken since it was looked at is never
// replaced. A file is kept aside by a hard link while it stays in place, by
// a copy where the file system takes no hard link; a folder, and a pipe that
// cannot be linked, are renamed aside.
TEST_F(HeldFiles, EveryFailedStepLeavesTheHeldFileInPlace)
{
    struct Case {
        const char* what;
        Held held;
        FileFaults faults;
        bool saved;
        bool inPlace;  // the old file is still at its name (unless saved)
        std::set<std::string> aside;  // the names beside the file afterwards
        const char* keptAs;           // the one that holds the old file
        std::string line;             // "{x}": the file's full path
    };
    FileFaults noHardLinks;
    noHardLinks.link = FileFault::Fail;
    noHardLinks.error = EPERM;
    FileFaults copyNotRenamedIn = noHardLinks;
    copyNotRenamedIn.rename = FileFault::Fail;
    FileFaults putBackFails;
    putBackFails.rename = FileFault::Fail;
    putBackFails.unlink = FileFault::Fail;
    FileFaults folderPutBackFails;
    folderPutBackFails.rename = FileFault::Fail;
    folderPutBackFails.renameNoReplace = FileFault::FailLater;
    FileFaults linkFails;
    linkFails.link = FileFault::Fail;
    FileFaults linkTaken;
    linkTaken.link = FileFault::TakenFirst;
    FileFaults renameFails;
    renameFails.rename = FileFault::Fail;
    FileFaults asideFails;
    asideFails.renameNoReplace = FileFault::Fail;
    FileFaults asideTaken;
    asideTaken.renameNoReplace = FileFault::TakenFirst;
    const Case cases[] = {
        {"no fault", Held::File, {}, true, false, {"f.kept"}, "f.kept", "\"Kept <{x}> as <{x}.kept>\""},
        {"the link aside fails", Held::File, linkFails, false, true, {}, nullptr,
         "\"Could not move <{x}> aside: it is not saved over\""},
        {"no hard links: a copy", Held::File, noHardLinks, true, false, {"f.kept"}, "f.kept",
         "\"Kept <{x}> as <{x}.kept>\""},
        {"the name aside is taken meanwhile", Held::File, linkTaken, true, false, {"f.kept", "f.kept.1"}, "f.kept.1",
         "\"Kept <{x}> as <{x}.kept.1>\""},
        {"the rename in fails", Held::File, renameFails, false, true, {}, nullptr,
         "\"Not saved: <{x}> is left as it was: its new text could not be put in its place\""},
        {"the rename in fails after a copy", Held::File, copyNotRenamedIn, false, true, {}, nullptr,
         "\"Not saved: <{x}> is left as it was: its new text could not be put in its place\""},
        {"the put-back fails", Held::File, putBackFails, false, true, {"f.kept"}, "f.kept",
         std::string("\"<{x}> is left as it was; <{x}.kept> could not be removed again: ") + std::strerror(EIO) +
             "\""},
        {"a pipe without hard links", Held::Pipe, noHardLinks, true, false, {"f.unreadable"}, "f.unreadable",
         "\"Kept the unreadable <{x}> as <{x}.unreadable>\""},
        {"a folder", Held::Folder, {}, true, false, {"f.unreadable"}, "f.unreadable",
         "\"Kept the unreadable <{x}> as <{x}.unreadable>\""},
        {"a folder's name aside is taken meanwhile", Held::Folder, asideTaken, true, false,
         {"f.unreadable", "f.unreadable.1"}, "f.unreadable.1",
         "\"Kept the unreadable <{x}> as <{x}.unreadable.1>\""},
        {"a folder's rename aside fails", Held::Folder, asideFails, false, true, {}, nullptr,
         "\"Could not move the unreadable <{x}> aside: it is not saved over\""},
        {"a folder's rename in fails", Held::Folder, renameFails, false, true, {}, nullptr,
         "\"Not saved: <{x}> is left as it was: its new text could not be put in its place\""},
        {"a folder's put-back fails", Held::Folder, folderPutBackFails, false, false, {"f.unreadable"},
         "f.unreadable", "\"<{x}> could not be put back: it is <{x}.unreadable>\""},
    };
    // The permissions of the file aside, the usual mask notwithstanding.
    const mode_t mask = umask(022);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string relative = "case" + std::to_string(++number) + "/f";
        const std::string path = full(relative);
        const bool file = c.held == Held::File;
        hold(relative, c.held, 0664, file);
        const Status before = statusOf(path);
        LogCapture log;
        const uint64_t failures = dataWriteFailureCount();
        bool saved = false;
        {
            ScopedFileFaults faults(c.faults);
            saved = heldFileSave(path, "edited", DataLink::Follow);
        }
        EXPECT_EQ(saved, c.saved);
        std::string line = c.line;
        for (size_t at; (at = line.find("{x}")) != std::string::npos;)
            line.replace(at, 3, path);
        EXPECT_EQ(log.count(line), 1) << line << "\n" << log.dump();
        EXPECT_EQ(heldFileIsHeld(path), !c.saved);
        EXPECT_EQ(dataWriteFailuresSince(failures), c.saved ? std::vector<std::string>{} : std::vector{path});

        std::set<std::string> names = c.aside;
        if (c.saved || c.inPlace)
            names.insert("f");
        EXPECT_EQ(namesBeside(relative), names);
        const Status now = statusOf(path);
        // Read only when a regular file: opening a pipe would wait for a writer.
        if (c.saved) {
            EXPECT_TRUE(S_ISREG(now.status.st_mode));
            if (S_ISREG(now.status.st_mode)) {
                EXPECT_EQ(dir.read(relative), "edited");
            }
        } else if (c.inPlace) {
            // The same file, never moved.
            EXPECT_EQ(now.status.st_ino, before.status.st_ino);
            EXPECT_EQ(now.status.st_mode, before.status.st_mode);
        }
        if (!c.keptAs)
            continue;
        const std::string folder = fs::path(relative).parent_path().string() + "/";
        const std::string keptAs = full(folder + c.keptAs);
        const Status kept = statusOf(keptAs);
        EXPECT_EQ(kept.status.st_mode, before.status.st_mode) << "the file aside keeps its kind and permissions";
        // A copy of a file where no hard link could be made; the file itself otherwise.
        EXPECT_EQ(kept.status.st_ino == before.status.st_ino, !(file && c.faults.link == FileFault::Fail));
        if (file && S_ISREG(kept.status.st_mode)) {
            EXPECT_EQ(dir.read(folder + c.keptAs), kOldText);
        }
        for (const std::string& name : c.aside) {
            if (name != c.keptAs) {
                EXPECT_EQ(dir.read(folder + name), "taken") << name;
            }
        }
    }
    umask(mask);
}

// A run that dies while it replaces a held file (a power cut, kill -9)
// leaves the folder with the file: before its name aside is made, and
// after it, when the file has two names until the new one is renamed in.
// The new text is in the dead run's temporary, which the next start removes.
TEST_F(HeldFiles, ARunThatDiesWhileReplacingAHeldFileLeavesItInPlace)
{
    struct Case {
        const char* what;
        Held held;
        FileFaults faults;
        bool keptAside;
    };
    FileFaults diesAtTheLink;
    diesAtTheLink.link = FileFault::Die;
    FileFaults diesAtTheRename;
    diesAtTheRename.rename = FileFault::Die;
    // Another user's link in a shared folder: no hard link of it is allowed.
    FileFaults linkRefusedDiesAtTheRename = diesAtTheRename;
    linkRefusedDiesAtTheRename.link = FileFault::Fail;
    linkRefusedDiesAtTheRename.error = EPERM;
    const Case cases[] = {{"at the link aside", Held::File, diesAtTheLink, false},
                          {"at the rename in", Held::File, diesAtTheRename, true},
                          {"a link not linked, at the rename in", Held::Link, linkRefusedDiesAtTheRename, true}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string relative = "case" + std::to_string(++number) + "/sequencer.json";
        const std::string path = full(relative);
        hold(relative, c.held, 0600, true);
        const Status before = statusOf(path);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ScopedFileFaults faults(c.faults);
            heldFileSave(path, "edited", DataLink::Follow);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        const std::string temporary = "sequencer.json.tmp" + std::to_string(child);
        std::set<std::string> names = {"sequencer.json", temporary};
        if (c.keptAside)
            names.insert("sequencer.json.kept");
        if (c.held == Held::Link)
            names.insert("sequencer.json.elsewhere");
        EXPECT_EQ(namesBeside(relative), names);
        EXPECT_EQ(statusOf(path).status.st_ino, before.status.st_ino);
        EXPECT_EQ(dir.read(relative), kOldText);
        EXPECT_EQ(dir.read(fs::path(relative).parent_path().string() + "/" + temporary), "edited");
        if (c.keptAside && c.held == Held::File) {
            EXPECT_EQ(statusOf(path + ".kept").status.st_ino, before.status.st_ino);
        }
        if (c.keptAside && c.held == Held::Link) {
            EXPECT_EQ(fs::read_symlink(path + ".kept"), fs::read_symlink(path));
        }
    }
}

// The new file keeps the held file's permissions (a private file stays
// private), and its owner always reads and writes it: a file held because
// its owner could not read it is readable next time. Only a regular file's
// permissions are taken: what replaces a link, a pipe or a folder has the
// usual ones.
TEST_F(HeldFiles, TheNewFileKeepsTheHeldFilesPermissionsAndItsOwnerReadsIt)
{
    struct Case {
        const char* file;
        Held held;
        mode_t mode;
        mode_t expected;
    };
    const Case cases[] = {
        {"private/sequencer.json", Held::File, 0600, 0600}, {"shared/sequencer.json", Held::File, 0644, 0644},
        {"locked/sequencer.json", Held::File, 0000, 0600},  {"readonly/sequencer.json", Held::File, 0444, 0644},
        {"group/sequencer.json", Held::File, 0640, 0640},   {"setuid/sequencer.json", Held::File, 04755, 0755},
        {"link/sequencer.json", Held::Link, 0600, 0644},
        {"pipe/sequencer.json", Held::Pipe, 0600, 0644},    {"folder/sequencer.json", Held::Folder, 0700, 0644},
    };
    const mode_t mask = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        hold(c.file, c.held, c.mode, true);
        EXPECT_TRUE(heldFileSave(full(c.file), "edited", DataLink::Follow));
        const Status now = statusOf(full(c.file));
        EXPECT_TRUE(S_ISREG(now.status.st_mode));
        EXPECT_EQ(now.status.st_mode & 07777, c.expected);
    }
    umask(mask);
}

// Where the file system keeps no modes every change of them is refused: the
// held file is still kept aside (a copy where there are no hard links, as
// on FAT) and replaced, each new file with no more than the permissions
// asked.
TEST_F(HeldFiles, ASaveWhereModesCannotBeChangedStillReplacesTheHeldFile)
{
    FileFaults noHardLinks;
    noHardLinks.link = FileFault::Fail;
    noHardLinks.error = EPERM;
    struct Case {
        const char* file;
        mode_t mode;
        FileFaults faults;
        mode_t expected;
        mode_t keptMode;
    };
    const Case cases[] = {
        {"linked/sequencer.json", 0000, {}, 0600, 0000},
        {"copied/sequencer.json", 0640, noHardLinks, 0640, 0640},
    };
    const mode_t mask = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        hold(c.file, Held::File, c.mode, true);
        const uint64_t failures = dataWriteFailureCount();
        {
            ScopedFileFaults faults(c.faults);
            ModeChangesRefused refusing;
            EXPECT_TRUE(heldFileSave(full(c.file), "edited", DataLink::Follow));
            EXPECT_GT(refusing.refused(), 0);
        }
        EXPECT_EQ(dataWriteFailureCount(), failures);
        const Status now = statusOf(full(c.file));
        EXPECT_TRUE(S_ISREG(now.status.st_mode));
        EXPECT_EQ(now.status.st_mode & 07777, c.expected);
        EXPECT_EQ(dir.read(c.file), "edited");
        const Status kept = statusOf(full(c.file) + ".kept");
        EXPECT_EQ(kept.status.st_mode & 07777, c.keptMode);
        EXPECT_FALSE(heldFileIsHeld(full(c.file)));
    }
    umask(mask);
}

}  // namespace
