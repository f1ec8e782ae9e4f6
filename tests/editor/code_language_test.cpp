/*
 * Tests how the code editor colours GLSL and HLSL text. glslEditor builds a widget and colours it
 * fully, and roles, commentBits and allCommentBits turn each glyph into one character so that
 * expected results can be written as literal strings. The tests cover token roles and checks that
 * each GLSL pattern's hand scanner (TokenPattern) matches exactly what std::regex matches. They
 * also cover preprocessor and comment flags, incremental recolouring after edits, undo and redo
 * compared against a fresh colouring, how much each Colorize call colours, and invalid patterns
 * being logged and skipped.
 */
#include "editor/code_editor.h"
#include "editor/code_language.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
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
    // Colorize works in slices, so it is called until nothing is pending; a single call could
    // leave later lines in default colour.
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
        // colorIndex is stored as a raw number and cast back to a palette entry; any role not
        // listed, comments included, prints as '.'.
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
    // Each roles string has one letter per glyph: in "a-1" the minus belongs to the number
    // ("inn"), "2.5f" is four 'n', and in "0x1F" only the leading zero is 'n'.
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
    // All nine GLSL patterns are checked, each against a std::regex built from its own string.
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
            // match_continuous anchors the search at the first character, so expected is the
            // length ECMAScript matches from position 0, or 0 when nothing matches there.
            if (std::regex_search(input, match, reference, std::regex_constants::match_continuous))
                expected = size_t(match.length(0));
            // The scanner takes a begin and end pointer and must return the same length, including
            // 0 on the empty input.
            EXPECT_EQ(pattern.match(input.data(), input.data() + input.size()), expected);
        }
    }
}

TEST(CodeLanguageTest, PreprocessorLinesAndKnownIdentifiersOfHlsl)
{
    auto editor = glslEditor("  #include \"a.h\"\nfloat y;");
    // The leading spaces and the whole of "#include" take the preprocessor role, while the quoted
    // name after the space keeps the string role.
    EXPECT_EQ(roles(*editor, 0), "##########.sssss");
    // The rest of a preprocessor line is drawn half way to the preprocessor colour.
    const EditorGlyph& quote = editor->Lines()[0][11];
    EXPECT_TRUE(quote.preprocessor);
    // Each channel is a plain average of two colour components, e.g. red (224 + 128) / 2 = 176.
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

    // A backslash at the end of a line comment carries the comment onto exactly one more line.
    auto continued = glslEditor("a // c \\\nstill\nno");
    EXPECT_EQ(commentBits(*continued, 0), "..cccccc");
    EXPECT_EQ(commentBits(*continued, 1), "ccccc");
    EXPECT_EQ(commentBits(*continued, 2), "..");
}

// Comment, block-comment and preprocessor bits of the whole text, a digit a glyph.
std::string allCommentBits(const CodeEditorWidget& editor)
{
    std::string out;
    for (const EditorLine& line : editor.Lines()) {
        for (const EditorGlyph& glyph : line)
            out += char('0' + glyph.comment + 2 * glyph.multiLineComment + 4 * glyph.preprocessor);
        out += '\n';
    }
    return out;
}

// Holds a single string, so Paste and Cut go through the test's text without a system clipboard.
class OneTextClipboard : public CodeEditorClipboard {
public:
    std::string get() override { return text; }
    void set(const std::string& value) override { text = value; }
    std::string text;
};

// The comment pass reruns only from the edited lines until the state settles:
// after each edit of a sequence the bits equal those of the text coloured anew.
TEST(CodeLanguageTest, CommentsAfterEachEditEqualAFreshColouring)
{
    using C = EditorCoordinates;
    OneTextClipboard clipboard;
    CodeEditorWidget editor;
    editor.SetClipboard(&clipboard);
    editor.SetLanguageDefinition(CodeLanguageDefinition::GLSL());
    // The text contains a preprocessor line continued by a backslash, a line comment, a block
    // comment over two lines and a string, so edits can open, close or extend each of them.
    editor.SetText("#define A 1 \\\n  + 2\nfloat a; // x\nvec3 b;\n/* c\n d */ e\n\"s\" t\nu\nv\nw");
    while (editor.ColorizePending())
        editor.Colorize();
    // Inserts one character at a time, so "\n" goes through InsertCharacter like any other key.
    auto type = [&editor](C at, const char* text) {
        editor.SetCursorPosition(at);
        for (const char* p = text; *p; ++p)
            editor.InsertCharacter(ImWchar(*p), false);
    };
    struct Step {
        const char* what;
        std::function<void()> edit;
    };
    const std::vector<Step> steps = {
        {"a line comment continued by a backslash", [&] { type(C(2, 13), "\\"); }},
        {"a quote left open", [&] { type(C(7, 0), "\""); }},
        {"the quote erased", [&] { editor.DeleteBackward(); }},
        {"a block comment opened on the first line", [&] { type(C(0, 0), "/*"); }},
        {"closed on line 3", [&] { type(C(3, 7), "*/"); }},
        {"its slash erased", [&] { editor.DeleteBackward(); }},
        {"undone", [&] { editor.Undo(); editor.Undo(); editor.Undo(); editor.Undo(); }},
        {"redone", [&] { editor.Redo(); editor.Redo(); }},
        {"Enter inside the comment", [&] { type(C(4, 2), "\n"); }},
        {"lines pasted with a block comment's end",
         [&] {
             // The pasted text ends a block comment that was opened earlier, so the comment state
             // must change on lines after the paste.
             clipboard.text = "x */\ny\n";
             editor.SetCursorPosition(C(1, 0));
             editor.Paste();
         }},
        {"a selection over the comment's end deleted",
         [&] {
             // Line numbers refer to the text as the earlier steps left it; this selection covers
             // the end of the block comment.
             editor.SetSelection(C(5, 1), C(8, 1));
             editor.DeleteForward();
         }},
        {"the preprocessor line's backslash erased",
         [&] {
             editor.SetCursorPosition(C(0, 15));
             editor.DeleteBackward();
         }},
        {"the first line removed",
         [&] {
             editor.SetSelection(C(0, 0), C(1, 0));
             editor.Cut();
         }},
        {"a new text", [&] { editor.SetText("a /* b\nc"); }},
        {"text after the last line", [&] { type(C(1, 1), "\n*/ d\ne"); }},
    };
    // After every step the editor is coloured to completion and compared with a new widget built
    // from GetText(); a failure prints the step and the text.
    for (const Step& step : steps) {
        step.edit();
        while (editor.ColorizePending())
            editor.Colorize();
        auto fresh = glslEditor(editor.GetText());
        EXPECT_EQ(allCommentBits(editor), allCommentBits(*fresh)) << step.what << "\n" << editor.GetText();
    }
}

