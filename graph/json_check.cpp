/*
 * Checks JSON members: member looks a key up through memberFault and, on a fault, fail stores it
 * with its location in error and returns false, so checkers can chain calls with && and stop at
 * the first fault.
 */
#include "graph/json_check.h"

#include <fmt/format.h>

#include <cmath>

namespace {

// Empty when the member passes, or is missing and not required; else what is wrong with it.
template <class Test>
std::string memberFault(const nlohmann::json& object, const char* key, Test test, const char* kind, bool required)
{
    auto found = object.find(key);
    // A missing key gives an empty fault unless required, so optional members pass.
    if (found == object.end())
        return required ? fmt::format("\"{}\" is missing", key) : std::string();
    return test(*found) ? std::string() : fmt::format("\"{}\" is not {}", key, kind);
}

}  // namespace

bool jsonIsWholeNumber(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return true;
    if (!value.is_number_float())
        return false;
    const double number = value.get<double>();
    // A float counts only when truncation leaves it unchanged: 2.0 passes, 2.5 does not.
    return std::trunc(number) == number;
}

bool JsonCheck::fail(const std::string& where, std::string_view what)
{
    // An empty location is the document root, written as "/".
    error = fmt::format("{} at {}", what, where.empty() ? "/" : where);
    return false;
}

bool JsonCheck::member(const json& object, const char* key, const std::string& where,
                       bool (json::*test)() const noexcept, const char* kind, bool required)
{
    const std::string fault =
        memberFault(object, key, [test](const json& value) { return (value.*test)(); }, kind, required);
    return fault.empty() || fail(where, fault);
}

bool JsonCheck::member(const json& object, const char* key, const std::string& where, bool (*test)(const json&),
                       const char* kind, bool required)
{
    const std::string fault = memberFault(object, key, test, kind, required);
    return fault.empty() || fail(where, fault);
}

bool JsonCheck::numbers(const json& object, const std::string& where, std::initializer_list<const char*> keys)
{
    // Stops at the first missing or non-numeric key; later keys go unchecked.
    for (const char* key : keys) {
        auto found = object.find(key);
        if (found == object.end())
            return fail(where, fmt::format("\"{}\" is missing", key));
        if (!found->is_number() && !found->is_null())
            return fail(where, fmt::format("\"{}\" is not a number", key));
    }
    return true;
}
