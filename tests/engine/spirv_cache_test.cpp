/*
 * Tests the SPIR-V cache, from the hash that names its files to the compute-stage builds that read
 * and write them. Cache names come from a 128-bit MurmurHash3 of the source text. Each record is a
 * fixed byte layout that decoding checks field by field. spirvCompileCompute runs two compiles per
 * stage, each keyed by its own text, so a successful stage leaves two files. Most tests first
 * point the assets base at a fresh TempDir through ScopedAssetsBase, so spirvCacheFolder and its
 * files belong to that test alone, and they read spirvCompileCount before and after a build to
 * tell compiles from cache hits.
 */
#include "engine/murmurhash3.h"
#include "engine/spirv_cache.h"

#include "support/deadline.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Touches every kind of resource the reflection records, and a sampler the
// entry point never reads.
const char* const kComputeStage =
    "#version 460\n"
    "layout(local_size_x = 8) in;\n"
    "uniform float scale;\n"
    "layout(rgba8) uniform writeonly image2D imDest;\n"
    "layout(r32f) uniform readonly image2D imSource;\n"
    "uniform sampler2D sImage;\n"
    "uniform sampler2D sUnused;\n"
    "uniform sampler2D material_textures[64];\n"
    "uniform sampler2D sGrid[2][3];\n"
    "layout(binding = 0) uniform sampler2D sPinned;\n"
    "layout(std430) readonly buffer InputParamsBuffer { float values[]; };\n"
    "layout(std430) buffer OutputParamsBuffer { float results[]; };\n"
    "layout(std140) uniform BlurParamsBuffer { vec4 weights; };\n"
    "void main() {\n"
    "  uint i = gl_GlobalInvocationID.x;\n"
    "  vec4 t = texture(sImage, vec2(0)) + texture(material_textures[3], vec2(0)) + texture(sGrid[1][2], vec2(0))\n"
    "         + texture(sPinned, vec2(0)) + imageLoad(imSource, ivec2(0));\n"
    "  results[i] = values[i] * scale + weights.x + t.x;\n"
    "  imageStore(imDest, ivec2(i, 0), t);\n"
    "}\n";

std::string slurp(const fs::path& path)
{
    // Sizes the buffer from the file's length first, then trims it to what fread delivered, so a
    // file that shrinks between the two calls gives its shorter contents.
    std::string bytes(fs::file_size(path), '\0');
    FILE* file = std::fopen(path.c_str(), "rb");
    size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    bytes.resize(read);
    return bytes;
}

void spit(const fs::path& path, std::string_view bytes)
{
    // Mode "wb" truncates, so the whole file is replaced; this is how the tests plant damaged or
    // replacement cache records.
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Returns the cache folder's file names, sorted. The error_code overload leaves the list empty
// when the folder does not exist instead of throwing.
std::vector<std::string> cacheFiles()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(spirvCacheFolder(), error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Formats a value as 16 zero-padded lowercase hex digits, so a failing hash comparison prints both
// values in full. The 17 bytes leave room for the terminating zero.
std::string hex(uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", (unsigned long long)value);
    return text;
}

}  // namespace

// ---- MurmurHash3 ----

TEST(MurmurHash3, PublishedValues)
{
    // Each case holds the two 64-bit halves expected for the text, hashed over strlen bytes with
    // the unseeded call.
    struct Case {
        const char* text;
        uint64_t first;
        uint64_t second;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"foo", 0xe271865701f54561ull, 0x7eaf87e42bba7d87ull},
        {"hello", 0xcbd8a7b341bd9b02ull, 0x5b1e906a48ae1d19ull},
        {"The quick brown fox jumps over the lazy dog", 0xe34bbc7bbc071b6cull, 0x7a433ca9c49a9347ull},
    };
    for (const Case& c : cases) {
        uint64_t hash[2];
        murmurHash3_x64_128(c.text, int32_t(std::strlen(c.text)), hash);
        EXPECT_EQ(hex(hash[0]), hex(c.first)) << c.text;
        EXPECT_EQ(hex(hash[1]), hex(c.second)) << c.text;
    }

    // The reference suite's verification value: keys 0, 0 1, 0 1 2 ... hashed
    // with seed 256 - length, the hashes hashed again with seed 0.
    uint8_t key[256];
    // Room for 256 hashes of 16 bytes each. Key i covers only the first i bytes of key, so the
    // first key is empty.
    uint8_t hashes[256 * 16];
    for (int i = 0; i < 256; ++i) {
        key[i] = uint8_t(i);
        uint64_t hash[2];
        // Key length i runs from 0 to 255 while the seed falls from 256 to 1.
        murmurHash3_x64_128Seed(key, i, uint32_t(256 - i), hash);
        std::memcpy(hashes + i * 16, hash, 16);
    }
    uint64_t final[2];
    murmurHash3_x64_128(hashes, sizeof(hashes), final);
    // Only the low 32 bits of the first half are compared with the verification value.
    EXPECT_EQ(uint32_t(final[0]), 0x6384BA69u);

    uint64_t negative[2];
    // A negative length comes out with both halves zero.
    murmurHash3_x64_128("abc", -5, negative);
    EXPECT_EQ(negative[0], 0u);
    EXPECT_EQ(negative[1], 0u);
}

