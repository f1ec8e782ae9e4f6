/*
 * Holds the language definitions of the code editor and the matcher that colours a line with their
 * token patterns. A TokenPattern built from the exact text of one of the nine built-in patterns
 * gets a hand scanner that reproduces that regular expression's anchored match. Any other text is
 * compiled once as an ECMAScript regular expression and searched over a bounded window. The GLSL
 * and HLSL definitions fill their keyword and identifier tables, then take the shared comment
 * settings and the built-in patterns from setCommonFields.
 */
#include "editor/code_language.h"

#include "engine/log.h"

#include <initializer_list>
#include <iterator>
#include <regex>
#include <string_view>

// ---- Hand scanners of the built-in patterns ----
// Each gives the length of the match that ECMAScript's leftmost, greedy,
// backtracking search of its pattern finds when anchored at begin.

namespace {

// ASCII digits only; the scanners never look at locale.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits are left out so the same test serves the first byte of an identifier; scanIdentifier adds
// isDigit for the bytes after it.
bool isIdentStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// [ \t]*#[ \t]*[a-zA-Z_]+
size_t scanPreprocessor(const char* begin, const char* end)
{
    // Leading blanks count toward the match length, so an indented "  #define" matches as a whole,
    // 9 bytes.
    const char* p = begin;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p == end || *p != '#')
        return 0;
    ++p;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const char* name = p;
    while (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_'))
        ++p;
    // A '#' with no directive letters after it, as in "# 1", is no match at all, not a match of
    // the '#' alone.
    return p > name ? size_t(p - begin) : 0;
}

// L?"(\\.|[^"])*"  An escape is taken whenever a closing quote still follows
// it; otherwise the backslash is an ordinary character, which is where the
// backtracking search ends up.
size_t scanString(const char* begin, const char* end)
{
    // The scan first finds the last quote of the range, then walks forward and stops at the first
    // quote not eaten by an escape. "\"ab\" + \"cd\"" gives 4, not the whole line.
    const char* p = begin;
    if (p < end && *p == 'L')
        ++p;
    if (p == end || *p != '"')
        return 0;
    const char* open = p;
    const char* lastQuote = nullptr;
    // Searching backward from end - 1 and stopping above open keeps the opening quote from
    // counting as its own closing quote.
    for (const char* q = end - 1; q > open; --q) {
        if (*q == '"') {
            lastQuote = q;
            break;
        }
    }
    // Without any later quote the literal is unterminated and nothing matches, so the rest of the
    // line is not coloured as a string.
    if (!lastQuote)
        return 0;
    ++p;
    while (p <= lastQuote) {
        // Example "\"a\\\"" (quote, a, backslash, quote): lastQuote is at 3, and at the backslash
        // p + 2 is 4 > 3, so the backslash is plain and the match is 4. With "\"\\\"x\"" the
        // escape is taken (3 <= 4) and the match is 5.
        if (*p == '\\' && p + 2 <= lastQuote) {
            p += 2;
        } else if (*p == '"') {
            return size_t(p + 1 - begin);
        } else {
            ++p;
        }
    }
    // Reached only if the walk steps past lastQuote, which an escape can do only when it lands
    // exactly on it.
    return 0;
}

// '\\?[^']'
size_t scanCharLiteral(const char* begin, const char* end)
{
    const char* p = begin;
    // Every match is 3 or 4 bytes long, so fewer than 3 bytes left can never match.
    if (end - p < 3 || *p != '\'')
        return 0;
    // The escaped form needs a non-quote after the backslash and a quote right after that: "'\\n'"
    // gives 4.
    if (p[1] == '\\' && end - p >= 4 && p[2] != '\'' && p[3] == '\'')
        return 4;
    // For "'\\''" the escaped test fails, since the byte after the backslash is a quote, and this
    // test then matches the 3 bytes "'\\'", as the backtracking search does.
    if (p[1] != '\'' && p[2] == '\'')
        return 3;
    return 0;
}

// [+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)([eE][+-]?[0-9]+)?[fF]?
size_t scanFloat(const char* begin, const char* end)
{
    // A bare integer such as "12" matches here too, since the fraction and exponent are both
    // optional.
    const char* p = begin;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    if (p < end && isDigit(*p)) {
        while (p < end && isDigit(*p))
            ++p;
        if (p < end && *p == '.') {
            ++p;
            while (p < end && isDigit(*p))
                ++p;
        }
    } else if (p + 1 < end && *p == '.' && isDigit(p[1])) {
        ++p;
        while (p < end && isDigit(*p))
            ++p;
    } else {
        return 0;
    }
    // The exponent is taken only when a digit follows the optional sign; otherwise p stays put, so
    // "1e" matches 1 and "1e+x" matches 1.
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        if (q < end && isDigit(*q)) {
            while (q < end && isDigit(*q))
                ++q;
            p = q;
        }
    }
    if (p < end && (*p == 'f' || *p == 'F'))
        ++p;
    // Example "+.5f": sign, dot, digit, suffix, giving 4.
    return size_t(p - begin);
}

