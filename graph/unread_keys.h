#pragma once
// What a project file holds beyond what the program writes. Top-level members
// that its writer does not write are kept as read and written back at every
// save. Keys inside entries have nowhere to go: the first is named in the log
// and the file is kept beside itself as "<file>.unread" before a save drops
// them. Every project file reader does the same through these.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

// Top-level members by key, each as its JSON text.
using KeptKeys = std::map<std::string, std::string, std::less<>>;

// Replaces `kept` with the members of the top-level object that `written`
// does not name; logs "Not read from <path>, written back as it is: ..." when
// that changes what is kept, so a file read once per project is reported once.
void keepKeysNotWritten(const char* reader, const std::string& path, const nlohmann::json& document,
                        const std::function<bool(std::string_view)>& written, KeptKeys* kept);
// Puts the kept members into a document about to be written (a null
// document becomes an object).
void writeKeptKeys(const KeptKeys& kept, nlohmann::json* document);
// The line of keepKeysNotWritten, for other parts of a file kept as read.
void logWrittenBackAsRead(const char* reader, const std::string& path, const std::string& what);

// "<where>/<key>" of the object's first key outside `known`, or empty (also
// for a value that is not an object).
std::string unknownKey(const nlohmann::json& object, const std::string& where,
                       std::initializer_list<std::string_view> known);
// "<where>/<key>" of the first key, in file order, of the array's elements
// that `unknownIn` finds (given an element and its place), or empty.
std::string unknownKeyInElements(const nlohmann::json& array, const std::string& where,
                                 const std::function<std::string(const nlohmann::json&, const std::string&)>& unknownIn);

// Logs "<path> holds keys that are not read and not saved, first <key>" and
// keeps the file's contents beside it as "<path>.unread".
void keepFileWithUnreadKeys(const char* reader, const std::string& path, std::string_view contents,
                            const std::string& key);
