#include "app/startup.h"
#include "engine/api/cubemap.h"
#include "engine/api/image.h"
#include "engine/api/texture.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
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

// Bytes free in the heaps of the threads other than the main one (glibc's
// arenas after the first), as malloc_info reports them.
size_t workerHeapsFreeBytes()
{
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    if (!stream)
        return 0;
    malloc_info(0, stream);
    std::fclose(stream);
    const std::string info(text, length);
    std::free(text);
    size_t total = 0;
    const std::string heap = "<heap nr=\"";
    for (size_t at = info.find(heap); at != std::string::npos; at = info.find(heap, at + 1)) {
        const size_t end = info.find("</heap>", at);
        if (std::stoul(info.substr(at + heap.size())) == 0)
            continue;
        for (const std::string type : {"<total type=\"fast\"", "<total type=\"rest\""}) {
            const size_t line = info.find(type, at);
            const size_t size = info.find("size=\"", line);
            if (line < end && size < end)
                total += std::stoull(info.substr(size + 6));
        }
    }
    return total;
}

}  // namespace

// Blocks of a frame's size freed at the end of one frame and asked for again
// in the next: the second time takes the pages the first time touched. The
// blocks together pass the largest trim threshold glibc picks by itself, and
// each is as large as a block it would map on its own.
TEST(KeepTouchedMemory, FreedBlocksComeBackWithoutFaults)
{
    KeepTouchedMemory();
    // What earlier tests freed goes back to the system: the first touch below
    // is this test's own.
    malloc_trim(0);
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

// An environment map's conversion makes each face's map of sample positions
// and resamples the face through it on a worker thread. With the thresholds
// fixed, a block freed in a worker's heap stays there, touched, for the rest
// of the run (the main thread never takes from it): the maps must not be.
TEST(KeepTouchedMemory, ACubeConversionLeavesNoFaceMapInAWorkersHeap)
{
    KeepTouchedMemory();
    GFXAPI::Image* source = GFXAPI::imgCreate(64, 32, GFXAPI::RGB32F);
    ASSERT_NE(source, nullptr);
    const CubemapConversion options{1024, 6};
    const size_t mapBytes = size_t(options.faceSize) * options.faceSize * sizeof(CubemapSamplePosition);

    const size_t before = workerHeapsFreeBytes();
    GFXAPI::Texture* cube = txtResampleEquirectangularToCubemap(*source, options);
    const size_t after = workerHeapsFreeBytes();
    ASSERT_NE(cube, nullptr);
    for (const GFXAPI::Image* face : cube->images)
        EXPECT_NE(face, nullptr);
    EXPECT_LT(after, before + mapBytes) << "free in the workers' heaps: " << before << " bytes before, " << after
                                        << " after";
    GFXAPI::txtDestroy(cube);
    GFXAPI::imgDestroy(source);
}