TEST(SpirvCache, FileNamesDropLeadingZeros)
{
    EXPECT_EQ(spirvCacheFileName(""), "00_COMP.spv");
    // Each half is written in hex without leading zeros and the two are joined, so (0x1, 0xab) and
    // (0x1a, 0xb) both give the name 1ab.
    EXPECT_EQ(spirvCacheFileNameForHash(0x1, 0xab), "1ab_COMP.spv");
    EXPECT_EQ(spirvCacheFileNameForHash(0x1a, 0xb), "1ab_COMP.spv");
    // The name for "foo" is its two halves from the hash test above, e271865701f54561 and
    // 7eaf87e42bba7d87, joined.
    EXPECT_EQ(spirvCacheFileName("foo"), "e271865701f545617eaf87e42bba7d87_COMP.spv");
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    // spirvCacheFolder follows the assets base set just above.
    EXPECT_EQ(spirvCacheFolder(), dir.path() + "shaders_cache_ogl");
}

// What start-up takes for a cache file's name when it removes a dead run's
// temporaries: only what spirvCacheFileNameForHash makes.
TEST(SpirvCache, OnlyTheCachesOwnNamesAreCacheFileNames)
{
    struct Case {
        std::string name;
        bool cache;
    };
    // The cases mark the bounds. The all-zero and all-ones pairs give the shortest (2 digits) and
    // longest (32 digits) accepted names. Uppercase digits, another stage suffix, a single digit,
    // 33 digits, a trailing extension and non-hex letters are refused.
    const Case cases[] = {
        {spirvCacheFileNameForHash(0, 0), true},
        {spirvCacheFileNameForHash(~0ull, ~0ull), true},
        {spirvCacheFileName("foo"), true},
        {"ABC_COMP.spv", false},
        {"abc_FRAG.spv", false},
        {"_COMP.spv", false},
        {"0_COMP.spv", false},
        {"fffffffffffffffffffffffffffffffff_COMP.spv", false},  // 33 digits
        {"abc_COMP.spv.skipped", false},
        {"notes_COMP.spv", false},
        {"materials.json", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spirvIsCacheFileName(c.name), c.cache) << c.name;
}

// ---- Cache file format ----

TEST(SpirvCache, RecordLayoutByteForByte)
{
    SpirvResult result;
    result.status = SpirvSuccess;
    result.message = "warn";
    result.words = {0x07230203, 0x00010000, 0x00080001, 0x0000000a, 0};
    std::string bytes = spirvCacheEncode(result);
    // Layout traced for this record: a 4-byte status 0, a 4-byte message length 4, the message and
    // a zero byte, a 4-byte word count 5, then each word little-endian. The fixed fields are 4 + 4
    // + 1 + 4 = 13 bytes, so the total is 13 + 4 + 5 * 4 = 37.
    std::string expected("\0\0\0\0" "\x04\0\0\0" "warn\0" "\x05\0\0\0", 17);
    expected += std::string("\x03\x02\x23\x07" "\0\0\x01\0" "\x01\0\x08\0" "\x0a\0\0\0" "\0\0\0\0", 20);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.size(), 13 + result.message.size() + 4 * result.words.size());

    SpirvResult decoded;
    ASSERT_TRUE(spirvCacheDecode(bytes, decoded));
    EXPECT_EQ(decoded.status, result.status);
    EXPECT_EQ(decoded.message, result.message);
    EXPECT_EQ(decoded.words, result.words);

    SpirvResult failure;
    failure.status = SpirvCompilationError;
    failure.message = "ERROR: x";
    std::string failureBytes = spirvCacheEncode(failure);
    // A failure keeps its message but has no words, so its record is the 13 fixed bytes plus the
    // message: 13 + 8 = 21.
    EXPECT_EQ(failureBytes.size(), 13 + failure.message.size());
    ASSERT_TRUE(spirvCacheDecode(failureBytes, decoded));
    EXPECT_EQ(decoded.status, SpirvCompilationError);
    EXPECT_EQ(decoded.message, "ERROR: x");
    EXPECT_TRUE(decoded.words.empty());

    struct Damage {
        const char* what;
        std::string bytes;
    };
    // Each damage changes one byte of the 37-byte success record at a known offset. Offset 17 is
    // the first byte of the first word and 12 is the message's zero byte. Offset 7 is the high
    // byte of the message length, making it 0x7f000004. Offset 16 is the high byte of the word
    // count, making it 0x40000005. Offset 0 is the status.
    std::string badMagic = bytes;
    badMagic[17] = 'X';
    std::string noTerminator = bytes;
    noTerminator[12] = '!';
    std::string hugeMessage = bytes;
    hugeMessage[7] = '\x7f';
    std::string hugeWordCount = bytes;
    hugeWordCount[16] = '\x40';
    std::string failureWithWords = bytes;
    failureWithWords[0] = '\x02';
    const Damage damages[] = {
        {"empty", ""},
        {"shorter than the fixed fields", bytes.substr(0, 12)},
        {"truncated words", bytes.substr(0, bytes.size() - 1)},
        {"trailing byte", bytes + "x"},
        {"not a SPIR-V module", badMagic},
        {"message without its zero byte", noTerminator},
        {"message longer than the file", hugeMessage},
        {"word count beyond the file", hugeWordCount},
        {"failed compile with words", failureWithWords},
    };
    // Decoding must refuse every case: sizes that disagree with the file length, a wrong
    // terminator or first word, and a failure status arriving with words.
    for (const Damage& d : damages) {
        SpirvResult out;
        EXPECT_FALSE(spirvCacheDecode(d.bytes, out)) << d.what;
    }
}

