#pragma once
// The pending rebuild of a material's programs: every Material carries one
// (its countdown and override source). An edit of the override text does not
// rebuild at once; the material's program getter counts requests down and
// rebuilds when the count runs out, so a run of edits rebuilds once.

#include <cstdint>
#include <string>
#include <string_view>

struct RebuildRequest {
    // Program requests still to come before the rebuild; 0 = none pending.
    int32_t countdown = 0;
    // The text the programs are (or will be) built with as the material
    // override block; empty = none.
    std::string overrideSource;

    // Records the text: the first text is built at the next request, a later
    // change 50 requests after the last change; an unchanged text does nothing.
    static void Set(RebuildRequest& request, std::string_view text);
    // Called by the program getter once per program request; true when the
    // programs must be rebuilt now (with overrideSource, when not empty).
    static bool Consume(RebuildRequest& request);
};
