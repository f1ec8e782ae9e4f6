#include "engine/data.h"
#include "engine/log.h"

#include "support/deadline.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/modes_refused.h"
#include "support/temp_dir.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Takes `capability` out of what the process may use now (a death test's
// child, which ends with it).
bool dropCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[capability / 32].effective &= ~(1u << (capability % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// The permission bits of what a path leads to.
mode_t permissionsOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

}  // namespace

TEST(DataPaths, ContainedPaths)
{
    struct Case {
        const char* path;
        bool contained;
    };
    const Case cases[] = {
        {"shaders/a.glsl", true},
        {"a/../b", true},
        {"./a/./b", true},
        {"", true},
        {"projects/x", true},
        {"../x", false},
        {"a/../../b", false},
        {"/etc/passwd", false},
        {"\\\\server\\share", false},
        {"C:/windows", false},
        {"a\\..\\..\\b", false},
        {"projects/../../x", false},
        {"a/b/../../..", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dataIsContainedPath(c.path), c.contained) << c.path;
}

TEST(DataPaths, JoinIsPlainConcatenationWithoutLimit)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    EXPECT_EQ(dataJoinPath("shaders/a.glsl"), dir.path() + "shaders/a.glsl");
    std::string longName(3000, 'n');
    EXPECT_EQ(dataJoinPath(longName).size(), dir.path().size() + 3000);
}

TEST(DataPaths, RefusedPathsAreNotOpened)
{
    TempDir dir;
    dir.write("assets/inside.txt", "in");
    dir.write("outside.txt", "out");
    ScopedAssetsBase base(dir.path() + "assets/");
    LogCapture log;
    EXPECT_FALSE(dataLoadFile("../outside.txt"));
    EXPECT_EQ(log.count("Refusing path outside the assets folder: <../outside.txt>"), 1) << log.dump();
    FileStat status;
    EXPECT_FALSE(dataFileStat("../outside.txt", &status));
    EXPECT_EQ(dataFileOpen("/etc/passwd"), nullptr);
    EXPECT_TRUE(dataLoadFile("inside.txt"));
}

TEST(DataFiles, LoadFileAppendsFourZeroBytes)
{
    TempDir dir;
    dir.write("empty.txt", "");
    dir.write("text.txt", "no newline");
    ScopedAssetsBase base(dir.path());

    DataBuffer empty = dataLoadFile("empty.txt");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(std::string(empty.data(), 4), std::string(4, '\0'));

    DataBuffer text = dataLoadFile("text.txt");
    ASSERT_TRUE(text);
    EXPECT_EQ(text.size, 10u);
    EXPECT_STREQ(text.data(), "no newline");
    EXPECT_EQ(dataFileSize("text.txt"), 10u);
}

TEST(DataFiles, MissingFileAndBaseWithoutSlash)
{
    TempDir dir;
    dir.write("shaders/a.glsl", "void main(){}");
    LogCapture log;
    {
        ScopedAssetsBase base(dir.path());
        EXPECT_TRUE(dataLoadFile("shaders/a.glsl"));
        EXPECT_FALSE(dataLoadFile("shaders/missing.glsl"));
        EXPECT_EQ(log.count("LoadFile: Failed to find a file: shaders/missing.glsl"), 1);
        EXPECT_EQ(dataFileSize("shaders/missing.glsl"), 0u);
    }
    {
        std::string noSlash = dir.path().substr(0, dir.path().size() - 1);
        ScopedAssetsBase base(noSlash);
        EXPECT_FALSE(dataLoadFile("shaders/a.glsl"));
    }
}

// Every path that cannot be read is the one line "LoadFile: Failed to find a
// file: <path>", under the reader's name; one that is there says why on the
// next line. A pipe is not waited on (opening it for reading would block
// until a writer came), by any of the three readers.
TEST(DataFiles, WhatCannotBeReadIsNotFoundAndSaysWhy)
{
    TestDeadline deadline;  // opening the pipe would wait for ever
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "projects/folder.json");
    dir.write("projects/locked.json", "{}");
    std::filesystem::permissions(dir.path() + "projects/locked.json", std::filesystem::perms::none);
    ASSERT_EQ(mkfifo((dir.path() + "projects/pipe.json").c_str(), 0600), 0);
    const bool root = geteuid() == 0;  // root reads a file without permissions
    struct Case {
        const char* path;
        const char* reason;  // null: nothing follows
    };
    const Case cases[] = {
        {"projects/missing.json", nullptr},
        {"projects/folder.json", "it is a folder"},
        {"projects/pipe.json", "it is not a regular file"},
        {"projects/locked.json", "Permission denied"},
    };
    const char* readers[] = {"dataLoadFile", "dataFileOpen", "dataOpenFile"};
    ScopedAssetsBase base(dir.path());
    for (const Case& c : cases) {
        if (root && std::string(c.path) == "projects/locked.json")
            continue;
        for (int reader = 0; reader < 3; ++reader) {
            SCOPED_TRACE(std::string(c.path) + " " + readers[reader]);
            LogCapture log;
            if (reader == 0)
                EXPECT_FALSE(dataLoadFile(c.path));
            else if (reader == 1)
                EXPECT_EQ(dataFileOpen(c.path), nullptr);
            else
                EXPECT_EQ(dataOpenFile(c.path), -1);
            std::vector<std::string> expected = {fmt::format("LoadFile: Failed to find a file: {}", c.path)};
            if (c.reason)
                expected.push_back(fmt::format("LoadFile: {}: {}", c.path, c.reason));
            ASSERT_EQ(log.lines().size(), expected.size()) << log.dump();
            for (size_t i = 0; i < expected.size(); ++i) {
                const std::string& line = log.lines()[i];
                EXPECT_TRUE(line.starts_with(fmt::format("\033[31m[{} : ", readers[reader]))) << line;
                EXPECT_TRUE(line.ends_with("]\"" + expected[i] + "\"")) << line;
            }
        }
    }
}