// [Uu]?[lL]?[lL]? after the digits.
const char* scanIntegerSuffix(const char* p, const char* end)
{
    // At most one 'u' first, then up to two 'l' or 'L', so "ul" and "ULL" pass while "lu" stops
    // after the 'l'.
    if (p < end && (*p == 'u' || *p == 'U'))
        ++p;
    for (int i = 0; i < 2; ++i)
        if (p < end && (*p == 'l' || *p == 'L'))
            ++p;
    return p;
}

// [+-]?[0-9]+[Uu]?[lL]?[lL]?
size_t scanInteger(const char* begin, const char* end)
{
    const char* p = begin;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    const char* digits = p;
    while (p < end && isDigit(*p))
        ++p;
    // A sign with no digits after it, such as "+x", is no match.
    if (p == digits)
        return 0;
    return size_t(scanIntegerSuffix(p, end) - begin);
}

// 0[0-7]+[Uu]?[lL]?[lL]?
size_t scanOctal(const char* begin, const char* end)
{
    const char* p = begin;
    // "0" alone is no match, since at least one octal digit must follow the zero; "08" is no match
    // for the same reason.
    if (p == end || *p != '0')
        return 0;
    ++p;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '7')
        ++p;
    if (p == digits)
        return 0;
    return size_t(scanIntegerSuffix(p, end) - begin);
}

// 0[xX][0-9a-fA-F]+[uU]?[lL]?[lL]?
size_t scanHex(const char* begin, const char* end)
{
    const char* p = begin;
    // Three bytes are the least a match can use, so "0x" at the end of a line is no match.
    if (end - p < 3 || p[0] != '0' || (p[1] != 'x' && p[1] != 'X'))
        return 0;
    p += 2;
    const char* digits = p;
    while (p < end && isHexDigit(*p))
        ++p;
    if (p == digits)
        return 0;
    return size_t(scanIntegerSuffix(p, end) - begin);
}

// [a-zA-Z_][a-zA-Z0-9_]*
size_t scanIdentifier(const char* begin, const char* end)
{
    const char* p = begin;
    if (p == end || !isIdentStart(*p))
        return 0;
    ++p;
    while (p < end && (isIdentStart(*p) || isDigit(*p)))
        ++p;
    return size_t(p - begin);
}

// [\[\]\{\}\!\%\^\&\*\(\)\-\+\=\~\|\<\>\?\/\;\,\.]
size_t scanPunctuation(const char* begin, const char* end)
{
    // Each byte is matched on its own; two-byte operators such as "->" come out as two matches of
    // length 1.
    static const std::string_view kPunctuation = "[]{}!%^&*()-+=~|<>?/;,.";
    return begin < end && kPunctuation.find(*begin) != std::string_view::npos ? 1 : 0;
}

// Pairs the exact pattern text a definition stores with the scanner that stands in for it.
struct BuiltInPattern {
    const char* text;
    size_t (*scanner)(const char*, const char*);
};

