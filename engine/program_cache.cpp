/*
 * Saves linked GL programs as binary files in the SPIR-V cache folder and loads them back. A key
 * joins the driver's identity with each stage's text. The key's 128-bit hash names the file, and
 * the file keeps the full key so that a load can reject another key's file. Each record has a
 * 20-byte header and ends with an 8-byte check of everything before it. programCachePrepare can
 * link files ahead of time into a table, from which programCacheLoad takes a matching program
 * before reading the disk. Every GL call here needs a current context.
 */
#include "engine/program_cache.h"

#include "engine/data.h"
#include "engine/little_endian.h"
#include "engine/log.h"
#include "engine/murmurhash3.h"
#include "engine/spirv_cache.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <unordered_map>

using namespace gl;

namespace {

// Header layout: these four bytes, then version, key length, binary format and binary length, each
// a little-endian u32 at offsets 4, 8, 12 and 16, for 20 bytes in all.
constexpr char kMagic[4] = {'D', 'T', 'P', 'B'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 20;
constexpr size_t kCheckBytes = 8;
// No program comes near these; larger numbers are not a record.
constexpr uint64_t kMaxKeyBytes = 64ull << 20;
constexpr uint64_t kMaxBinaryBytes = 256ull << 20;

// A program linked ahead of time from a file, kept with the file's full key so that
// programCacheLoad can match it.
struct Prepared {
    std::string key;
    GLuint program = 0;
};

// writeFailed stops all stores after one failure until programCacheSetEnabled clears it. uses gets
// a file name for each load or store in this run. prepared owns its programs until they are taken
// or dropped.
struct CacheState {
    bool enabled = false;
    bool writeFailed = false;
    uint32_t loads = 0;
    uint32_t stores = 0;
    std::vector<std::string> uses;
    std::unordered_map<std::string, Prepared> prepared;  // by file name
};

CacheState& state()
{
    // The object is allocated and never deleted, so it is still usable during static destruction.
    static CacheState* s = new CacheState;
    return *s;
}

uint64_t check(std::string_view bytes)
{
    // A 64-bit running hash: each byte is xor-ed in and the hash is then multiplied. It only
    // detects damage; file names come from murmurHash3.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        hash ^= uint8_t(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string glText(GLenum name)
{
    const GLubyte* text = glGetString(name);
    // A null result becomes an empty string.
    return text ? reinterpret_cast<const char*>(text) : "";
}

std::string filePath(const std::string& fileName)
{
    return fmt::format("{0}/{1}", spirvCacheFolder(), fileName);
}

// The whole file, or nothing when there is none or it cannot be a record.
bool readFile(const std::string& path, std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
    struct stat status {};
    // A directory, or anything larger than the largest possible record, is refused before any byte
    // is read.
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode) ||
        uint64_t(status.st_size) > kHeaderBytes + kMaxKeyBytes + kMaxBinaryBytes + kCheckBytes)
        return false;
    bytes.resize(size_t(status.st_size));
    // A short read counts as no file.
    return std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// The record of the file, or false (a damaged one reported).
bool readRecord(const std::string& fileName, ProgramCacheRecord& record)
{
    const std::string path = filePath(fileName);
    std::string bytes;
    if (!readFile(path, bytes))
        return false;
    if (!programCacheDecode(bytes, record)) {
        LOG_WARNING("Ignoring damaged program cache file <%s>", path.c_str());
        return false;
    }
    return true;
}

// A linked program from the record's binary, or 0 when the driver refuses it.
GLuint makeProgram(const ProgramCacheRecord& record, const std::string& fileName)
{
    // A format the driver does not offer would raise an error: refused here.
    GLint formatCount = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formatCount);
    std::vector<GLint> formats(size_t(std::max(formatCount, 0)));
    if (!formats.empty())
        glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats.data());
    GLuint program = 0;
    GLint linked = 0;
    // A format missing from the driver's list is never passed to glProgramBinary, and linked then
    // stays 0.
    if (std::find(formats.begin(), formats.end(), GLint(record.format)) != formats.end()) {
        program = glCreateProgram();
        glProgramBinary(program, GLenum(record.format), record.binary.data(), GLsizei(record.binary.size()));
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
    }
    // A link status of 0 deletes any program that was created and returns 0, so the caller
    // compiles instead.
    if (!linked) {
        if (program)
            glDeleteProgram(program);
        LOG_INFO("The driver refused the program in <%s>: compiling it", filePath(fileName).c_str());
        return 0;
    }
    // loads counts only programs actually linked from a binary, whether at load or at prepare
    // time.
    ++state().loads;
    return program;
}