TEST(DataFiles, StreamedReadsAndStatus)
{
    TempDir dir;
    dir.write("data/bytes.bin", "0123456789");
    ScopedAssetsBase base(dir.path());

    DataFile* file = dataFileOpen("data/bytes.bin");
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(dataFileRead(file, buffer, 4), 4u);
    EXPECT_EQ(dataFileRead(file, buffer, 16), 6u);
    EXPECT_EQ(dataFileRead(file, buffer, 16), 0u);
    EXPECT_EQ(dataFileRead(file, nullptr, 16), 0u);
    dataFileClose(file);

    FileStat status;
    ASSERT_TRUE(dataFileStat("data", &status));
    EXPECT_TRUE(status.isDirectory);
    struct stat folder {};
    ASSERT_EQ(stat((dir.path() + "data").c_str(), &folder), 0);
    EXPECT_EQ(status.size, uint32_t(folder.st_size));
    EXPECT_EQ(status.modificationTime, int64_t(folder.st_mtime));
    ASSERT_TRUE(dataFileStat("data/bytes.bin", &status));
    EXPECT_FALSE(status.isDirectory);
    EXPECT_EQ(status.size, 10u);
    EXPECT_FALSE(dataFileStat("data/none.bin", &status));
}

TEST(DataFiles, RelativePathToBase)
{
    TempDir dir;
    dir.write("assets/textures/a.png", "x");
    ScopedAssetsBase base(dir.path() + "assets/");
    EXPECT_EQ(dataGetRelativePath(dir.path() + "assets/textures/a.png"), "textures/a.png");
    EXPECT_EQ(dataGetRelativePath(dir.path() + "assets/textures/../textures/new.png"), "textures/new.png");
}

TEST(DataFiles, AtomicWriteReplacesWholeOrNothing)
{
    TempDir dir;
    std::string target = dir.write("project/graph.json", "old");
    EXPECT_TRUE(dataWriteFileAtomic(target, "new contents", DataLink::Follow));
    EXPECT_EQ(dir.read("project/graph.json"), "new contents");

    LogCapture log;
    EXPECT_FALSE(dataWriteFileAtomic(dir.path() + "missing-folder/graph.json", "x", DataLink::Follow));
    EXPECT_EQ(log.count("Failed to write"), 1) << log.dump();

    // A target that cannot be replaced (a folder) keeps the old state and leaves no temporary.
    std::filesystem::create_directories(dir.path() + "project/folder.json");
    EXPECT_FALSE(dataWriteFileAtomic(dir.path() + "project/folder.json", "x", DataLink::Follow));
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path() + "project"))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
    EXPECT_EQ(dir.read("project/graph.json"), "new contents");
}