// ---- Compute stages ----

TEST(SpirvCompute, StageLeavesTwoCacheFilesAndReflectsItsResources)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    LogCapture log;
    // Compiles are counted as a difference from this reading, since earlier tests in the same
    // process may already have compiled.
    uint32_t compiles = spirvCompileCount();
    // With an empty stage name and a fresh folder, neither cache file exists yet, so both compiles
    // run.
    SpirvReflection reflection = spirvCompileCompute("", kComputeStage);
    ASSERT_FALSE(reflection.words.empty()) << reflection.messages.front();
    EXPECT_EQ(spirvCompileCount() - compiles, 2u);
    // A success leaves one message, and here it is empty.
    EXPECT_EQ(reflection.messages, std::vector<std::string>{""});

    // One file keyed by the stage text, one by the GLSL regenerated from it; no temporaries.
    std::vector<std::string> files = cacheFiles();
    ASSERT_EQ(files.size(), 2u);
    std::string first = spirvCacheFileName(kComputeStage);
    ASSERT_NE(std::find(files.begin(), files.end(), first), files.end());
    // Sorted order says nothing about which compile wrote which file, so the second file is
    // whichever name is not the stage text's.
    std::string second = files[0] == first ? files[1] : files[0];
    for (const std::string& name : files) {
        std::string bytes = slurp(fs::path(spirvCacheFolder()) / name);
        SpirvResult record;
        ASSERT_TRUE(spirvCacheDecode(bytes, record)) << name;
        EXPECT_EQ(record.status, SpirvSuccess);
        EXPECT_EQ(bytes.size(), 13 + record.message.size() + 4 * record.words.size());
        // Only the second file holds the returned module. The first file holds the output of the
        // compile of the stage text itself.
        if (name == second) {
            EXPECT_EQ(record.words, reflection.words);
        }
    }

    // The two std430 blocks come back as storage buffers, with readonly reported as nonWritable.
    // The std140 block comes back as a uniform buffer whose mapped number must be at least 1.
    ASSERT_EQ(reflection.storageBuffers.size(), 2u);
    EXPECT_EQ(reflection.storageBuffers["InputParamsBuffer"].nonWritable, 1);
    EXPECT_EQ(reflection.storageBuffers["OutputParamsBuffer"].nonWritable, 0);
    EXPECT_GE(reflection.storageBuffers["InputParamsBuffer"].binding, 1u);
    ASSERT_EQ(reflection.uniformBuffers.count("BlurParamsBuffer"), 1u);
    EXPECT_GE(reflection.uniformBuffers["BlurParamsBuffer"], 1u);
    ASSERT_EQ(reflection.storageImages.size(), 2u);
    // The writeonly and readonly qualifiers on the images come back as the nonReadable and
    // nonWritable flags.
    EXPECT_EQ(reflection.storageImages["imDest"].nonReadable, 1);
    EXPECT_EQ(reflection.storageImages["imDest"].nonWritable, 0);
    EXPECT_EQ(reflection.storageImages["imSource"].nonWritable, 1);
    // The binding bases apply to explicit bindings as well (at each of the two
    // compiles), so a written 0 still arrives with a binding. An unused
    // sampler is gone with the interface restriction.
    EXPECT_EQ(reflection.sampledImages.count("sUnused"), 0u);
    // Four of the five sampler declarations remain once sUnused is dropped.
    ASSERT_EQ(reflection.sampledImages.size(), 4u);
    EXPECT_EQ(reflection.sampledImages["sPinned"].binding, 16u);
    EXPECT_EQ(reflection.sampledImages["sImage"].arraySize, 1u);
    EXPECT_GE(reflection.sampledImages["sImage"].binding, 8u);
    EXPECT_EQ(reflection.sampledImages["material_textures"].arraySize, 64u);
    // The two-dimensional sGrid reports an array size of 1, not 2 or 6, while the one-dimensional
    // material_textures reports 64.
    EXPECT_EQ(reflection.sampledImages["sGrid"].arraySize, 1u);
    // The material-texture warning appears once, even though the stage passes through two
    // compiles.
    EXPECT_EQ(log.count("Compute shader samples the material texture array <material_textures>"), 1) << log.dump();
}

