#include "editor/code_editor.h"
#include "editor/code_language.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using P = PaletteIndex;

std::unique_ptr<CodeEditorWidget> glslEditor(const std::string& text)
{
    auto editor = std::make_unique<CodeEditorWidget>();
    editor->SetLanguageDefinition(CodeLanguageDefinition::GLSL());
    editor->SetText(text);
    while (editor->ColorizePending())
        editor->Colorize();
    return editor;
}

// The role of every glyph of a line, one letter each, for readable failures:
// k keyword, n number, s string, p punctuation, # preprocessor, i identifier,
// f known identifier, . default text.
std::string roles(const CodeEditorWidget& editor, int32_t line)
{
    std::string out;
    for (const EditorGlyph& glyph : editor.Lines()[size_t(line)]) {
        switch (PaletteIndex(glyph.colorIndex)) {
        case P::Keyword: out += 'k'; break;
        case P::Number: out += 'n'; break;
        case P::String: out += 's'; break;
        case P::CharLiteral: out += 'c'; break;
        case P::Punctuation: out += 'p'; break;
        case P::Preprocessor: out += '#'; break;
        case P::Identifier: out += 'i'; break;
        case P::KnownIdentifier: out += 'f'; break;
        case P::PreprocIdentifier: out += 'h'; break;
        default: out += '.'; break;
        }
    }
    return out;
}

// c single-line comment, b block comment, . neither.
std::string commentBits(const CodeEditorWidget& editor, int32_t line)
{
    std::string out;
    for (const EditorGlyph& glyph : editor.Lines()[size_t(line)])
        out += glyph.comment ? 'c' : glyph.multiLineComment ? 'b' : '.';
    return out;
}