TEST(DataFiles, AFailedWriteSaysTheSystemsReason)
{
    TempDir dir;
    dir.write("project/graph.json", "old");
    dir.write("plain-file", "x");
    std::filesystem::create_directories(dir.path() + "project/folder.json");
    const std::string full = dir.path() + "project/full.json";
    ASSERT_TRUE(fillDiskForWrite(full));
    std::filesystem::create_symlink("loop-b", dir.path() + "project/loop-a");
    std::filesystem::create_symlink("loop-a", dir.path() + "project/loop-b");
    const std::string pid = std::to_string(getpid());

    struct Case {
        std::string path;
        std::string line;
    };
    const std::vector<Case> cases = {
        {dir.path() + "missing/graph.json", "Failed to write <{0}>: cannot create <{0}.tmp" + pid + ">: " +
                                                std::strerror(ENOENT)},
        {dir.path() + "plain-file/graph.json",
         "Failed to write <{0}>: cannot create <{0}.tmp" + pid + ">: " + std::strerror(ENOTDIR)},
        {full, std::string("Failed to write <{0}>: ") + std::strerror(ENOSPC)},
        {dir.path() + "project/folder.json", std::string("Failed to replace <{0}>: ") + std::strerror(EISDIR)},
        {dir.path() + "project/loop-a", std::string("Failed to write <{0}>: ") + std::strerror(ELOOP)},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        for (size_t at; (at = line.find("{0}")) != std::string::npos;)
            line.replace(at, 3, c.path);
        LogCapture log;
        EXPECT_FALSE(dataWriteFileAtomic(c.path, "new", DataLink::Follow));
        EXPECT_EQ(log.count(line), 1) << line << "\n" << log.dump();
    }
    EXPECT_EQ(dir.read("project/graph.json"), "old");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "project/loop-a"));
}

TEST(DataFiles, AWriteThroughALinkReplacesTheFileItNames)
{
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string relativeTarget = dir.write("kept/graph.json", "old graph");
    const std::string absoluteTarget = dir.write("elsewhere/sequencer.json", "old sequencer");
    fs::create_directories(dir.path() + "project");
    fs::create_symlink("../kept/graph.json", dir.path() + "project/graph.json");
    // A chain: a link to a link to the file.
    fs::create_symlink(absoluteTarget, dir.path() + "elsewhere/middle.json");
    fs::create_symlink(dir.path() + "elsewhere/middle.json", dir.path() + "project/sequencer.json");
    // A link to a file not made yet.
    fs::create_symlink("../kept/new.json", dir.path() + "project/new.json");

    struct Case {
        std::string link;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"project/graph.json", "kept/graph.json"},
        {"project/sequencer.json", "elsewhere/sequencer.json"},
        {"project/new.json", "kept/new.json"},
    };
    for (const Case& c : cases) {
        const std::string contents = "written through " + c.link;
        EXPECT_TRUE(dataWriteFileAtomic(dir.path() + c.link, contents, DataLink::Follow)) << c.link;
        EXPECT_TRUE(fs::is_symlink(dir.path() + c.link)) << c.link;
        EXPECT_EQ(dir.read(c.target), contents) << c.link;
        EXPECT_EQ(dir.read(c.link), contents) << c.link;
    }
    EXPECT_TRUE(fs::is_symlink(dir.path() + "elsewhere/middle.json"));
    // No temporary is left beside a link or its file.
    for (const char* folder : {"project", "kept", "elsewhere"})
        for (const auto& entry : fs::directory_iterator(dir.path() + folder))
            EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// A file replaced keeps its permissions: a private file stays private, a