TEST(SpirvCompute, FreshProcessIsServedFromTheCache)
{
    TempDir dir;
    dir.write("shaders/blur.comp", kComputeStage);
    dir.write("shaders/broken.comp", "#version 460\nvoid main() { undefined_name = 1; }\n");
    // The probe runs in its own process, so nothing held in this process's memory can serve it.
    // Only the cache files in the TempDir carry over between runs.
    const std::string probe = SPIRV_PROBE_PATH;

    ProcessResult cold = runProcess(probe, {dir.path(), "shaders/blur.comp"}, dir.path());
    ASSERT_EQ(cold.exitCode, 0) << cold.output;
    // A cold run compiles twice and the warm run, with the same folder, compiles nothing. The
    // trailing space keeps "compiles=2" from matching a longer number.
    EXPECT_NE(cold.output.find("compiles=2 "), std::string::npos) << cold.output;
    ProcessResult warm = runProcess(probe, {dir.path(), "shaders/blur.comp"}, dir.path());
    ASSERT_EQ(warm.exitCode, 0) << warm.output;
    EXPECT_NE(warm.output.find("compiles=0 "), std::string::npos) << warm.output;
    // Same module, same reflection.
    EXPECT_EQ(cold.output.substr(cold.output.find(" words=")), warm.output.substr(warm.output.find(" words=")));

    // A failure is cached too: reported again without compiling, with the
    // message (and the stage name) of the run that wrote it.
    ProcessResult failed = runProcess(probe, {dir.path(), "shaders/broken.comp"}, dir.path());
    EXPECT_NE(failed.output.find("compiles=1 words=0"), std::string::npos) << failed.output;
    EXPECT_NE(failed.output.find("shaders/broken.comp:2: 'undefined_name' : undeclared identifier"), std::string::npos)
        << failed.output;
    ProcessResult again = runProcess(probe, {dir.path(), "shaders/broken.comp"}, dir.path());
    EXPECT_NE(again.output.find("compiles=0 words=0"), std::string::npos) << again.output;
    EXPECT_EQ(failed.output.substr(failed.output.find("message=")), again.output.substr(again.output.find("message=")));
}

