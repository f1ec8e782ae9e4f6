#include "engine/own_file.h"

#include "support/deadline.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// A listening socket of that name, as a running program would leave one.
bool makeSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return made;
}

}  // namespace

// A file the program names itself is opened for reading or writing only when
// it is a regular file (through a link too) or, when it is to be made,
// missing. A pipe, a socket or a device is refused without waiting and left
// as it is; a folder gets the system's reason. An open that waited on the
// pipe fails the test at the deadline.
TEST(OwnFile, OnlyRegularFilesAreOpenedAndTheRestIsRefusedWithoutWaiting)
{
    TestDeadline deadline;
    TempDir dir;
    dir.write("file.ini", "text");
    fs::create_directories(dir.path() + "folder.ini");
    ASSERT_EQ(mkfifo((dir.path() + "pipe.ini").c_str(), 0600), 0);
    ASSERT_TRUE(makeSocket(dir.path() + "socket.ini"));
    fs::create_symlink("/dev/null", dir.path() + "device.ini");
    fs::create_symlink("file.ini", dir.path() + "link.ini");
    fs::create_symlink("pipe.ini", dir.path() + "link_to_pipe.ini");

    struct Case {
        const char* name;
        int flags;
        const char* why;  // empty: opened
        const char* kind;
    };
    constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
    const Case cases[] = {
        {"file.ini", O_RDONLY, "", ""},
        {"link.ini", O_RDONLY, "", ""},
        {"missing.ini", O_RDONLY, "No such file or directory", ""},
        {"made.ini", kWrite, "", ""},
        {"folder.ini", O_RDONLY, "Is a directory", ""},
        {"folder.ini", kWrite, "Is a directory", ""},
        {"pipe.ini", O_RDONLY, "it is a named pipe", "a named pipe"},
        {"pipe.ini", kWrite, "it is a named pipe", "a named pipe"},
        {"link_to_pipe.ini", O_RDONLY, "it is a named pipe", "a named pipe"},
        {"socket.ini", O_RDONLY, "it is a socket", "a socket"},
        {"device.ini", kWrite, "it is a device", "a device"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path() + c.name;
        std::string why = "unchanged";
        const int fd = ownFileOpen(path, c.flags, &why);
        EXPECT_EQ(fd >= 0, *c.why == '\0') << c.name;
        if (fd >= 0) {
            struct stat status {};
            EXPECT_EQ(fstat(fd, &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode)) << c.name;
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name << ": reads and writes wait as usual";
            close(fd);
        } else {
            EXPECT_EQ(why, c.why) << c.name;
        }
        EXPECT_EQ(ownFileSpecialKind(path), c.kind) << c.name;
    }
    EXPECT_EQ(dir.read("file.ini"), "text");
    EXPECT_TRUE(fs::is_regular_file(dir.path() + "made.ini"));
    EXPECT_EQ(fs::status(dir.path() + "pipe.ini").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(dir.path() + "socket.ini").type(), fs::file_type::socket);
}