// read-only one read-only, also through a link; a new file gets the usual ones.
TEST(DataFiles, AWriteKeepsThePermissionsOfTheFileItReplaces)
{
    namespace fs = std::filesystem;
    TempDir dir;
    auto mode = [&](const std::string& relative) { return permissionsOf(dir.path() + relative); };
    struct Case {
        const char* file;
        mode_t mode;
        mode_t expected;
    };
    // Permissions the usual mask would take away are kept too; a set-id or
    // sticky bit never is.
    const mode_t mask = umask(022);
    const Case cases[] = {{"p/graph.json", 0600, 0600},     {"p/sequencer.json", 0444, 0444},
                          {"p/resources.json", 0640, 0640}, {"p/ui_state.json", 0604, 0604},
                          {"p/shared.json", 0664, 0664},    {"p/setuid.json", 04755, 0755},
                          {"p/setgid.json", 02660, 0660},   {"p/sticky.json", 01666, 0666}};
    for (const Case& c : cases) {
        dir.write(c.file, "old");
        ASSERT_EQ(chmod((dir.path() + c.file).c_str(), c.mode), 0);
        ASSERT_EQ(mode(c.file), c.mode) << c.file;
        EXPECT_TRUE(dataWriteFileAtomic(dir.path() + c.file, "new", DataLink::Follow)) << c.file;
        EXPECT_EQ(dir.read(c.file), "new");
        EXPECT_EQ(mode(c.file), c.expected) << c.file;
    }
    fs::create_symlink("graph.json", dir.path() + "p/variables.json");
    EXPECT_TRUE(dataWriteFileAtomic(dir.path() + "p/variables.json", "through the link", DataLink::Follow));
    EXPECT_EQ(mode("p/graph.json"), 0600u);

    EXPECT_TRUE(dataWriteFileAtomic(dir.path() + "p/new.json", "new", DataLink::Follow));
    umask(mask);
    EXPECT_EQ(mode("p/new.json"), 0644u);
}

// Where the file system keeps no modes (exFAT, NTFS, a share mounted for
// another user) every change of them is refused: the save goes on, and the
// new file is made with no more than the permissions asked.
TEST(DataFiles, AWriteWhereModesCannotBeChangedSucceedsNoWiderThanAsked)
{
    TempDir dir;
    struct Case {
        const char* file;
        std::optional<mode_t> old;  // none: a new file
        mode_t expected;
    };
    const Case cases[] = {
        {"p/graph.json", 0600, 0600},       {"p/sequencer.json", 0444, 0444},
        {"p/shared.json", 0666, 0644},      {"p/setuid.json", 04755, 0755},
        {"p/new.json", std::nullopt, 0644},
    };
    const mode_t mask = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.old) {
            dir.write(c.file, "old");
            ASSERT_EQ(chmod((dir.path() + c.file).c_str(), *c.old), 0);
        }
        ModeChangesRefused refusing;
        const uint64_t failures = dataWriteFailureCount();
        LogCapture log;
        EXPECT_TRUE(dataWriteFileAtomic(dir.path() + c.file, "new", DataLink::Follow));
        EXPECT_EQ(dataWriteFailureCount(), failures);
        EXPECT_TRUE(log.lines().empty()) << log.dump();
        EXPECT_EQ(refusing.refused(), c.old ? 1 : 0);
        EXPECT_EQ(dir.read(c.file), "new");
        EXPECT_EQ(permissionsOf(dir.path() + c.file), c.expected);
    }
    umask(mask);
}