// Every undo and redo, once coloured, gives each line the roles a fresh
// colouring of the same text gives: a line an edit changed is coloured again,
// whichever line it is on (the first included) and however many it spans.
TEST(CodeLanguageTest, TokensAfterEachUndoAndRedoEqualAFreshColouring)
{
    using C = EditorCoordinates;
    OneTextClipboard clipboard;
    auto editor = glslEditor("float a;\nvec3 b;\nint c;\nx = 1;");
    editor->SetClipboard(&clipboard);
    // Line counts are compared with ASSERT before roles() indexes lines, so a shorter reference is
    // never read past its end; the ASSERT returns only from the lambda.
    auto colourAndCompare = [&editor](const std::string& what) {
        while (editor->ColorizePending())
            editor->Colorize();
        auto fresh = glslEditor(editor->GetText());
        ASSERT_EQ(editor->GetTotalLines(), fresh->GetTotalLines()) << what;
        for (int32_t line = 0; line < editor->GetTotalLines(); ++line)
            EXPECT_EQ(roles(*editor, line), roles(*fresh, line))
                << what << ", line " << line << "\n" << editor->GetText();
    };
    // Each edit one record: a word pasted on the first line, lines pasted in
    // the middle, a selection over two lines cut, part of a word cut.
    clipboard.text = "const ";
    editor->SetCursorPosition(C(0, 0));
    editor->Paste();
    clipboard.text = "uniform int u;\nbool v;\nvoid";
    editor->SetCursorPosition(C(2, 0));
    editor->Paste();
    editor->SetSelection(C(3, 2), C(5, 3));
    editor->Cut();
    editor->SetSelection(C(2, 8), C(2, 9));  // the keyword "int" becomes "nt"
    editor->Cut();
    colourAndCompare("edited");
    // Four edits make four undo records, so four undos return to the starting text and four redos
    // replay them.
    for (int step = 0; step < 4; ++step) {
        editor->Undo();
        colourAndCompare("undo " + std::to_string(step));
    }
    for (int step = 0; step < 4; ++step) {
        editor->Redo();
        colourAndCompare("redo " + std::to_string(step));
    }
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
    // Comment flags cover the whole text after the first call, while token roles lag behind.
    EXPECT_EQ(commentBits(editor, 99), "ccccccc");  // the comment pass ran in the first call
    editor.Colorize();
    EXPECT_EQ(roles(editor, 90), "kkkkk.ip");
    EXPECT_FALSE(editor.ColorizePending());
}

TEST(CodeLanguageTest, AVeryLongLineWithAQuoteColoursWithoutOverflowingTheStack)
{
    std::string line = "x = \"";
    // 200 KiB of letters inside a string; colouring must finish on such a line and still find
    // where the string ends.
    line.append(200 * 1024, 'a');
    line += "\\\" b\";";
    auto editor = glslEditor(line);
    const std::string r = roles(*editor, 0);
    EXPECT_EQ(r.substr(0, 5), "i.p.s");
    // The escaped quote does not end the string; the final quote is still 's' and the semicolon
    // 'p'.
    EXPECT_EQ(r.substr(r.size() - 2), "sp");

    std::string open = "\"";
    open.append(200 * 1024, 'b');
    auto unterminated = glslEditor(open);
    // A quote that is never closed makes no string: the quote stays default and the letters after
    // it become an identifier.
    EXPECT_EQ(roles(*unterminated, 0).substr(0, 3), ".ii");
}

TEST(CodeLanguageTest, OtherPatternsRunAsRegularExpressionsAndBadOnesAreSkipped)
{
    CodeLanguageDefinition definition;
    // "[(" is not a valid regular expression and "[a-z]+" is a pattern the GLSL scanners do not
    // cover, so it runs as a regex.
    definition.tokenRegexStrings = {{"[(", P::Number}, {"[a-z]+", P::String}};
    LogCapture log;
    CodeEditorWidget editor;
    editor.SetLanguageDefinition(definition);
    // The invalid pattern is reported in the log, and dump() prints what was captured if the check
    // fails.
    EXPECT_TRUE(log.contains("Invalid token pattern [(")) << log.dump();
    editor.SetText("ab 1");
    editor.Colorize();
    // Only the letters match a remaining pattern; the space and the digit stay default because the
    // number pattern was dropped.
    EXPECT_EQ(roles(editor, 0), "ss..");
}

}  // namespace
