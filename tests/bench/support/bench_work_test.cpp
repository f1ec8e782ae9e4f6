#include "bench/support/bench_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool inside(const fs::path& folder, const fs::path& path)
{
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

}  // namespace

// The work folder is the working folder (where the log goes) and lies outside
// the checkout; the assets' copy is in it and holds the assets; each is made once.
TEST(BenchWork, TheWorkFolderAndTheAssetsCopyLieOutsideTheCheckout)
{
    const std::string& work = benchWorkFolder();
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(work.back(), '/');
    const fs::path folder = fs::canonical(work);
    EXPECT_EQ(fs::canonical(fs::current_path()), folder);
    const fs::path source = fs::canonical(DEMOTOOL_SOURCE_DIR);
    EXPECT_FALSE(inside(source, folder)) << folder << " lies in the checkout";

    const std::string& assets = benchAssetsCopy();
    EXPECT_EQ(assets.back(), '/');
    const fs::path copied = fs::canonical(assets);
    EXPECT_TRUE(inside(folder, copied)) << copied;
    for (const char* file : {"shaders/basic.vsh", "shaders/composite_blurcube.fsh"})
        EXPECT_EQ(contents(copied / file), contents(source / "assets" / file)) << file;
    EXPECT_FALSE(fs::exists(copied / "shaders_cache_ogl"));
    EXPECT_EQ(&benchWorkFolder(), &work);
    EXPECT_EQ(&benchAssetsCopy(), &assets);
}