TEST(DataFiles, FailedWritesAreCountedAndNamedOnAFullDisk)
{
    TempDir dir;
    const std::string graph = dir.write("project/graph.json", "old");
    const std::string resources = dir.path() + "project/resources.json";
    ASSERT_TRUE(fillDiskForWrite(graph));
    ASSERT_TRUE(fillDiskForWrite(resources));

    const uint64_t before = dataWriteFailureCount();
    LogCapture log;
    EXPECT_FALSE(dataWriteFileAtomic(graph, "new contents", DataLink::Follow));
    EXPECT_TRUE(dataWriteFileAtomic(dir.path() + "project/sequencer.json", "{}", DataLink::Follow));
    EXPECT_FALSE(dataWriteFileAtomic(resources, "{}", DataLink::Follow));
    EXPECT_EQ(log.count("Failed to write <" + graph + ">"), 1) << log.dump();
    EXPECT_EQ(dataWriteFailureCount(), before + 2);
    EXPECT_EQ(dataWriteFailuresSince(before), (std::vector<std::string>{graph, resources}));
    EXPECT_EQ(dataWriteFailuresSince(before + 1), std::vector<std::string>{resources});
    EXPECT_TRUE(dataWriteFailuresSince(before + 2).empty());
    // The old file stays whole and no temporary is left.
    EXPECT_EQ(dir.read("project/graph.json"), "old");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(graph + ".tmp" + std::to_string(getpid()))));
    EXPECT_FALSE(std::filesystem::exists(resources));

    // Of many failures, the last 64 are named.
    const uint64_t start = dataWriteFailureCount();
    for (int i = 0; i < 70; ++i)
        dataWriteFileAtomic(dir.path() + "missing/" + std::to_string(i), "x", DataLink::Follow);
    const std::vector<std::string> named = dataWriteFailuresSince(start);
    ASSERT_EQ(named.size(), 64u);
    EXPECT_EQ(named.front(), dir.path() + "missing/6");
    EXPECT_EQ(named.back(), dir.path() + "missing/69");
}

