/*
 * Keeps, as compact JSON text, the top-level members a reader's writer does not write, so a save
 * can parse them back into its document. It also finds the first key outside a known list, in one
 * object or in an array's elements. When such a key is found, keepFileWithUnreadKeys logs it and
 * copies the file aside. keepKeysNotWritten runs at read and writeKeptKeys at save, both on the
 * same KeptKeys.
 */
#include "graph/unread_keys.h"

#include "engine/log.h"
#include "graph/kept_files.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using nlohmann::json;

void keepKeysNotWritten(const char* reader, const std::string& path, const json& document,
                        const std::function<bool(std::string_view)>& written, KeptKeys* kept)
{
    KeptKeys found;
    std::string names;
    if (document.is_object()) {
        for (const auto& [key, value] : document.items()) {
            if (written(key))
                continue;
            // An indent of -1 gives single-line text, and the replace handler puts U+FFFD in place
            // of invalid UTF-8 instead of throwing.
            found.emplace(key, value.dump(-1, ' ', false, json::error_handler_t::replace));
            // Builds the log list: keys a and b give "a", "b", each in quotes and joined by a
            // comma.
            names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", key);
        }
    }
    // An unchanged set of extras logs nothing again, and an empty set never logs. Either way
    // `kept` is overwritten, so it must point to a map.
    if (!found.empty() && found != *kept)
        logWrittenBackAsRead(reader, path, names);
    *kept = std::move(found);
}

void writeKeptKeys(const KeptKeys& kept, json* document)
{
    // The text came from dump, so it parses back to the same value. Assignment replaces a member
    // of that key if the document already has one.
    for (const auto& [key, text] : kept)
        (*document)[key] = json::parse(text);
}

void logWrittenBackAsRead(const char* reader, const std::string& path, const std::string& what)
{
    LOG_WARNING_AT(reader, "Not read from <%s>, written back as it is: %s", path.c_str(), what.c_str());
}

std::string unknownKey(const json& object, const std::string& where, std::initializer_list<std::string_view> known)
{
    if (!object.is_object())
        return {};
    // "First" follows nlohmann::json's iteration order, which sorts object keys.
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end())
            return fmt::format("{}/{}", where, key);
    }
    return {};
}

std::string unknownKeyInElements(const json& array, const std::string& where,
                                 const std::function<std::string(const json&, const std::string&)>& unknownIn)
{
    if (!array.is_array())
        return {};
    for (size_t i = 0; i < array.size(); ++i) {
        // Each element is checked under "<where>/<index>". For example, element 2 of "nodes" may
        // yield "nodes/2/extra".
        std::string key = unknownIn(array[i], fmt::format("{}/{}", where, i));
        if (!key.empty())
            return key;
    }
    return {};
}

void keepFileWithUnreadKeys(const char* reader, const std::string& path, std::string_view contents,
                            const std::string& key)
{
    LOG_WARNING_AT(reader, "<%s> holds keys that are not read and not saved, first <%s>", path.c_str(), key.c_str());
    keepFileBeside(path, contents, ".unread");
}
