#include "app/startup.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <vector>

namespace {

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Allocates `count` blocks of `bytes`, writes every page of them and answers
// the page faults that took.
long touchBlocks(std::vector<char*>& blocks, size_t count, size_t bytes)
{
    const long before = minorFaults();
    for (size_t i = 0; i < count; ++i) {
        auto* block = static_cast<volatile char*>(std::malloc(bytes));
        for (size_t at = 0; at < bytes; at += 4096)
            block[at] = char(at >> 12);
        blocks.push_back(const_cast<char*>(block));
    }
    return minorFaults() - before;
}

}  // namespace

// Blocks of a frame's size freed at the end of one frame and asked for again
// in the next: the second time takes the pages the first time touched. The
// blocks together pass the largest trim threshold glibc picks by itself, and
// each is as large as a block it would map on its own.
TEST(KeepTouchedMemory, FreedBlocksComeBackWithoutFaults)
{
    KeepTouchedMemory();
    constexpr size_t kBlocks = 3;
    constexpr size_t kBytes = 30u << 20;
    constexpr long kPages = long(kBlocks * kBytes / 4096);
    std::vector<char*> blocks;
    EXPECT_GT(touchBlocks(blocks, kBlocks, kBytes), kPages / 2) << "the first touch faults";
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
    blocks.clear();
    EXPECT_LT(touchBlocks(blocks, kBlocks, kBytes), kPages / 20);
    for (char* block : blocks)
        std::free(block);
}