// The order here must line up with the roles array in addBuiltInPatterns, entry for entry.
const BuiltInPattern kBuiltInPatterns[] = {
    {"[ \\t]*#[ \\t]*[a-zA-Z_]+", scanPreprocessor},
    {"L?\\\"(\\\\.|[^\\\"])*\\\"", scanString},
    {"\\'\\\\?[^\\']\\'", scanCharLiteral},
    {"[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)([eE][+-]?[0-9]+)?[fF]?", scanFloat},
    {"[+-]?[0-9]+[Uu]?[lL]?[lL]?", scanInteger},
    {"0[0-7]+[Uu]?[lL]?[lL]?", scanOctal},
    {"0[xX][0-9a-fA-F]+[uU]?[lL]?[lL]?", scanHex},
    {"[a-zA-Z_][a-zA-Z0-9_]*", scanIdentifier},
    {"[\\[\\]\\{\\}\\!\\%\\^\\&\\*\\(\\)\\-\\+\\=\\~\\|\\<\\>\\?\\/\\;\\,\\.]", scanPunctuation},
};

void addBuiltInPatterns(CodeLanguageDefinition& definition)
{
    // Parallel to kBuiltInPatterns: the i-th role colours what the i-th pattern matches, and both
    // have nine entries.
    const PaletteIndex roles[] = {
        PaletteIndex::Preprocessor, PaletteIndex::String,     PaletteIndex::CharLiteral,
        PaletteIndex::Number,       PaletteIndex::Number,     PaletteIndex::Number,
        PaletteIndex::Number,       PaletteIndex::Identifier, PaletteIndex::Punctuation,
    };
    for (size_t i = 0; i < std::size(kBuiltInPatterns); ++i)
        definition.tokenRegexStrings.emplace_back(kBuiltInPatterns[i].text, roles[i]);
}

// Run last by both definitions, so the built-in patterns are appended after any pattern already in
// tokenRegexStrings.
void setCommonFields(CodeLanguageDefinition& definition)
{
    definition.commentStart = "/*";
    definition.commentEnd = "*/";
    definition.singleLineComment = "//";
    definition.preprocChar = '#';
    definition.autoIndentation = true;
    definition.caseSensitive = true;
    definition.tokenize = nullptr;
    addBuiltInPatterns(definition);
}

void addIdentifiers(CodeLanguageDefinition& definition, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        CodeLanguageDefinition::Identifier identifier;
        identifier.declaration = "Built-in function";
        definition.identifiers.emplace(name, identifier);
    }
}

}  // namespace

// ---- Token patterns ----

struct TokenPattern::Regex {
    std::regex expression;
};

// The text is compared byte for byte, so a built-in pattern written with any other escaping falls
// through to a compiled regular expression.
TokenPattern::TokenPattern(const std::string& text, PaletteIndex role) : m_role(role)
{
    for (const BuiltInPattern& builtIn : kBuiltInPatterns) {
        if (text == builtIn.text) {
            m_scanner = builtIn.scanner;
            return;
        }
    }
    // When compilation throws, the error is logged and both m_scanner and m_regex stay empty, so
    // valid() is false and match() returns 0 for every position.
    try {
        m_regex = std::make_unique<Regex>(
            Regex{std::regex(text, std::regex_constants::ECMAScript | std::regex_constants::optimize)});
    } catch (const std::regex_error&) {
        LOG_ERROR("Invalid token pattern %s", text.c_str());
    }
}

// Defaulted here, where Regex is a complete type, because std::unique_ptr cannot destroy an
// incomplete type from the header.
TokenPattern::~TokenPattern() = default;
TokenPattern::TokenPattern(TokenPattern&&) noexcept = default;
TokenPattern& TokenPattern::operator=(TokenPattern&&) noexcept = default;

bool TokenPattern::valid() const
{
    return m_scanner || m_regex;
}

size_t TokenPattern::match(const char* begin, const char* end) const
{
    if (m_scanner)
        return m_scanner(begin, end);
    if (!m_regex)
        return 0;
    // Only the first kTokenRegexWindow bytes from begin take part, so no regular-expression match
    // can be longer than 1024 bytes; on a 2000-byte line a pattern like "[^\"]*" stops at byte
    // 1024.
    if (size_t(end - begin) > kTokenRegexWindow)
        end = begin + kTokenRegexWindow;
    std::cmatch results;
    // match_continuous anchors the search at begin, giving the same leftmost match the scanners
    // report.
    if (!std::regex_search(begin, end, results, m_regex->expression, std::regex_constants::match_continuous))
        return 0;
    return size_t(results.length(0));
}

