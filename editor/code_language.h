#pragma once
// Language definitions of the code editor: keywords, known identifiers,
// comment delimiters and the token patterns that colour a line, with the
// palette roles the colouring assigns.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

enum class PaletteIndex : int32_t {
    Default = 0,
    Keyword,
    Number,
    String,
    CharLiteral,
    Punctuation,
    Preprocessor,
    Identifier,
    KnownIdentifier,
    PreprocIdentifier,
    Comment,
    MultiLineComment,
    Background,
    Cursor,
    Selection,
    ErrorMarker,
    Breakpoint,
    LineNumber,
    CurrentLineFill,
    CurrentLineFillInactive,
    CurrentLineEdge,
    Max
};

struct EditorCoordinates {
    int32_t line = 0;
    int32_t column = 0;

    EditorCoordinates() = default;
    EditorCoordinates(int32_t l, int32_t c) : line(l), column(c) {}
    friend bool operator==(const EditorCoordinates& a, const EditorCoordinates& b)
    {
        return a.line == b.line && a.column == b.column;
    }
    friend bool operator!=(const EditorCoordinates& a, const EditorCoordinates& b) { return !(a == b); }
    friend bool operator<(const EditorCoordinates& a, const EditorCoordinates& b)
    {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    }
    friend bool operator>(const EditorCoordinates& a, const EditorCoordinates& b) { return b < a; }
    friend bool operator<=(const EditorCoordinates& a, const EditorCoordinates& b) { return !(b < a); }
    friend bool operator>=(const EditorCoordinates& a, const EditorCoordinates& b) { return !(a < b); }
};

struct CodeLanguageDefinition {
    struct Identifier {
        EditorCoordinates location;
        std::string declaration;
    };
    using Identifiers = std::unordered_map<std::string, Identifier>;
    // Given [begin, end) answers whether a token starts at begin, and where it ends.
    using TokenizeFunction = bool (*)(const char* begin, const char* end, const char*& tokenBegin,
                                      const char*& tokenEnd, PaletteIndex& role);

    std::string name;
    std::unordered_set<std::string> keywords;
    Identifiers identifiers;
    Identifiers preprocIdentifiers;
    std::string commentStart;
    std::string commentEnd;
    std::string singleLineComment;
    char preprocChar = '#';
    bool autoIndentation = true;
    TokenizeFunction tokenize = nullptr;
    std::vector<std::pair<std::string, PaletteIndex>> tokenRegexStrings;
    bool caseSensitive = true;

    // Built once, on first use, and kept for the whole run.
    static const CodeLanguageDefinition& GLSL();
    static const CodeLanguageDefinition& HLSL();
};

// ---- Token patterns ----

// One pattern of a definition, ready to match at a position. The built-in
// patterns are scanned by hand: a regular expression run over a long line
// recurses once per byte and overflows the stack. Any other pattern runs as a
// regular expression over at most kTokenRegexWindow bytes.
class TokenPattern {
public:
    static constexpr size_t kTokenRegexWindow = 1024;

    TokenPattern(const std::string& text, PaletteIndex role);
    ~TokenPattern();
    TokenPattern(TokenPattern&&) noexcept;
    TokenPattern& operator=(TokenPattern&&) noexcept;
    TokenPattern(const TokenPattern&) = delete;
    TokenPattern& operator=(const TokenPattern&) = delete;

    // Length of the match that begins exactly at begin; 0 when none (an empty
    // match counts as none, so that colouring always moves on).
    size_t match(const char* begin, const char* end) const;
    PaletteIndex role() const { return m_role; }
    bool valid() const;

private:
    using Scanner = size_t (*)(const char* begin, const char* end);
    Scanner m_scanner = nullptr;
    struct Regex;
    std::unique_ptr<Regex> m_regex;
    PaletteIndex m_role = PaletteIndex::Default;
};
