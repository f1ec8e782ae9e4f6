#pragma once
// Shared helpers of the project-file checkers: a parsed document is checked
// whole before anything is created from it, and the first fault is kept as
// "<what> at <JSON pointer>".

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

// A whole number however it is written: 2, 2.0 or 2e0 (tools that write every
// number as a float write 2.0). A fraction, or anything but a number, is not.
bool jsonIsWholeNumber(const nlohmann::json& value);

class JsonCheck {
public:
    std::string error;

protected:
    using json = nlohmann::json;

    bool fail(const std::string& where, std::string_view what);
    // The member must pass the test when present; a missing member fails only when required.
    bool member(const json& object, const char* key, const std::string& where, bool (json::*test)() const noexcept,
                const char* kind, bool required);
    bool member(const json& object, const char* key, const std::string& where, bool (*test)(const json&),
                const char* kind, bool required);
    bool text(const json& object, const char* key, const std::string& where)
    {
        return member(object, key, where, &json::is_string, "a string", true);
    }
    // Required numbers; null is accepted, since non-finite floats are written as null.
    bool numbers(const json& object, const std::string& where, std::initializer_list<const char*> keys);
};
