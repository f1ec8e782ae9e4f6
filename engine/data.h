#pragma once
// Data files: every path the system reads is relative to one assets base
// folder, joined to it as a plain text prefix (so the base ends with "/").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

void dataSetBasePath(std::string_view path);
const std::string& dataGetBasePath();

// Base folder followed by the relative path.
std::string dataJoinPath(std::string_view relativePath);

// True when the path is relative and never climbs above its starting folder
// ("a/../b" is fine, "../x", "a/../../b" and "/etc/passwd" are not). Paths that
// come from outside input (project files, shader text, the command line) must
// pass this before they are joined.
bool dataIsContainedPath(std::string_view relativePath);
// The same test, logging the error "Refusing path outside the assets folder: <%s>".
bool dataCheckContainedPath(std::string_view relativePath);

// A whole file in memory, followed by four zero bytes so text can be used as a
// zero-terminated string.
struct DataBuffer {
    std::unique_ptr<char[]> bytes;
    uint32_t size = 0;

    explicit operator bool() const { return bytes != nullptr; }
    const char* data() const { return bytes.get(); }
    char* data() { return bytes.get(); }
    std::string_view view() const { return {bytes.get(), size}; }
};

// Null buffer after logging "LoadFile: Failed to find a file: %s".
DataBuffer dataLoadFile(std::string_view relativePath);
// A read-only descriptor of the file for a reader that takes it whole
// elsewhere (the model importer): -1 after the error dataLoadFile would log
// (a missing file, a folder, a pipe, a device, more than 2 GiB).
int dataOpenFile(std::string_view relativePath);
// Size in bytes, 0 when the file cannot be opened.
uint32_t dataFileSize(std::string_view relativePath);

// Streaming reads (the PNG decoder's read callback).
struct DataFile;
DataFile* dataFileOpen(std::string_view relativePath);
size_t dataFileRead(DataFile* file, void* destination, size_t count);
void dataFileClose(DataFile* file);

struct FileStat {
    int64_t modificationTime = 0;  // seconds since 1970
    uint32_t size = 0;
    bool isDirectory = false;
};
// False (silently) when the file does not exist.
bool dataFileStat(std::string_view relativePath, FileStat* status);

// An absolute or working-folder path made relative to the base folder; empty
// after a logged error when the path cannot be made canonical.
std::string dataGetRelativePath(const std::string& path);

// What a whole-file write does with a symbolic link at its path: follows it
// (a file a user may keep elsewhere on purpose: project files, layouts), or
// replaces the link itself (a file only this program writes: caches,
// "materials.json", shader dumps), which nothing else would ever write
// through. Every writer says which: none can fall into the wrong one.
enum class DataLink { Follow, Replace };

// Writes a file whole or not at all: a temporary file in the same folder, then
// a rename over the target. Logs an error and answers false on failure. The
// path is used as given (callers join it first). With DataLink::Follow a link
// there is followed and the file it leads to replaced, with that file's
// permissions; a link the system would not follow either (another user's in
// a shared folder, sticky and writable by all, not the folder owner's) fails
// the write with a line naming it. With DataLink::Replace the link is
// replaced as its own entry by the new file, with the usual permissions and a
// warning, and what it leads to is left as it is. A regular file there keeps
// its permissions either way. The temporary is named "<path>.tmp<process id>"
// and made new: whatever has that name (a link, a pipe, a file) is never
// opened but removed as its own entry, with a warning, and the temporary made
// again; a folder there fails the write.
bool dataWriteFileAtomic(const std::string& path, std::string_view contents, DataLink link);
// The two halves of a whole-file write, for a caller that does something
// between them (keeps the old file under another name): the contents written
// whole to "<path>.tmp<process id>", made new as above, beside the path
// itself and not a link's target. It takes the permissions of a regular file
// at the path, and read and write for its owner in any case (so that a file
// its owner could not read is readable once replaced); the usual ones in
// place of anything else. The temporary's name, or empty after a logged,
// counted failure. Then that temporary renamed over `path`, or removed after
// a logged, counted failure.
std::string dataWriteTemporary(const std::string& path, std::string_view contents);
bool dataReplaceWithTemporary(const std::string& temporary, const std::string& path);
// Makes the folder new and empty, as the temporary above is made (a link of
// that name is removed, never followed; a folder already there is refused),
// for a caller that fills it and then renames it. False with the reason.
bool dataMakeTemporaryFolder(const std::string& folder, std::string* why);
// How many writes of dataWriteFileAtomic failed on the calling thread so far:
// a caller that must know whether a whole set of files was written compares
// it before and after.
uint64_t dataWriteFailureCount();
// Counts a write the caller refused to make (logged by the caller) as failed.
void dataCountWriteFailure(const std::string& path, const std::string& reason);
// Why the newest remembered failed write of `path` failed (the system's
// words); empty when none is remembered.
std::string dataWriteFailureReason(const std::string& path);
// The paths of the failed writes on the calling thread since the count was
// `since` (a value of dataWriteFailureCount), oldest first; only the last 64
// failures are remembered.
std::vector<std::string> dataWriteFailuresSince(uint64_t since);

// The failed writes since `since` of files inside `folder` (ending in "/")
// take `reason` as theirs: a folder that could not be made says why they
// failed better than the system's "No such file or directory".
void dataGiveWriteFailuresReason(uint64_t since, const std::string& folder, const std::string& reason);

// The process id in a name of the form "<base>.tmp<digits>" with a non-empty
// base, or 0 when the name is not of that form; `base` receives the base.
int64_t dataTemporaryOwner(std::string_view name, std::string* base = nullptr);
