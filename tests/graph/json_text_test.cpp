#include "graph/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// `levels` arrays inside one another around `inner`.
std::string nestedArrays(int levels, const std::string& inner = "1")
{
    return std::string(size_t(levels), '[') + inner + std::string(size_t(levels), ']');
}

// `levels` objects inside one another, each under the key "k".
std::string nestedObjects(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "{\"k\": ";
    text += "null";
    text += std::string(size_t(levels), '}');
    return text;
}

}  // namespace

TEST(JsonText, DocumentsNestedDeeperThanTheLimitAreRefused)
{
    const std::string deep = "it nests deeper than 1000 levels";
    const std::string bracketsInText(5000, '[');
    struct Case {
        const char* what;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"arrays at the limit", nestedArrays(kJsonMaxDepth), false},
        {"arrays one past it", nestedArrays(kJsonMaxDepth + 1), true},
        {"objects at the limit", nestedObjects(kJsonMaxDepth), false},
        {"objects one past it", nestedObjects(kJsonMaxDepth + 1), true},
        {"a mix, one past it", "{\"a\": " + nestedObjects(500) + ", \"b\": [" + nestedArrays(kJsonMaxDepth) + "]}",
         true},
        {"a million levels", nestedArrays(1000000), true},
        {"siblings at the limit", "[" + nestedArrays(kJsonMaxDepth - 1) + "," + nestedArrays(kJsonMaxDepth - 1) + "]",
         false},
        {"brackets inside a string", "[\"" + bracketsInText + "\"]", false},
        {"brackets after an escaped quote", "[\"\\\"" + bracketsInText + "\"]", false},
        {"an escaped backslash ends no string early", "[\"\\\\\", " + nestedArrays(kJsonMaxDepth) + "]", true},
        {"an escaped backslash before an escaped quote", "[\"\\\\\\\"" + bracketsInText + "\"]", false},
        {"stray closing brackets first", "]]]]" + nestedArrays(kJsonMaxDepth + 1), true},
        {"not JSON at all", "{{ \"unterminated", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonDepthFault(c.text), c.refused ? deep : "") << c.what;
        nlohmann::json document = {1, 2};
        std::string error;
        const bool parsed = jsonParseDocument(c.text, &document, &error);
        if (c.refused) {
            EXPECT_FALSE(parsed) << c.what;
            EXPECT_EQ(error, deep) << c.what;
            EXPECT_TRUE(document.is_null()) << c.what;
        }
    }
}

TEST(JsonText, ParsingGivesTheDocumentOrTheParsersReason)
{
    nlohmann::json document;
    std::string error = "stale";
    ASSERT_TRUE(jsonParseDocument(R"({"a": [1, {"b": "x"}]})", &document, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(document["a"][1]["b"], "x");

    document = {1, 2};
    EXPECT_FALSE(jsonParseDocument(R"({"a": [1, )", &document, &error));
    EXPECT_NE(error.find("parse error"), std::string::npos) << error;
    EXPECT_TRUE(document.is_null());
}

// A number beyond the double range stops the library's parser. The document
// is read with each such number at 1e308 of its sign (beyond every float,
// as 1e39 is); everything else reads as the parser reads it, and a text that
// is not JSON stays refused, its faults named at the same places.
TEST(JsonText, NumbersBeyondTheDoubleRangeAreReadAtItsEnd)
{
    const std::string digits400 = "1" + std::string(400, '0');
    struct Case {
        std::string text;
        std::string expected;  // the document, as JSON that the parser reads
    };
    const Case cases[] = {
        {"[1e400]", "[1e308]"},
        {"[-1e400, 1E+400, -2.5e99999999999999999999]", "[-1e308, 1e308, -1e308]"},
        {"[" + digits400 + ", -" + digits400 + ".5]", "[1e308, -1e308]"},
        {R"({"a": 1e400, "1e400": "1e400 \"1e400", "b": [1e400]})",
         R"({"a": 1e308, "1e400": "1e400 \"1e400", "b": [1e308]})"},
        // Numbers within the range, near either end, keep their values.
        {"[1e400, 1.7976931348623157e308, 0.00001e309, 1e-400, -4.9e-324, 1.5e308]",
         "[1e308, 1.7976931348623157e308, 1e304, 0, -4.9e-324, 1.5e308]"},
        {"[1.7976931348623159e308, 0.2e310]", "[1e308, 1e308]"},
        {"1e400", "1e308"},
    };
    for (const Case& c : cases) {
        nlohmann::json document;
        std::string error = "stale";
        EXPECT_TRUE(jsonParseDocument(c.text, &document, &error)) << c.text;
        EXPECT_EQ(error, "") << c.text;
        EXPECT_EQ(document, nlohmann::json::parse(c.expected)) << c.text;
    }

    // Not JSON, beside a number beyond the range: refused with the reason the
    // parser gives, at the same place, for the same text with a number within
    // the range in its place (the text it quotes as last read shows 1e308).
    struct Refused {
        std::string text;
        std::string sameFaultAt;
    };
    const Refused refused[] = {
        {"[1e400, 01e400]", "[12345, 01e400]"},
        {"[1e400, +1e400]", "[12345, +1e400]"},
        {"[1e400, 1e400x]", "[12345, 12345x]"},
        {"[1e400, 1.e400]", "[12345, 1.e400]"},
        {"[1e400, -1e400-1]", "[12345, -12345-1]"},
        {"[1e4000,\n  1e400, ]", "[123456,\n  12345, ]"},
        {"{\"a\": 1e400 \"b\": 1}", "{\"a\": 12345 \"b\": 1}"},
        {"[x, 1e400]", "[x, 12345]"},
    };
    for (const Refused& c : refused) {
        nlohmann::json document = {1};
        std::string error;
        EXPECT_FALSE(jsonParseDocument(c.text, &document, &error)) << c.text;
        EXPECT_TRUE(document.is_null()) << c.text;
        std::string expected;
        EXPECT_FALSE(jsonParseDocument(c.sameFaultAt, &document, &expected));
        EXPECT_EQ(error.substr(0, error.find("last read")), expected.substr(0, expected.find("last read")))
            << c.text;
    }
}