// Something that takes the temporary's name again each time it is removed
// (another writer racing this one) is not chased for ever: after three tries
// the save fails, saying so, and the file stays as it was.
TEST(DataFiles, ATemporarysNameTakenAgainEveryTimeFailsTheSaveSayingSo)
{
    TempDir dir;
    dir.write("p/graph.json", "old");
    const std::string path = dir.path() + "p/graph.json";
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    dir.write("p/graph.json.tmp" + std::to_string(getpid()), "taken");
    struct Retaker {
        std::string temporary;
        int removals = 0;
        std::vector<std::string> lines;
    } retaker{temporary, 0, {}};
    // Each removal is said before the next try: the name is taken again then.
    logSetListener(
        [](std::string_view line, void* user) {
            auto* r = static_cast<Retaker*>(user);
            r->lines.emplace_back(line);
            if (line.find("Removed <" + r->temporary + ">") != std::string_view::npos) {
                ++r->removals;
                std::ofstream(r->temporary) << "taken again";
            }
        },
        &retaker);
    const uint64_t failures = dataWriteFailureCount();
    const bool written = dataWriteFileAtomic(path, "new", DataLink::Follow);
    logSetListener(nullptr, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(retaker.removals, 3);
    const std::string why = "something kept taking the name of its temporary <" + temporary + ">";
    const std::string line = "\"Failed to write <" + path + ">: " + why + "\"";
    EXPECT_EQ(std::count_if(retaker.lines.begin(), retaker.lines.end(),
                            [&](const std::string& l) { return l.find(line) != std::string::npos; }),
              1);
    EXPECT_EQ(dir.read("p/graph.json"), "old");
    EXPECT_EQ(dataWriteFailuresSince(failures), std::vector<std::string>{path});
    EXPECT_EQ(dataWriteFailureReason(path), why);
}

// Whatever has the temporary's name ("<path>.tmp<pid>", where another user of
// a shared folder can put something) is never opened: a link there is
// removed as the link (what it leads to stays as it was), and so are a
// pipe and a file left by an earlier run of this process id; the temporary
// is made new and the file written. A folder there fails the write: it may
// hold someone's files. Both writers make their temporaries the same way.
TEST(DataFiles, WhateverHasTheTemporarysNameIsNeverWrittenInto)
{
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string notes = "forty bytes of the user's notes, no more\n";
    dir.write("mine/notes.txt", notes);
    fs::create_directories(dir.path() + "p");
    // A writer that opens the pipe would hold the test for good: a reader
    // that waits for nothing makes it fail instead.
    std::vector<int> readers;
    enum class Kind { Link, DanglingLink, Pipe, File, Folder };
    struct Case {
        const char* file;
        Kind kind;
        const char* removed;  // the warning's words; null when the write fails
        bool temporaryWriter = false;
    };
    const Case cases[] = {
        {"p/graph.json", Kind::Link, "a link in the way of a temporary of this run; what it leads to is left as it is"},
        {"p/resources.json", Kind::DanglingLink,
         "a link in the way of a temporary of this run; what it leads to is left as it is"},
        {"p/sequencer.json", Kind::Pipe, "a named pipe in the way of a temporary of this run"},
        {"p/variables.json", Kind::File, "a file in the way of a temporary of this run"},
        {"p/ui_state.json", Kind::Folder, nullptr},
        {"p/materials.json", Kind::Link, "a link in the way of a temporary of this run; what it leads to is left as it is",
         true},
        {"p/imgui.ini", Kind::Pipe, "a named pipe in the way of a temporary of this run", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.write(c.file, "old");
        const std::string temporary = path + ".tmp" + std::to_string(getpid());
        switch (c.kind) {
        case Kind::Link:
            fs::create_symlink("../mine/notes.txt", temporary);
            break;
        case Kind::DanglingLink:
            fs::create_symlink("../mine/made.txt", temporary);
            break;
        case Kind::Pipe:
            ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0);
            readers.push_back(open(temporary.c_str(), O_RDONLY | O_NONBLOCK));
            ASSERT_GE(readers.back(), 0);
            break;
        case Kind::File:
            dir.write(c.file + std::string(".tmp") + std::to_string(getpid()), "a longer text of an earlier run");
            break;
        case Kind::Folder:
            dir.write(c.file + std::string(".tmp") + std::to_string(getpid()) + "/inside.txt", "someone's");
            break;
        }
        LogCapture log;
        const uint64_t failures = dataWriteFailureCount();
        const bool written = c.temporaryWriter
                                 ? dataReplaceWithTemporary(dataWriteTemporary(path, "new text"), path)
                                 : dataWriteFileAtomic(path, "new text", DataLink::Follow);
        EXPECT_EQ(written, c.removed != nullptr);
        if (c.removed) {
            // Read only when a regular file: opening a pipe would wait for a writer.
            const bool regular = fs::is_regular_file(fs::symlink_status(path));
            EXPECT_TRUE(regular);
            if (regular) {
                EXPECT_EQ(dir.read(c.file), "new text");
            }
            EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
            EXPECT_EQ(log.count("\"Removed <" + temporary + ">, " + c.removed + "\""), 1) << log.dump();
            EXPECT_EQ(dataWriteFailureCount(), failures);
        } else {
            const std::string reason = "a folder is in the way of its temporary <" + temporary + ">";
            EXPECT_EQ(dir.read(c.file), "old");
            EXPECT_EQ(dir.read(c.file + std::string(".tmp") + std::to_string(getpid()) + "/inside.txt"), "someone's");
            EXPECT_EQ(log.count("\"Failed to write <" + path + ">: " + reason + "\""), 1) << log.dump();
            EXPECT_EQ(dataWriteFailuresSince(failures), std::vector<std::string>{path});
            EXPECT_EQ(dataWriteFailureReason(path), reason);
        }
    }
    for (const int reader : readers) {
        char byte = 0;
        EXPECT_EQ(read(reader, &byte, 1), 0) << "a pipe was written into";
        close(reader);
    }
    EXPECT_EQ(dir.read("mine/notes.txt"), notes);
    std::vector<std::string> mine;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() + "mine"))
        mine.push_back(entry.path().filename().string());
    EXPECT_EQ(mine, std::vector<std::string>{"notes.txt"});
}

