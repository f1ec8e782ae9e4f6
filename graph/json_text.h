#pragma once
// How the program takes in a JSON document: its nesting is measured before
// it is parsed. The parser itself is iterative, but copying, comparing and
// writing a document, the project files' checkers and the glTF library all
// recurse once per level, so a document nested some tens of thousands of
// levels deep ran the stack out. Such a document is refused like any
// unreadable file.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

// Deeper than any file the program writes: the deepest, a parameter tree of
// 256 nested branches inside "graph.json", takes about 520 levels.
constexpr int kJsonMaxDepth = 1000;

// Empty when no array or object of the text lies more than kJsonMaxDepth
// levels deep; else the reason, "it nests deeper than 1000 levels". Strings
// are skipped; text that is not JSON is left to the parser.
std::string jsonDepthFault(std::string_view text);

// Parses a whole document: false with the reason (the depth fault or the
// parser's message) in `error`, and a null document. A number beyond the
// double range, which the parser refuses, is read as 1e308 of its sign.
bool jsonParseDocument(std::string_view text, nlohmann::json* document, std::string* error);