TEST(SpirvCompute, FailingStageReportsItsCompilerMessages)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    const std::string source = "#version 460\nlayout(local_size_x = 1) in;\nvoid main() { int x = missing; }\n";
    // The message carries the stage name given here and the source line, 3.
    SpirvReflection first = spirvCompileCompute("blur.comp", source);
    EXPECT_TRUE(first.words.empty());
    ASSERT_EQ(first.messages.size(), 1u);
    EXPECT_NE(first.messages[0].find("blur.comp:3: 'missing' : undeclared identifier"), std::string::npos)
        << first.messages[0];
    EXPECT_TRUE(first.storageBuffers.empty());

    SpirvResult record;
    // The failure is stored under the hash of the text alone, so it can be read back by the name
    // that text gives.
    ASSERT_TRUE(spirvCacheRead(spirvCacheFileName(source), record));
    EXPECT_EQ(record.status, SpirvCompilationError);
    EXPECT_TRUE(record.words.empty());

    // The same text under another name uses the same file and its message.
    uint32_t compiles = spirvCompileCount();
    SpirvReflection renamed = spirvCompileCompute("other.comp", source);
    EXPECT_EQ(spirvCompileCount(), compiles);
    // The messages match exactly, so the renamed build still reports blur.comp, taken from the
    // record.
    EXPECT_EQ(renamed.messages, first.messages);
}