// ---- Built-in definitions ----

const CodeLanguageDefinition& CodeLanguageDefinition::GLSL()
{
    // The lambda runs once, on the first call; static local initialisation is thread-safe from
    // C++11 on.
    static const CodeLanguageDefinition definition = [] {
        CodeLanguageDefinition d;
        d.name = "GLSL";
        for (const char* keyword :
             {"auto",     "break",    "case",      "char",      "const",          "continue",      "default",
              "do",       "double",   "else",      "enum",      "extern",         "float",         "for",
              "goto",     "if",       "inline",    "int",       "long",           "register",      "restrict",
              "return",   "short",    "signed",    "sizeof",    "static",         "struct",        "switch",
              "typedef",  "union",    "unsigned",  "void",      "volatile",       "while",         "_Alignas",
              "_Alignof", "_Atomic",  "_Bool",     "_Complex",  "_Generic",       "_Imaginary",    "_Noreturn",
              "_Static_assert", "_Thread_local"})
            d.keywords.insert(keyword);
        // Each name gets the declaration text "Built-in function" through addIdentifiers.
        addIdentifiers(d, {"abort",  "abs",     "acos",    "asin",     "atan",    "atexit",  "atof",    "atoi",
                           "atol",   "ceil",    "clock",   "cosh",     "ctime",   "div",     "exit",    "fabs",
                           "floor",  "fmod",    "getchar", "getenv",   "isalnum", "isalpha", "isdigit", "isgraph",
                           "ispunct", "isspace", "isupper", "kbhit",   "log10",   "log2",    "log",     "memcmp",
                           "modf",   "pow",     "putchar", "putenv",   "puts",    "rand",    "remove",  "rename",
                           "sinh",   "sqrt",    "srand",   "strcat",   "strcmp",  "strerror", "time",   "tolower",
                           "toupper"});
        setCommonFields(d);
        return d;
    }();
    return definition;
}