// A file only this program writes (a cache record, "materials.json") is never
// written through a link at its name, absolute, relative, dangling or a loop:
// the new file replaces the link as its own entry, with the usual permissions
// (not those of the file it led to) and a warning, and that file stays byte
// for byte. A regular file there keeps its permissions. A project file's link
// is still followed.
TEST(DataFiles, ALinkAtAFileOnlyTheProgramWritesIsReplacedNotFollowed)
{
    namespace fs = std::filesystem;
    TempDir dir;
    auto mode = [&](const std::string& relative) { return permissionsOf(dir.path() + relative); };
    const std::string notes = "forty bytes of the user's notes, no more\n";
    const std::string notesPath = dir.write("mine/notes.txt", notes);
    ASSERT_EQ(chmod(notesPath.c_str(), 0600), 0);
    dir.write("p/private.spv", "old");
    ASSERT_EQ(chmod((dir.path() + "p/private.spv").c_str(), 0640), 0);
    struct Case {
        const char* file;
        std::string link;  // what a link of that name leads to; empty: no link
        mode_t mode;
    };
    const Case cases[] = {
        {"p/absolute.spv", notesPath, 0644},
        {"p/relative.spv", "../mine/notes.txt", 0644},
        {"p/dangling.spv", "../mine/made.txt", 0644},
        {"p/loop.spv", "loop.spv", 0644},
        {"p/private.spv", "", 0640},
        {"p/new.spv", "", 0644},
    };
    const mode_t mask = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.path() + c.file;
        if (!c.link.empty())
            fs::create_symlink(c.link, path);
        LogCapture log;
        EXPECT_TRUE(dataWriteFileAtomic(path, std::string("new text of ") + c.file, DataLink::Replace));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(dir.read(c.file), std::string("new text of ") + c.file);
        EXPECT_EQ(mode(c.file), c.mode);
        EXPECT_EQ(log.count("\"Replaced <" + path +
                            ">, a link in place of a file only this program writes; what it leads to is left as it "
                            "is\""),
                  c.link.empty() ? 0 : 1)
            << log.dump();
    }
    EXPECT_EQ(dir.read("mine/notes.txt"), notes);
    EXPECT_EQ(mode("mine/notes.txt"), 0600u);
    std::vector<std::string> left;
    for (const char* folder : {"mine", "p"})
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() + folder))
            left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"absolute.spv", "dangling.spv", "loop.spv", "new.spv", "notes.txt",
                                              "private.spv", "relative.spv"}));

    fs::create_symlink("../mine/notes.txt", dir.path() + "p/graph.json");
    LogCapture log;
    EXPECT_TRUE(dataWriteFileAtomic(dir.path() + "p/graph.json", "the graph", DataLink::Follow));
    umask(mask);
    EXPECT_TRUE(fs::is_symlink(dir.path() + "p/graph.json"));
    EXPECT_EQ(dir.read("mine/notes.txt"), "the graph");
    EXPECT_EQ(mode("mine/notes.txt"), 0600u);
    EXPECT_FALSE(log.contains("Replaced <")) << log.dump();
}

namespace {

// Another user's things need the owner's change of an owner: root only.
bool mayGiveAwayFiles()
{
    return geteuid() == 0;
}

constexpr uid_t kOtherUser = 4321;
constexpr uid_t kThirdUser = 4322;

}  // namespace

