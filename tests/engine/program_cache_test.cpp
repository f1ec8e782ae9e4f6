#include "engine/program_cache.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

ProgramCacheRecord sampleRecord()
{
    ProgramCacheRecord record;
    record.key = programCacheKey("Vendor\nRenderer\n4.6\n4.60", {{0x8b31, "#version 460\nvoid main() {}\n"}});
    record.format = 0x8b3f;
    record.binary = std::string("\x01\x00\xff\x7f binary", 11);
    return record;
}

}  // namespace

TEST(ProgramCacheFile, ARecordReadsBackWhole)
{
    const ProgramCacheRecord written = sampleRecord();
    ProgramCacheRecord read;
    ASSERT_TRUE(programCacheDecode(programCacheEncode(written), read));
    EXPECT_EQ(read.key, written.key);
    EXPECT_EQ(read.format, written.format);
    EXPECT_EQ(read.binary, written.binary);
}

// Every truncation, every flipped byte and a byte too many are refused:
// nothing damaged reaches the driver.
TEST(ProgramCacheFile, EveryDamagedFormOfARecordIsRefused)
{
    const std::string bytes = programCacheEncode(sampleRecord());
    ProgramCacheRecord read;
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(programCacheDecode(std::string_view(bytes).substr(0, length), read)) << "cut at " << length;
    EXPECT_FALSE(programCacheDecode(bytes + '\0', read));
    for (size_t at = 0; at < bytes.size(); ++at) {
        for (uint8_t bit : {uint8_t(0x01), uint8_t(0x80)}) {
            std::string damaged = bytes;
            damaged[at] = char(uint8_t(damaged[at]) ^ bit);
            EXPECT_FALSE(programCacheDecode(damaged, read)) << "byte " << at << " bit " << int(bit);
        }
    }
}

// Lengths that claim more than the file holds, up to the largest numbers, are
// refused without reading or allocating past the bytes given.
TEST(ProgramCacheFile, LengthsBeyondTheFileAreRefused)
{
    std::string bytes = programCacheEncode(sampleRecord());
    ProgramCacheRecord read;
    for (size_t field : {size_t(8), size_t(16)}) {
        for (uint32_t value : {0xffffffffu, 0x80000000u, uint32_t(bytes.size())}) {
            std::string damaged = bytes;
            for (int i = 0; i < 4; ++i)
                damaged[field + size_t(i)] = char((value >> (8 * i)) & 0xff);
            EXPECT_FALSE(programCacheDecode(damaged, read)) << field << " " << value;
        }
    }
}

// A key says everything the driver compiles and who compiles it: any
// difference, including where one stage's text ends and the next begins,
// is another key and another file.
TEST(ProgramCacheKey, AnyDifferenceInDriverStageTypeOrTextIsAnotherKey)
{
    const std::string driver = "Vendor\nRenderer\n4.6\n4.60";
    const std::vector<std::vector<ProgramCacheStage>> programs = {
        {{0x8b31, "ab"}, {0x8b30, "c"}},
        {{0x8b31, "a"}, {0x8b30, "bc"}},
        {{0x8b30, "ab"}, {0x8b31, "c"}},
        {{0x8b31, "ab"}, {0x8b30, "c "}},
        {{0x8b31, "ab"}, {0x8b30, "c"}, {0x8dd9, ""}},
        {{0x8b31, "ab\nstage 0x8b30 1\nc"}},
    };
    std::set<std::string> keys;
    std::set<std::string> files;
    for (const auto& stages : programs) {
        keys.insert(programCacheKey(driver, stages));
        files.insert(programCacheFileName(programCacheKey(driver, stages)));
    }
    keys.insert(programCacheKey("Vendor\nRenderer\n4.5\n4.60", programs[0]));
    files.insert(programCacheFileName(programCacheKey("Vendor\nRenderer\n4.5\n4.60", programs[0])));
    EXPECT_EQ(keys.size(), programs.size() + 1);
    EXPECT_EQ(files.size(), programs.size() + 1);
    EXPECT_EQ(programCacheKey(driver, programs[0]), programCacheKey(driver, programs[0]));

    const std::string name = programCacheFileName(programCacheKey(driver, programs[0]));
    EXPECT_EQ(name.size(), 32u + std::string("_PROG.bin").size());
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u) << name;
}