const CodeLanguageDefinition& CodeLanguageDefinition::HLSL()
{
    // Built the same way as GLSL, with a separate static, so each definition is made only when it
    // is first asked for.
    static const CodeLanguageDefinition definition = [] {
        CodeLanguageDefinition d;
        d.name = "HLSL";
        for (const char* keyword : {
                 "AppendStructuredBuffer", "asm", "asm_fragment", "BlendState", "bool", "break", "Buffer",
                 "ByteAddressBuffer", "case", "cbuffer", "centroid", "class", "column_major", "compile",
                 "compile_fragment", "CompileShader", "const", "continue", "ComputeShader",
                 "ConsumeStructuredBuffer", "default", "DepthStencilState", "DepthStencilView", "discard", "do",
                 "double", "DomainShader", "dword", "else", "export", "extern", "false", "float", "for", "fxgroup",
                 "GeometryShader", "groupshared", "half", "Hullshader", "if", "in", "inline", "inout", "InputPatch",
                 "int", "interface", "line", "lineadj", "linear", "LineStream", "matrix", "min16float",
                 "min10float", "min16int", "min12int", "min16uint", "namespace", "nointerpolation",
                 "noperspective", "NULL", "out", "OutputPatch", "packoffset", "pass", "pixelfragment",
                 "PixelShader", "point", "PointStream", "precise", "RasterizerState", "RenderTargetView", "return",
                 "register", "row_major", "RWBuffer", "RWByteAddressBuffer", "RWStructuredBuffer", "RWTexture1D",
                 "RWTexture1DArray", "RWTexture2D", "RWTexture2DArray", "RWTexture3D", "sample", "sampler",
                 "SamplerState", "SamplerComparisonState", "shared", "snorm", "stateblock", "stateblock_state",
                 "static", "string", "struct", "switch", "StructuredBuffer", "tbuffer", "technique", "technique10",
                 "technique11", "texture", "Texture1D", "Texture1DArray", "Texture2D", "Texture2DArray",
                 "Texture2DMS", "Texture2DMSArray", "Texture3D", "TextureCube", "TextureCubeArray", "true",
                 "typedef", "triangle", "triangleadj", "TriangleStream", "uint", "uniform", "unorm", "unsigned",
                 "vector", "vertexfragment", "VertexShader", "void", "volatile", "while", "bool1", "bool2",
                 "bool3", "bool4", "double1", "double2", "double3", "double4", "float1", "float2", "float3",
                 "float4", "int1", "int2", "int3", "int4", "in", "out", "inout", "uint1", "uint2", "uint3", "uint4",
                 "dword1", "dword2", "dword3", "dword4", "half1", "half2", "half3", "half4", "float1x1",
                 "float2x1", "float3x1", "float4x1", "float1x2", "float2x2", "float3x2", "float4x2", "float1x3",
                 "float2x3", "float3x3", "float4x3", "float1x4", "float2x4", "float3x4", "float4x4", "half1x1",
                 "half2x1", "half3x1", "half4x1", "half1x2", "half2x2", "half3x2", "half4x2", "half1x3",
                 "half2x3", "half3x3", "half4x3", "half1x4", "half2x4", "half3x4", "half4x4"})
            d.keywords.insert(keyword);
        addIdentifiers(
            d, {"abort", "abs", "acos", "all", "AllMemoryBarrier", "AllMemoryBarrierWithGroupSync", "any",
                "asdouble", "asfloat", "asin", "asint", "asint", "asuint", "asuint", "atan", "atan2", "ceil",
                "CheckAccessFullyMapped", "clamp", "clip", "cos", "cosh", "countbits", "cross", "D3DCOLORtoUBYTE4",
                "ddx", "ddx_coarse", "ddx_fine", "ddy", "ddy_coarse", "ddy_fine", "degrees", "determinant",
                "DeviceMemoryBarrier", "DeviceMemoryBarrierWithGroupSync", "distance", "dot", "dst", "errorf",
                "EvaluateAttributeAtCentroid", "EvaluateAttributeAtSample", "EvaluateAttributeSnapped", "exp",
                "exp2", "f16tof32", "f32tof16", "faceforward", "firstbithigh", "firstbitlow", "floor", "fma",
                "fmod", "frac", "frexp", "fwidth", "GetRenderTargetSampleCount", "GetRenderTargetSamplePosition",
                "GroupMemoryBarrier", "GroupMemoryBarrierWithGroupSync", "InterlockedAdd", "InterlockedAnd",
                "InterlockedCompareExchange", "InterlockedCompareStore", "InterlockedExchange", "InterlockedMax",
                "InterlockedMin", "InterlockedOr", "InterlockedXor", "isfinite", "isinf", "isnan", "ldexp",
                "length", "lerp", "lit", "log", "log10", "log2", "mad", "max", "min", "modf", "msad4", "mul",
                "noise", "normalize", "pow", "printf", "Process2DQuadTessFactorsAvg", "Process2DQuadTessFactorsMax",
                "Process2DQuadTessFactorsMin", "ProcessIsolineTessFactors", "ProcessQuadTessFactorsAvg",
                "ProcessQuadTessFactorsMax", "ProcessQuadTessFactorsMin", "ProcessTriTessFactorsAvg",
                "ProcessTriTessFactorsMax", "ProcessTriTessFactorsMin", "radians", "rcp", "reflect", "refract",
                "reversebits", "round", "rsqrt", "saturate", "sign", "sin", "sincos", "sinh", "smoothstep", "sqrt",
                "step", "tan", "tanh", "tex1D", "tex1D", "tex1Dbias", "tex1Dgrad", "tex1Dlod", "tex1Dproj", "tex2D",
                "tex2D", "tex2Dbias", "tex2Dgrad", "tex2Dlod", "tex2Dproj", "tex3D", "tex3D", "tex3Dbias",
                "tex3Dgrad", "tex3Dlod", "tex3Dproj", "texCUBE", "texCUBE", "texCUBEbias", "texCUBEgrad",
                "texCUBElod", "texCUBEproj", "transpose", "trunc"});
        setCommonFields(d);
        return d;
    }();
    return definition;
}
