#include "graph/json_check.h"

#include <fmt/format.h>

bool JsonCheck::fail(const std::string& where, std::string_view what)
{
    error = fmt::format("{} at {}", what, where.empty() ? "/" : where);
    return false;
}

bool JsonCheck::member(const json& object, const char* key, const std::string& where,
                       bool (json::*test)() const noexcept, const char* kind, bool required)
{
    auto found = object.find(key);
    if (found == object.end())
        return required ? fail(where, fmt::format("\"{}\" is missing", key)) : true;
    if (!((*found).*test)())
        return fail(where, fmt::format("\"{}\" is not {}", key, kind));
    return true;
}

bool JsonCheck::numbers(const json& object, const std::string& where, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        auto found = object.find(key);
        if (found == object.end())
            return fail(where, fmt::format("\"{}\" is missing", key));
        if (!found->is_number() && !found->is_null())
            return fail(where, fmt::format("\"{}\" is not a number", key));
    }
    return true;
}
