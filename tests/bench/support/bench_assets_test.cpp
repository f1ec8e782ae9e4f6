/*
 * Tests that benchAssetsCopy yields a folder path ending in a slash that lies outside the source
 * checkout, holds byte-identical copies of two shader files, has no shaders_cache_ogl folder, and
 * is returned as the same string object on every call.
 */
#include "bench/support/bench_assets.h"

#include <gtest/gtest.h>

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

}  // namespace

// The copy holds the assets, lies outside the checkout, and is made once.
TEST(BenchAssets, TheCopyIsOutsideTheCheckoutAndHoldsTheAssets)
{
    const std::string& copy = benchAssetsCopy();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.back(), '/');
    const fs::path source = fs::canonical(DEMOTOOL_SOURCE_DIR);
    const fs::path copied = fs::canonical(copy);
    EXPECT_NE(copied, fs::canonical(source / "assets"));
    // std::mismatch walks both paths element by element; if the whole source path is used up, the
    // copy lies inside the checkout, so end must stop short of source.end().
    const auto [end, ignored] = std::mismatch(source.begin(), source.end(), copied.begin(), copied.end());
    EXPECT_NE(end, source.end()) << copied << " lies in the checkout";
    for (const char* file : {"shaders/basic.vsh", "shaders/composite_blurcube.fsh"})
        EXPECT_EQ(contents(copied / file), contents(source / "assets" / file)) << file;
    EXPECT_FALSE(fs::exists(copied / "shaders_cache_ogl"));
    EXPECT_EQ(&benchAssetsCopy(), &copy);
}
