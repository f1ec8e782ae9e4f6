#include "graph/held_files.h"

#include "engine/data.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class HeldFiles : public ::testing::Test {
protected:
    void SetUp() override { heldFilesClear(); }
    void TearDown() override { heldFilesClear(); }

    std::string full(const std::string& relative) const { return dir.path() + relative; }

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
// parts); it is then moved aside first, to the first free name.
TEST_F(HeldFiles, AHeldFileIsWrittenOnlyWhenItsPartChanged)
{
    const std::string path = full("p/graph.json");
    dir.write("p/graph.json", "{ damaged");
    dir.write("p/graph.json.unreadable", "older");
    heldFileAdd("p/graph.json", "not valid JSON");

    // Nothing recorded (the player): never written.
    {
        LogCapture log;
        EXPECT_TRUE(heldFileSave(path, "default"));
        EXPECT_EQ(dir.read("p/graph.json"), "{ damaged");
        EXPECT_TRUE(log.contains("Not saved: <" + path + "> could not be read")) << log.dump();
    }

    heldFilesRecordUnchanged([&] {
        heldFileSave(path, "paths part");
        heldFileSave(path, "gradients part");
    });
    EXPECT_EQ(dir.read("p/graph.json"), "{ damaged");
    for (const char* same : {"gradients part", "paths part"}) {
        EXPECT_TRUE(heldFileSave(path, same));
        EXPECT_EQ(dir.read("p/graph.json"), "{ damaged") << same;
    }

    LogCapture log;
    EXPECT_TRUE(heldFileSave(path, "edited"));
    EXPECT_EQ(dir.read("p/graph.json"), "edited");
    EXPECT_EQ(dir.read("p/graph.json.unreadable"), "older");
    EXPECT_EQ(dir.read("p/graph.json.unreadable.1"), "{ damaged");
    EXPECT_TRUE(log.contains("Kept the unreadable <" + path + "> as <" + path + ".unreadable.1>")) << log.dump();
    // No longer held: later saves write, whatever they hold.
    EXPECT_FALSE(heldFileIsHeld(path));
    EXPECT_TRUE(heldFileSave(path, "paths part"));
    EXPECT_EQ(dir.read("p/graph.json"), "paths part");
    EXPECT_FALSE(fs::exists(path + ".unreadable.2"));
}

// A file that was read but is held for another reason (a timeline whose
// graph could not be read) says why, also when a save leaves it as it is
// (not that it could not be read), and is moved aside as "<file>.kept" once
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

    heldFilesRecordUnchanged([&] { heldFileSave(path, "as at start-up"); });
    EXPECT_TRUE(heldFileSave(path, "as at start-up"));
    EXPECT_EQ(dir.read("p/sequencer.json"), "{\"components\": []}");
    EXPECT_EQ(log.count("\"Not saved: <" + path +
                        "> was read but is kept as it is (<p/graph.json> could not be read), and it was not changed\""),
              1)
        << log.dump();
    EXPECT_FALSE(log.contains("Not saved: <" + path + "> could not be read")) << log.dump();
    EXPECT_TRUE(heldFileSave(path, "edited"));
    EXPECT_EQ(dir.read("p/sequencer.json"), "edited");
    EXPECT_EQ(dir.read("p/sequencer.json.kept"), "{\"components\": []}");
    EXPECT_FALSE(fs::exists(path + ".unreadable"));
    EXPECT_TRUE(log.contains("\"Kept <" + path + "> as <" + path + ".kept>\"")) << log.dump();
}

// A failed save of a held file whose part changed changes nothing on disk:
// the new text is written whole before the held file is moved aside, so a
// full disk leaves the file where it was, byte for byte, still held, and
// names it; the next save that can be written moves it aside then.
TEST_F(HeldFiles, AFailedSaveLeavesTheHeldFileWhereItWas)
{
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
        heldFilesRecordUnchanged([&] { heldFileSave(path, "as at start-up"); });

        ASSERT_TRUE(fillDiskForWrite(path, getpid()));
        LogCapture log;
        const uint64_t failures = dataWriteFailureCount();
        EXPECT_FALSE(heldFileSave(path, "edited"));
        EXPECT_EQ(dataWriteFailureCount() - failures, 1u);
        EXPECT_EQ(dataWriteFailureReason(path), std::strerror(ENOSPC));
        EXPECT_EQ(dir.read(c.file), c.contents);
        EXPECT_FALSE(fs::exists(path + c.aside));
        EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp" + std::to_string(getpid()))));
        EXPECT_TRUE(heldFileIsHeld(path));
        EXPECT_TRUE(log.contains("\"Not saved: <" + path + "> is left as it was: its new text could not be written\""))
            << log.dump();

        EXPECT_TRUE(heldFileSave(path, "edited"));
        EXPECT_EQ(dir.read(c.file), "edited");
        EXPECT_EQ(dir.read(std::string(c.file) + c.aside), c.contents);
        EXPECT_FALSE(heldFileIsHeld(path));
    }
}

// A held file that is a link is moved aside as the link (what it leads to is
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
    heldFilesRecordUnchanged([&] { heldFileSave(path, "default"); });

    EXPECT_TRUE(heldFileSave(path, "edited"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(dir.read("p/graph.json"), "edited");
    EXPECT_EQ(fs::read_symlink(path + ".unreadable"), "../elsewhere/graph.json");
    EXPECT_TRUE(fs::is_directory(full("elsewhere/graph.json")));
    EXPECT_TRUE(fs::is_empty(full("elsewhere/graph.json")));
    EXPECT_TRUE(log.contains("\"Kept the unreadable <" + path + "> (a link) as <" + path + ".unreadable>\""))
        << log.dump();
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
        heldFileSave(full("p/graph.json"), "default");
        heldFileSave(full("p/sequencer.json"), "default");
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
        EXPECT_TRUE(heldFileSave(full(backup + "/graph.json"), c.graphText));
        EXPECT_TRUE(heldFileSave(full(backup + "/sequencer.json"), "default"));
        EXPECT_TRUE(heldFileSave(full(backup + "/resources.json"), "resources"));
        heldFilesEndBackup();
        EXPECT_EQ(dir.read(backup + "/graph.json"), c.backedUp) << c.graphText;
        EXPECT_FALSE(fs::exists(full(backup + "/sequencer.json"))) << c.graphText;
        EXPECT_EQ(dir.read(backup + "/resources.json"), "resources");
        EXPECT_EQ(dir.read("p/graph.json"), "{ damaged");
        EXPECT_TRUE(heldFileIsHeld(full("p/graph.json")));
    }
    EXPECT_TRUE(fs::is_directory(full("p/sequencer.json")));
}

}  // namespace