// A damaged cache file is reported, treated as absent, compiled again and
// rewritten whole; the stage comes out as if the cache had been empty.
TEST(SpirvCompute, DamagedCacheFilesAreRecompiledAndRewritten)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    // A clean build first writes both files. Their bytes are kept so that each case can check the
    // rewrite reproduces them exactly.
    SpirvReflection clean = spirvCompileCompute("", kComputeStage);
    ASSERT_FALSE(clean.words.empty());
    const fs::path firstPath = fs::path(spirvCacheFolder()) / spirvCacheFileName(kComputeStage);
    const std::string firstBytes = slurp(firstPath);
    std::vector<std::string> files = cacheFiles();
    ASSERT_EQ(files.size(), 2u);
    // As in the test above, the second file is whichever sorted name is not the stage text's.
    const fs::path secondPath =
        fs::path(spirvCacheFolder()) / (files[0] == firstPath.filename() ? files[1] : files[0]);
    const std::string secondBytes = slurp(secondPath);

    // A record whose sizes agree but whose module is junk after the header.
    SpirvResult junk;
    ASSERT_TRUE(spirvCacheDecode(firstBytes, junk));
    // Words from index 5 on, past the five-word header, become all ones, so the record still
    // decodes but its module is meaningless.
    std::fill(junk.words.begin() + 5, junk.words.end(), 0xffffffffu);
    // One flipped byte in one id operand: the record, its sizes, terminating
    // zero and magic are intact; the cross-compiler would read past its tables.
    auto flippedOperand = [](const std::string& bytes) {
        SpirvResult record;
        EXPECT_TRUE(spirvCacheDecode(bytes, record));
        constexpr uint32_t kOpLoad = 61;
        // Walks the instructions from word 5. Each instruction's first word holds its word count
        // in the high 16 bits and its opcode in the low 16 bits.
        for (size_t i = 5; i < record.words.size();) {
            uint32_t count = record.words[i] >> 16;
            // A four-word OpLoad is the opcode word, the result type, the result id and the
            // pointer, so word i + 3 is the pointer operand. The XOR moves that id by 65536 and
            // leaves every size intact.
            if ((record.words[i] & 0xffff) == kOpLoad && count == 4) {
                record.words[i + 3] ^= 0x00010000u;  // the pointer id
                return spirvCacheEncode(record);
            }
            // A count of zero would never advance, so each step moves at least one word.
            i += std::max<uint32_t>(count, 1);
        }
        ADD_FAILURE() << "no load in the module";
        return bytes;
    };

    struct Case {
        const char* what;
        fs::path file;
        std::string bytes;
        const std::string* original;
        bool logged;
    };
    // Each case damages only one of the two files, and every case expects the damage to be logged.
    const Case cases[] = {
        {"first file truncated", firstPath, firstBytes.substr(0, firstBytes.size() / 2), &firstBytes, true},
        {"first file emptied", firstPath, "", &firstBytes, true},
        {"first file with a junk module", firstPath, spirvCacheEncode(junk), &firstBytes, true},
        {"first file with one changed operand", firstPath, flippedOperand(firstBytes), &firstBytes, true},
        {"second file truncated", secondPath, secondBytes.substr(0, 20), &secondBytes, true},
        {"second file with one changed operand", secondPath, flippedOperand(secondBytes), &secondBytes, true},
    };
    for (const Case& c : cases) {
        // Only one file is overwritten per case. The file damaged by the previous case is already
        // back to its clean bytes, because that case checked its rewrite.
        spit(c.file, c.bytes);
        LogCapture log;
        uint32_t compiles = spirvCompileCount();
        SpirvReflection rebuilt = spirvCompileCompute("", kComputeStage);
        EXPECT_EQ(rebuilt.words, clean.words) << c.what;
        EXPECT_EQ(rebuilt.storageBuffers.size(), clean.storageBuffers.size()) << c.what;
        // Only the damaged file's compile runs again, because the intact file still serves the
        // other compile.
        EXPECT_EQ(spirvCompileCount() - compiles, 1u) << c.what;
        EXPECT_EQ(log.count("Ignoring damaged shader cache file <" + c.file.string() + ">"), c.logged ? 1 : 0)
            << c.what << log.dump();
        // The rewrite must reproduce the original record byte for byte, which also resets the file
        // for the next case.
        EXPECT_EQ(slurp(c.file), *c.original) << c.what;
        // No leftover temporaries appear beside the two records.
        EXPECT_EQ(cacheFiles().size(), 2u) << c.what;
    }
}

