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
