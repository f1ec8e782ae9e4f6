#include "engine/file_beneath.h"

#include "support/deadline.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// What a model may name beside itself: files of its folder and below, also
// through links that stay there; never a name or a link that leads out (also
// not into a folder beside it whose name begins with the folder's own), and
// never anything but a regular file (a pipe is refused at once, not waited on).
TEST(FileBeneath, OnlyRegularFilesInsideTheFolderOnceLinksAreFollowed)
{
    TestDeadline deadline;  // opening the pipe would wait for ever
    TempDir dir;
    dir.write("outside.bin", "secret");
    dir.write("model/inside.bin", "inside");
    dir.write("model/sub/deeper.bin", "deeper");
    fs::create_directories(dir.path() + "model/folder.bin");
    fs::create_directories(dir.path() + "elsewhere");
    dir.write("elsewhere/far.bin", "far");
    dir.write("model_private/x.bin", "private");
    ASSERT_EQ(mkfifo((dir.path() + "model/pipe.bin").c_str(), 0600), 0);
    fs::create_symlink("sub/deeper.bin", dir.path() + "model/link_in.bin");
    fs::create_symlink("../outside.bin", dir.path() + "model/link_out.bin");
    fs::create_symlink("/etc/passwd", dir.path() + "model/passwd.bin");
    fs::create_symlink("../elsewhere", dir.path() + "model/away");
    fs::create_symlink("/dev/zero", dir.path() + "model/zero.bin");
    fs::create_symlink("../model_private/x.bin", dir.path() + "model/private.bin");
    fs::create_symlink("../model_private", dir.path() + "model/beside");

    struct Case {
        std::string name;
        const char* contents;  // null: refused
        std::string why;
    };
    const Case cases[] = {
        {"inside.bin", "inside", ""},
        {"sub/deeper.bin", "deeper", ""},
        {"sub/../inside.bin", "inside", ""},
        {"link_in.bin", "deeper", ""},
        {"../outside.bin", nullptr, kFileOutsideFolder},
        {"sub/../../outside.bin", nullptr, kFileOutsideFolder},
        {"link_out.bin", nullptr, kFileOutsideFolder},
        {"passwd.bin", nullptr, kFileOutsideFolder},
        {"away/far.bin", nullptr, kFileOutsideFolder},
        {"../model_private/x.bin", nullptr, kFileOutsideFolder},
        {"private.bin", nullptr, kFileOutsideFolder},
        {"beside/x.bin", nullptr, kFileOutsideFolder},
        {"zero.bin", nullptr, kFileOutsideFolder},
        {dir.path() + "model/inside.bin", nullptr, kFileOutsideFolder},
        {"folder.bin", nullptr, "it is a folder"},
        {"pipe.bin", nullptr, "it is not a regular file"},
        {".", nullptr, kFileOutsideFolder},
        {"missing.bin", nullptr, ""},
        {"", nullptr, "it has no file name"},
    };
    const int folder = open((dir.path() + "model").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why = "not cleared";
        const int fd = fileOpenBeneath(folder, c.name, &why);
        EXPECT_EQ(why, c.why);
        if (!c.contents) {
            EXPECT_EQ(fd, -1);
            continue;
        }
        ASSERT_GE(fd, 0);
        char buffer[16] = {};
        EXPECT_EQ(read(fd, buffer, sizeof buffer - 1), ssize_t(std::string(c.contents).size()));
        EXPECT_STREQ(buffer, c.contents);
        close(fd);
    }
    close(folder);
}