// The program prepared for the key, taken out of the prepared ones; 0 when none.
GLuint takePrepared(const std::string& fileName, const std::string& key)
{
    auto& prepared = state().prepared;
    auto it = prepared.find(fileName);
    // A program prepared under the same file name but for another key stays in the table.
    if (it == prepared.end() || it->second.key != key)
        return 0;
    const GLuint program = it->second.program;
    // Erased when taken: the caller now owns the GL program.
    prepared.erase(it);
    return program;
}

}  // namespace

void programCacheSetEnabled(bool enabled)
{
    // Enabling or disabling also clears the write-failure latch, so stores are tried again.
    state().enabled = enabled;
    state().writeFailed = false;
}

bool programCacheEnabled()
{
    if (!state().enabled)
        return false;
    GLint formats = 0;
    // Queries GL on every call. A driver with no binary formats turns the cache off even when the
    // flag is set.
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    return formats > 0;
}

std::string programCacheDriver()
{
    // Vendor, renderer, version and shading-language version, one per line, so a change of driver
    // changes every key.
    return fmt::format("{0}\n{1}\n{2}\n{3}", glText(GL_VENDOR), glText(GL_RENDERER), glText(GL_VERSION),
                       glText(GL_SHADING_LANGUAGE_VERSION));
}

std::string programCacheKey(std::string_view driver, const std::vector<ProgramCacheStage>& stages)
{
    // Lengths first, so that no two different sets of texts join into one key.
    std::string key = fmt::format("program {0}\n{1}\n{2}\n", kVersion, driver.size(), driver);
    // Example: driver abc gives program 1, then 3, then abc, each followed by a newline. Each
    // stage then adds stage, its type in hex, the text length and the text.
    for (const ProgramCacheStage& stage : stages)
        key += fmt::format("stage {0:#x} {1}\n{2}\n", stage.glType, stage.text.size(), stage.text);
    return key;
}

std::string programCacheFileName(std::string_view key)
{
    uint64_t hash[2];
    // A key longer than the int32 range is hashed over only its first 2147483647 bytes.
    const int32_t length = key.size() > size_t(std::numeric_limits<int32_t>::max())
                               ? std::numeric_limits<int32_t>::max()
                               : int32_t(key.size());
    murmurHash3_x64_128(key.data(), length, hash);
    // Both 64-bit halves are written as 16 hex digits each, giving 32 digits followed by
    // _PROG.bin.
    return fmt::format("{0:016x}{1:016x}_PROG.bin", hash[0], hash[1]);
}

std::string programCacheEncode(const ProgramCacheRecord& record)
{
    std::string bytes(kMagic, sizeof kMagic);
    bytes.reserve(kHeaderBytes + record.key.size() + record.binary.size() + kCheckBytes);
    littleEndianAppendU32(bytes, kVersion);
    littleEndianAppendU32(bytes, uint32_t(record.key.size()));
    littleEndianAppendU32(bytes, record.format);
    littleEndianAppendU32(bytes, uint32_t(record.binary.size()));
    bytes += record.key;
    bytes += record.binary;
    const uint64_t sum = check(bytes);
    // The check covers everything from the magic through the binary and is stored low half first.
    // Example: a 100-byte key and a 1000-byte binary make 20 + 100 + 1000 + 8 = 1128 bytes.
    littleEndianAppendU32(bytes, uint32_t(sum));
    littleEndianAppendU32(bytes, uint32_t(sum >> 32));
    return bytes;
}