// A link in a shared folder (sticky and writable by all, as /tmp or a shared
// scratch folder) is followed only as the system follows one: when the saver
// owns it, or the folder's owner does. Another user's link there is not
// followed, nor removed: the save fails, naming it, and the file it leads to
// (the saver's own) stays byte for byte. Elsewhere, and for the saver's own
// links, a link is followed as before.
TEST(DataFiles, ALinkInASharedFolderIsFollowedOnlyAsTheSystemWould)
{
    if (!mayGiveAwayFiles())
        GTEST_SKIP() << "giving a link to another user takes root";
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string notes = "forty bytes of the user's notes, no more\n";
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's, in a shared folder", 01777, 0, kOtherUser, false},
        {"the saver's own, in a shared folder", 01777, 0, geteuid(), true},
        {"the saver's own, in another user's shared folder", 01777, kOtherUser, geteuid(), true},
        {"the shared folder owner's", 01777, kOtherUser, kOtherUser, true},
        {"another user's, in a folder not sticky", 0777, 0, kOtherUser, true},
        {"another user's, in a sticky folder not writable by all", 01775, 0, kOtherUser, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "case" + std::to_string(++number) + "/";
        const std::string target = dir.write(folder + "mine/notes.txt", notes);
        fs::create_directories(dir.path() + folder + "shared");
        const std::string shared = dir.path() + folder + "shared";
        const std::string link = shared + "/imgui.ini";
        fs::create_symlink(target, link);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        const uint64_t failures = dataWriteFailureCount();
        LogCapture log;
        EXPECT_EQ(dataWriteFileAtomic(link, "[Window][Shader Editor]\n", DataLink::Follow), c.followed);
        EXPECT_EQ(dir.read(folder + "mine/notes.txt"), c.followed ? "[Window][Shader Editor]\n" : notes);
        EXPECT_EQ(fs::read_symlink(link), target) << "the link stays as it was";
        if (!c.followed) {
            const std::string why = "<" + link + "> is another user's link (uid " + std::to_string(kOtherUser) +
                                    ") in a shared folder (sticky and writable by all), which is not followed";
            EXPECT_EQ(log.count("\"Failed to write <" + link + ">: " + why + "\""), 1) << log.dump();
            EXPECT_EQ(dataWriteFailuresSince(failures), std::vector<std::string>{link});
            EXPECT_EQ(dataWriteFailureReason(link), why);
        }
        for (const char* inside : {"mine", "shared"}) {
            std::vector<std::string> names;
            for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() + folder + inside))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{inside == std::string("mine") ? "notes.txt" : "imgui.ini"});
        }
    }

    // A chain: the saver's own link, in a folder of the saver's, to another
    // user's link in a shared folder. The link not followed is the one named.
    const std::string target = dir.write("chain/mine/notes.txt", notes);
    const std::string shared = dir.path() + "chain/shared";
    fs::create_directories(shared);
    fs::create_symlink(target, shared + "/notes.txt");
    ASSERT_EQ(lchown((shared + "/notes.txt").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    fs::create_symlink("../shared/notes.txt", dir.path() + "chain/mine/layout.ini");
    LogCapture log;
    EXPECT_FALSE(dataWriteFileAtomic(dir.path() + "chain/mine/layout.ini", "new", DataLink::Follow));
    EXPECT_EQ(dataWriteFailureReason(dir.path() + "chain/mine/layout.ini"),
              "<" + dir.path() + "chain/mine/../shared/notes.txt> is another user's link (uid " +
                  std::to_string(kOtherUser) + ") in a shared folder (sticky and writable by all), which is not followed");
    EXPECT_EQ(dir.read("chain/mine/notes.txt"), notes);
}

// A name only the program writes that is another user's link, in a folder
// whose sticky bit keeps it (the saver owns neither the link nor the
// folder), cannot be replaced: the failure says that a link of another user
// is in the way, not only "Operation not permitted". Run without the
// privilege that lets root replace anything in such a folder, in a process
// of its own.
TEST(DataFilesDeathTest, AnotherUsersLinkThatCannotBeReplacedIsSaidToBeInTheWay)
{
    if (!mayGiveAwayFiles())
        GTEST_SKIP() << "giving a link to another user takes root";
    namespace fs = std::filesystem;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string notes = "forty bytes of the user's notes, no more\n";
    const std::string target = dir.write("mine/notes.txt", notes);
    const std::string shared = dir.path() + "shared";
    fs::create_directories(shared);
    const std::string link = shared + "/materials.json";
    fs::create_symlink(target, link);
    ASSERT_EQ(lchown(link.c_str(), kThirdUser, kThirdUser), 0);
    ASSERT_EQ(chown(shared.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    // The child (this test run again up to here) checks its own copy.
    EXPECT_EXIT(
        {
            if (!dropCapability(CAP_FOWNER))
                std::exit(2);
            const bool saved = dataWriteFileAtomic(link, "the materials", DataLink::Replace);
            std::vector<std::string> names;
            for (const fs::directory_entry& entry : fs::directory_iterator(shared))
                names.push_back(entry.path().filename().string());
            const bool untouched = dir.read("mine/notes.txt") == notes && fs::read_symlink(link) == target &&
                                   names == std::vector<std::string>{"materials.json"};
            std::fprintf(stderr, "%s\n", dataWriteFailureReason(link).c_str());
            std::exit(saved ? 1 : untouched ? 0 : 3);
        },
        ::testing::ExitedWithCode(0),
        "^another user's link \\(uid 4322\\) is in its place, in a folder whose sticky bit keeps it: Operation not "
        "permitted\n");
}