// A cache file that cannot be opened is a plain miss, without a word and
// with nothing read: a pipe, which is not opened at all (it would hold the
// build until a writer came), a folder, a loop of links.
TEST(SpirvCache, AFileThatCannotBeOpenedIsAQuietMiss)
{
    TestDeadline deadline;  // opening the pipe would wait for ever
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
    };
    // Each case turns the cache path into something other than a readable file, except the first,
    // which leaves it absent.
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}},
        {"a named pipe", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
        {"a loop of links",
         [](const fs::path& path) {
             // Two links point at each other, so resolving either never reaches a file.
             fs::create_symlink("other.spv", path);
             fs::create_symlink(path.filename(), path.parent_path() / "other.spv");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ScopedAssetsBase base(dir.path());
        // The folder must exist before make can create entries in it.
        fs::create_directories(spirvCacheFolder());
        const std::string name = spirvCacheFileName(kComputeStage);
        c.make(fs::path(spirvCacheFolder()) / name);
        SpirvResult result;
        // A miss must leave these sentinel values exactly as they were.
        result.status = 77;
        result.message = "as it was";
        LogCapture log;
        EXPECT_FALSE(spirvCacheRead(name, result));
        EXPECT_EQ(result.status, 77u);
        EXPECT_EQ(result.message, "as it was");
        // A damaged file is reported, but these misses must log nothing at all.
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
}

// The record compiled for a text whose cache file is a pipe is written in
// the pipe's place, and the next build reads it.
TEST(SpirvCompute, ACacheFileThatIsAPipeIsReplacedByTheRecord)
{
    TestDeadline deadline;  // opening the pipe would wait for ever
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    fs::create_directories(spirvCacheFolder());
    const fs::path path = fs::path(spirvCacheFolder()) / spirvCacheFileName(kComputeStage);
    // The pipe sits at the name of the stage text's file, so a build that opened it would block.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    LogCapture log;
    const uint32_t compiles = spirvCompileCount();
    const SpirvReflection first = spirvCompileCompute("", kComputeStage);
    EXPECT_FALSE(first.words.empty());
    // After the build, the pipe's place is held by a regular file.
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(spirvCompileCount() - compiles, 2u);
    // A second build is served from both files, so the count stays 2 above the start.
    EXPECT_EQ(spirvCompileCompute("", kComputeStage).words, first.words);
    EXPECT_EQ(spirvCompileCount() - compiles, 2u);
    // Only the stage's own warning, at each reflection.
    for (const std::string& line : log.lines())
        EXPECT_NE(line.find("material_textures"), std::string::npos) << line;
}

// Only this program writes a cache file: a link at its name is replaced by
// the record, and the file it led to is left byte for byte.
TEST(SpirvCache, ALinkAtACacheFilesNameIsReplacedNotWrittenThrough)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    const std::string notes = "forty bytes of the user's notes, no more\n";
    dir.write("notes.txt", notes);
    fs::create_directories(spirvCacheFolder());
    const std::string name = spirvCacheFileName(kComputeStage);
    const fs::path path = fs::path(spirvCacheFolder()) / name;
    // A relative link from the cache file's name to notes.txt one folder up.
    fs::create_symlink("../notes.txt", path);
    const SpirvResult compiled = spirvCompileGlsl("", kComputeStage);
    ASSERT_EQ(compiled.status, SpirvSuccess);
    LogCapture log;
    spirvCacheWrite(name, compiled);
    EXPECT_EQ(dir.read("notes.txt"), notes);
    // symlink_status inspects the entry itself, so this holds only if the link was replaced rather
    // than followed.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    SpirvResult read;
    EXPECT_TRUE(spirvCacheRead(name, read));
    EXPECT_EQ(read.words, compiled.words);
    EXPECT_EQ(log.count("\"Replaced <" + path.string() +
                        ">, a link in place of a file only this program writes; what it leads to is left as it is\""),
              1)
        << log.dump();
}

TEST(SpirvCache, TheValidatorAcceptsCompiledModulesAndSaysWhyItRefusesOthers)
{
    SpirvResult compiled = spirvCompileGlsl("", kComputeStage);
    ASSERT_EQ(compiled.status, SpirvSuccess);
    std::string error;
    EXPECT_TRUE(spirvValidateModule(compiled.words, &error)) << error;
    EXPECT_TRUE(error.empty());

    // The five header words alone, and the full module less its last word, must each be refused
    // with a reason.
    std::vector<uint32_t> headerOnly(compiled.words.begin(), compiled.words.begin() + 5);
    std::vector<uint32_t> cut(compiled.words.begin(), compiled.words.end() - 1);
    for (const std::vector<uint32_t>* words : {&headerOnly, &cut}) {
        error.clear();
        EXPECT_FALSE(spirvValidateModule(*words, &error));
        EXPECT_FALSE(error.empty());
    }
    // An empty module is refused, and a null error pointer is accepted.
    EXPECT_FALSE(spirvValidateModule({}, nullptr));
}

// The folder's failure is said once a run, not once per shader compiled.
TEST(SpirvCompute, UnwritableCacheFolderStillGivesTheModule)
{
    TempDir dir;
    // A file where the cache folder should be.
    dir.write("shaders_cache_ogl", "not a folder");
    ScopedAssetsBase base(dir.path());
    LogCapture log;
    // The two texts differ, so the second build cannot reuse anything the first wrote. The folder
    // failure must still be logged only once.
    for (const std::string& source : {std::string(kComputeStage), std::string(kComputeStage) + "// another\n"}) {
        SpirvReflection reflection = spirvCompileCompute("", source);
        EXPECT_FALSE(reflection.words.empty());
    }
    EXPECT_EQ(log.count("Failed to create shader cache folder <" + dir.path() + "shaders_cache_ogl>"), 1)
        << log.dump();
}
