#pragma once
// Project files that are there but cannot be read are held: what the program
// runs on in their place (the default graph, an empty list) is not the user's
// work, so no save writes it over them. A held file is written only once what
// a save would write differs from every text it would have written at
// start-up (the user changed that part in this session): the new text is
// written whole to its temporary first (with the held file's permissions, and
// read and write for its owner), then the file (a link as the link) is given
// the first free name of "<file>.unreadable", ".unreadable.1", ... by a hard
// link, or a copy where the file system has no hard links, while it stays in
// place, and the new one is renamed over it: the folder holds the file at
// every instant, also when the run dies. A folder is renamed aside instead.
// No name aside that is taken is ever replaced. A save that fails on the way
// removes the extra name again (renames a folder back) and leaves the file
// where it was, still held. Backups take the held file's own bytes. Main
// thread only.

#include "engine/data.h"

#include <functional>
#include <string>
#include <string_view>

// dataLoadFile for a project file. Something at the path that cannot be read
// (a folder, no permission, too large) is held, with the reason logged; a
// missing file is not.
DataBuffer heldFileLoad(std::string_view relativePath);

// Holds the project file at `relativePath`, which could not be used: logs
// `reason`, in the editor's event log too, and on standard error when the log
// is not on the console.
void heldFileAdd(std::string_view relativePath, std::string_view reason);

// Holds a project file that was read but must not be written over from what
// is in memory, for the reason given; as a held file it is kept as
// "<file>.kept" when it is written after all.
void heldFileKeep(std::string_view relativePath, std::string_view reason);

bool heldFileIsHeld(const std::string& fullPath);

// How every project file is saved (full path and `link`, as
// dataWriteFileAtomic takes them): a file that is not held is written; a held
// one is left as it is (true, with a warning) while the text is one of those
// recorded at start-up, or when nothing was recorded. Inside a backup the
// file's own bytes are copied instead.
bool heldFileSave(const std::string& fullPath, std::string_view text, DataLink link);

// Runs `saves` with every heldFileSave only recorded, not written: the text
// of each held file becomes the one that counts as unchanged.
void heldFilesRecordUnchanged(const std::function<void()>& saves);

// While a backup is written, saves into `backupFolder` stand for the files of
// `projectFolder` (full paths without the final '/').
void heldFilesBeginBackup(const std::string& backupFolder, const std::string& projectFolder);
void heldFilesEndBackup();

bool heldFilesAny();
// Forgets every held file (a new start in tests).
void heldFilesClear();
