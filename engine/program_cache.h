#pragma once
// Linked programs kept between runs as the driver's program binaries, in the
// compute cache's folder ("shaders_cache_ogl" under the assets folder), so
// that a later run loads a program instead of compiling and linking it.
// A file holds the whole key it was made from: the driver (vendor, renderer,
// version strings) and the text of every stage as the driver compiles it, so
// that any change of a source, an include, a define or the driver is another
// key. A file is checked whole before the driver sees its binary, and the
// driver may still refuse the binary: every such case is a miss, and the
// program is compiled and linked as without the cache. Main thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Off until the program turns it on: a build with it off compiles every
// stage, as the stage cache's counters and messages describe.
void programCacheSetEnabled(bool enabled);
// On, and the current context's driver can give program binaries.
bool programCacheEnabled();

struct ProgramCacheStage {
    uint32_t glType = 0;  // GL_VERTEX_SHADER, ...
    std::string text;     // what the driver compiles: version line, defines, source
};

// The current context's driver: vendor, renderer, version and
// shading-language version, one a line.
std::string programCacheDriver();
std::string programCacheKey(std::string_view driver, const std::vector<ProgramCacheStage>& stages);
// "{h1:016x}{h2:016x}_PROG.bin" of the key's 128-bit MurmurHash3.
std::string programCacheFileName(std::string_view key);

// File layout (little-endian): "DTPB", version u32, key length k u32, binary
// format u32, binary length n u32, the key, the binary, and a check word
// u64 (FNV-1a of everything before it).
struct ProgramCacheRecord {
    std::string key;
    uint32_t format = 0;
    std::string binary;
};
std::string programCacheEncode(const ProgramCacheRecord& record);
// False when the bytes are not one whole, intact record.
bool programCacheDecode(std::string_view bytes, ProgramCacheRecord& record);

// A linked GL program for the key, or 0: a program prepared ahead, else one
// made from the key's file. No file, a file of another key, a damaged file
// (reported) or a binary the driver refuses (reported) are all 0.
uint32_t programCacheLoad(const std::string& key);
// The linked program's binary under the key, written whole. A failed write
// is reported once, and the run writes no more.
void programCacheStore(const std::string& key, uint32_t glProgram);

// File names of the programs that builds took from the cache or wrote to
// it, in build order, since the process started.
const std::vector<std::string>& programCacheUses();

// Makes the program of a cache file ahead of the build that will ask for it,
// so that the build only takes it. False when the file has nothing usable
// (none, damaged, made by another driver, refused).
bool programCachePrepare(const std::string& fileName);
// Programs prepared and not taken by a build yet.
size_t programCachePreparedCount();
// Deletes the prepared programs no build took.
void programCacheDropPrepared();

// Programs made from files (prepared or loaded by a build) and files
// written, in this process.
uint32_t programCacheLoadCount();
uint32_t programCacheStoreCount();