bool programCacheDecode(std::string_view bytes, ProgramCacheRecord& record)
{
    if (bytes.size() < kHeaderBytes + kCheckBytes || bytes.substr(0, sizeof kMagic) != std::string_view(kMagic, 4) ||
        littleEndianReadU32(bytes, 4) != kVersion)
        return false;
    // The lengths are read into 64-bit values so their sum with the fixed sizes cannot wrap.
    const uint64_t keyLength = littleEndianReadU32(bytes, 8);
    const uint64_t binaryLength = littleEndianReadU32(bytes, 16);
    // The lengths must account for the size exactly; any extra or missing byte rejects the record.
    if (kHeaderBytes + keyLength + binaryLength + kCheckBytes != bytes.size())
        return false;
    const size_t body = bytes.size() - kCheckBytes;
    const uint64_t sum = uint64_t(littleEndianReadU32(bytes, body)) | uint64_t(littleEndianReadU32(bytes, body + 4)) << 32;
    if (sum != check(bytes.substr(0, body)))
        return false;
    record.key.assign(bytes.substr(kHeaderBytes, keyLength));
    record.format = littleEndianReadU32(bytes, 12);
    record.binary.assign(bytes.substr(kHeaderBytes + keyLength, binaryLength));
    return true;
}

uint32_t programCacheLoad(const std::string& key)
{
    const std::string fileName = programCacheFileName(key);
    // A prepared program for this key is used before the disk is read.
    GLuint program = takePrepared(fileName, key);
    ProgramCacheRecord record;
    // A file of another key is a name both keys hash to, or a copied file.
    if (!program && readRecord(fileName, record) && record.key == key)
        program = makeProgram(record, fileName);
    // uses gets the file name once for each successful call, repeats included.
    if (program)
        state().uses.push_back(fileName);
    return program;
}

void programCacheStore(const std::string& key, uint32_t glProgram)
{
    CacheState& s = state();
    if (s.writeFailed)
        return;
    GLint length = 0;
    glGetProgramiv(glProgram, GL_PROGRAM_BINARY_LENGTH, &length);
    // Nothing is stored when the driver reports no binary or when either part is over its limit.
    // This also keeps both lengths within the u32 header fields.
    if (length <= 0 || uint64_t(length) > kMaxBinaryBytes || key.size() > kMaxKeyBytes)
        return;
    ProgramCacheRecord record;
    record.key = key;
    record.binary.resize(size_t(length));
    GLsizei written = 0;
    GLenum format = GLenum(0);
    glGetProgramBinary(glProgram, length, &written, &format, record.binary.data());
    // The final size comes from written rather than length, since the driver may write fewer
    // bytes.
    if (written <= 0)
        return;
    record.binary.resize(size_t(written));
    record.format = uint32_t(format);

    const std::string folder = spirvCacheFolder();
    const std::string fileName = programCacheFileName(key);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A failure to make the folder or write the file sets writeFailed, so this error is logged
    // once and later programs are not stored.
    if (error || !dataWriteFileAtomic(filePath(fileName), programCacheEncode(record))) {
        s.writeFailed = true;
        LOG_ERROR("Program cache <%s> cannot be written: programs are compiled in every run", folder.c_str());
        return;
    }
    ++s.stores;
    s.uses.push_back(fileName);
}

const std::vector<std::string>& programCacheUses()
{
    return state().uses;
}

bool programCachePrepare(const std::string& fileName)
{
    CacheState& s = state();
    // A file that is already prepared is not read a second time.
    if (s.prepared.count(fileName))
        return true;
    ProgramCacheRecord record;
    if (!readRecord(fileName, record))
        return false;
    // The key's first lines name the driver that made it.
    const std::string driver = programCacheKey(programCacheDriver(), {});
    // An empty stage list gives only the driver header, the prefix every key from this driver
    // starts with. The file name must also be the hash of the stored key, so a renamed file is not
    // prepared.
    if (record.key.compare(0, driver.size(), driver) != 0 || programCacheFileName(record.key) != fileName)
        return false;
    const GLuint program = makeProgram(record, fileName);
    if (!program)
        return false;
    // The table owns the program until programCacheLoad takes it or programCacheDropPrepared
    // deletes it.
    s.prepared[fileName] = {std::move(record.key), program};
    return true;
}

size_t programCachePreparedCount()
{
    return state().prepared.size();
}

void programCacheDropPrepared()
{
    // Deletes only the programs still in the table; programs already taken belong to their
    // callers.
    for (const auto& [fileName, prepared] : state().prepared)
        glDeleteProgram(prepared.program);
    state().prepared.clear();
}

uint32_t programCacheLoadCount()
{
    return state().loads;
}

uint32_t programCacheStoreCount()
{
    return state().stores;
}