TEST(CodeLanguageTest, TokensOfALineGetTheirRoles)
{
    struct Case {
        const char* line;
        const char* roles;
    };
    const Case cases[] = {
        {"float x = abs(2.5f);", "kkkkk.i.p.fffpnnnnpp"},
        {"vec3 c = texture(s, uv);", "iiii.i.p.iiiiiiipip.iipp"},
        {"a-1", "inn"},
        {"x = .5e-3 + 0x1F;", "i.p.nnnnn.p.niiip"},
        {"s = \"a\\\"b\";", "i.p.ssssssp"},
        {"c = '\\n';", "i.p.ccccp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto editor = glslEditor(c.line);
        EXPECT_EQ(roles(*editor, 0), c.roles);
    }
}

TEST(CodeLanguageTest, HandScannersMatchWhatTheRegularExpressionsMatch)
{
    const auto& patterns = CodeLanguageDefinition::GLSL().tokenRegexStrings;
    ASSERT_EQ(patterns.size(), 9u);
    const std::vector<std::string> inputs = {
        "",        "#",        "  # define X", "#include", "\t#\tif(", "L\"x\"",    "\"ab\\\"",  "\"a\\\"b\"c\"",
        "\"\\\\\"", "\"abc",   "'a'",         "'\\n'",    "'\\''",    "''",        "'ab'",      "-1",
        "+.5",     "1.",       "1.e5",        "1e+",      "2.5f",     "0x1Fu",     "0xg",       "017L",
        "09",      "12ulL",    "_a1 b",       "9a",       "[",        ":",         ".",         "-",
        "a-1",     "\"\\",     "\\\"\"",      "L",        "0",        "00",
    };
    for (const auto& entry : patterns) {
        const TokenPattern pattern(entry.first, entry.second);
        const std::regex reference(entry.first, std::regex_constants::ECMAScript);
        for (const std::string& input : inputs) {
            SCOPED_TRACE(entry.first + " on " + input);
            std::smatch match;
            size_t expected = 0;
            if (std::regex_search(input, match, reference, std::regex_constants::match_continuous))
                expected = size_t(match.length(0));
            EXPECT_EQ(pattern.match(input.data(), input.data() + input.size()), expected);
        }
    }
}

TEST(CodeLanguageTest, PreprocessorLinesAndKnownIdentifiersOfHlsl)
{
    auto editor = glslEditor("  #include \"a.h\"\nfloat y;");
    EXPECT_EQ(roles(*editor, 0), "##########.sssss");
    // The rest of a preprocessor line is drawn half way to the preprocessor colour.
    const EditorGlyph& quote = editor->Lines()[0][11];
    EXPECT_TRUE(quote.preprocessor);
    EXPECT_EQ(editor->GetGlyphColor(quote), IM_COL32((224 + 128) / 2, (112 + 128) / 2, (112 + 64) / 2, 255));
    EXPECT_FALSE(editor->Lines()[1][0].preprocessor);

    // The widget starts with HLSL, whose lists know the shading names.
    CodeEditorWidget hlsl;
    hlsl.SetText("float3 v = lerp(a, b, t);");
    hlsl.Colorize();
    EXPECT_EQ(roles(hlsl, 0), "kkkkkk.i.p.ffffpip.ip.ipp");
}

TEST(CodeLanguageTest, CommentsSpanTheirDelimitersAndStringsHideThem)
{
    auto editor = glslEditor("a\nb\nx /* open\nin\nstill\nmore\nend */ y\nz");
    EXPECT_EQ(commentBits(*editor, 0), ".");
    EXPECT_EQ(commentBits(*editor, 2), "..bbbbbbb");
    for (int32_t line = 3; line <= 5; ++line)
        EXPECT_EQ(commentBits(*editor, line), std::string(editor->Lines()[size_t(line)].size(), 'b'));
    EXPECT_EQ(commentBits(*editor, 6), "bbbbbb..");
    EXPECT_EQ(commentBits(*editor, 7), ".");
    EXPECT_EQ(editor->GetGlyphColor(editor->Lines()[3][0]), CodeEditorWidget::DefaultPalette()[size_t(P::MultiLineComment)]);

    auto quoted = glslEditor("s = \"/*\"; t\nu");
    EXPECT_EQ(commentBits(*quoted, 0), "...........");
    EXPECT_EQ(commentBits(*quoted, 1), ".");

    auto continued = glslEditor("a // c \\\nstill\nno");
    EXPECT_EQ(commentBits(*continued, 0), "..cccccc");
    EXPECT_EQ(commentBits(*continued, 1), "ccccc");
    EXPECT_EQ(commentBits(*continued, 2), "..");
}

TEST(CodeLanguageTest, TokensAreColouredTenLinesPerCallCommentsAtOnce)
{
    std::string text;
    for (int i = 0; i < 99; ++i)
        text += "float a;\n";
    text += "// last";
    CodeEditorWidget editor;
    editor.SetLanguageDefinition(CodeLanguageDefinition::GLSL());
    editor.SetText(text);
    for (int call = 1; call <= 9; ++call) {
        editor.Colorize();
        EXPECT_EQ(roles(editor, call * 10 - 1), "kkkkk.ip");
        EXPECT_EQ(roles(editor, call * 10), "........");
    }
    EXPECT_EQ(commentBits(editor, 99), "ccccccc");  // the comment pass ran in the first call
    editor.Colorize();
    EXPECT_EQ(roles(editor, 90), "kkkkk.ip");
    EXPECT_FALSE(editor.ColorizePending());
}

TEST(CodeLanguageTest, AVeryLongLineWithAQuoteColoursWithoutOverflowingTheStack)
{
    std::string line = "x = \"";
    line.append(200 * 1024, 'a');
    line += "\\\" b\";";
    auto editor = glslEditor(line);
    const std::string r = roles(*editor, 0);
    EXPECT_EQ(r.substr(0, 5), "i.p.s");
    EXPECT_EQ(r.substr(r.size() - 2), "sp");

    std::string open = "\"";
    open.append(200 * 1024, 'b');
    auto unterminated = glslEditor(open);
    EXPECT_EQ(roles(*unterminated, 0).substr(0, 3), ".ii");
}

TEST(CodeLanguageTest, OtherPatternsRunAsRegularExpressionsAndBadOnesAreSkipped)
{
    CodeLanguageDefinition definition;
    definition.tokenRegexStrings = {{"[(", P::Number}, {"[a-z]+", P::String}};
    LogCapture log;
    CodeEditorWidget editor;
    editor.SetLanguageDefinition(definition);
    EXPECT_TRUE(log.contains("Invalid token pattern [(")) << log.dump();
    editor.SetText("ab 1");
    editor.Colorize();
    EXPECT_EQ(roles(editor, 0), "ss..");
}

}  // namespace
