/*
 * Tests a shader preprocessor that pastes quoted and angle-bracket includes, framing each with
 * comment lines and "#line" directives. It also turns "#note" lines into comments while collecting
 * their text and pastes "#inline" blocks taken from defines. The tests check the per-line origin
 * map it builds, how it rewrites compiler messages to name those origins, and the file loader's
 * dumps, failures and limits on nesting, include count and text size. Each test writes files into
 * a TempDir made the assets folder by ScopedAssetsBase. It then runs either run() on text in
 * memory or shaderLoadPreprocessInclude on a file, and compares the text, include list, notes,
 * line map, captured log or event log.
 */
#include "engine/shader_preprocess.h"

#include "engine/event_log.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gathers the result together with the two lists the preprocessor appends to, so each call starts
// with empty include and note lists.
struct Preprocessed {
    PreprocessResult result;
    std::vector<std::string> includes;
    std::vector<std::string> notes;
};

// The path is the name quoted includes are resolved beside and the name used in messages. It need
// not exist on disk, and labels such as "[text:blit]" work too. Defines default to none, so every
// "#inline" line is dropped.
Preprocessed run(std::string_view text, const std::string& path, const ShaderDefines& defines = {})
{
    Preprocessed p;
    p.result = shaderPreprocessInclude(text, path, defines, p.includes, p.notes);
    return p;
}

std::string readWorkingFile(const std::string& name)
{
    // Opened relative to the working folder, where dumps are written; binary mode keeps any
    // carriage returns for the byte-exact comparison.
    std::ifstream file(name, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Used only to make assertion output readable: {"a", "b"} gives "a|b|".
std::string joined(const std::vector<std::string>& messages)
{
    std::string text;
    for (const std::string& m : messages)
        text += m + "|";
    return text;
}

}  // namespace

// Main includes A (quoted, beside it), A includes B (angle, from the assets
// folder): B completes first and gets source string 1, A gets 2; after each
// pasted file the including level's line counter returns with source string 0.
TEST(ShaderPreprocess, NestedIncludesAreFramedAndNumbered)
{
    TempDir dir;
    // Points the assets folder at the temporary folder for this scope; angle-bracket names and
    // refused-path checks are measured from it.
    ScopedAssetsBase base(dir.path());
    dir.write("shaders/post/a.glsl", "a1\n#include <shaders/b.glsl>\na3\n");
    dir.write("shaders/b.glsl", "b1\n");

    // The quoted name "a.glsl" is looked up beside shaders/post/glow.fsh, so it becomes
    // shaders/post/a.glsl, while the framing keeps the name as written.
    Preprocessed p = run("line1\n#include \"a.glsl\"\nline3\n", "shaders/post/glow.fsh");
    ASSERT_TRUE(p.result.succeeded) << joined(p.result.messages);
    EXPECT_EQ(p.result.text,
              "line1\n"
              "// -- Include file a.glsl follows:\n#line 1 2\n"
              "a1\n"
              "// -- Include file shaders/b.glsl follows:\n#line 1 1\n"
              "b1\n"
              "// -- Include file shaders/b.glsl done\n#line 2 0\n"
              "a3\n"
              "// -- Include file a.glsl done\n#line 2 0\n"
              "line3\n");
    // Listed in order of completion, so the innermost file comes first and each index plus one is
    // its source string number.
    EXPECT_EQ(p.includes, (std::vector<std::string>{"shaders/b.glsl", "shaders/post/a.glsl"}));
    // Entry 0 is "0:", the label (empty here), ":", then the path; includes follow as "n:path",
    // numbered from 1 in list order.
    EXPECT_EQ(shaderErrorLegend("", "shaders/post/glow.fsh", p.includes),
              "0::shaders/post/glow.fsh\n1:shaders/b.glsl\n2:shaders/post/a.glsl\n");
    EXPECT_EQ(shaderErrorLegend("blit", "[text:blit]", {}), "0:blit:[text:blit]\n");
}

TEST(ShaderPreprocess, IncludeForms)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("common.glsl", "common\n");
    dir.write("shaders/common.glsl", "shaders common\n");
    // The file name itself ends in a double quote, matching the one-quote case below.
    dir.write("shaders/rest.glsl\"", "quoted rest\n");

    struct Case {
        const char* text;
        const char* path;
        const char* expectedInclude;  // null: no include happens
        const char* expectedBody;
    };
    const Case cases[] = {
        // A label without a folder takes quoted names from the assets folder itself.
        {"#include \"common.glsl\"\n", "[text:blit]", "common.glsl", "common\n"},
        {"#include <shaders/common.glsl>\n", "[text:blit]", "shaders/common.glsl", "shaders common\n"},
        {"#include \"common.glsl\"\n", "shaders/x.fsh", "shaders/common.glsl", "shaders common\n"},
        // One double quote: the name is the rest of the line.
        {"#include \"rest.glsl\"\"\n", "shaders/x.fsh", "shaders/rest.glsl\"", "quoted rest\n"},
        {"#include \"common.glsl\n", "x.fsh", "common.glsl", "common\n"},
        // Directives count only at the very start of a line.
        {"  #include \"common.glsl\"\n", "x.fsh", nullptr, "  #include \"common.glsl\"\n"},
    };
    for (const Case& c : cases) {
        Preprocessed p = run(c.text, c.path);
        ASSERT_TRUE(p.result.succeeded) << c.text << joined(p.result.messages);
        if (c.expectedInclude) {
            EXPECT_EQ(p.includes, std::vector<std::string>{c.expectedInclude}) << c.text;
            // Only searched for, because the framing comment and "#line" lines surround the pasted
            // body.
            EXPECT_NE(p.result.text.find(c.expectedBody), std::string::npos) << c.text << p.result.text;
        } else {
            EXPECT_TRUE(p.includes.empty()) << c.text;
            EXPECT_EQ(p.result.text, c.expectedBody);
        }
    }
}

TEST(ShaderPreprocess, NotesBecomeCommentsAndAreCollected)
{
    struct Case {
        const char* line;
        const char* output;
        std::vector<std::string> notes;
    };
    // The first two characters become "//", so "#note" turns into "//ote". A note is collected as
    // the text after "#note", leading space included, but the bare forms "#note" and "#note " add
    // nothing.
    const Case cases[] = {
        {"#note rename Strength Glow", "//ote rename Strength Glow\n", {" rename Strength Glow"}},
        {"#note", "//ote\n", {}},
        {"#note ", "//ote \n", {}},
        {"#note x", "//ote x\n", {" x"}},
    };
    for (const Case& c : cases) {
        // Each case gets its newline here, so every case is one complete line of input.
        Preprocessed p = run(std::string(c.line) + "\n", "x.fsh");
        ASSERT_TRUE(p.result.succeeded);
        EXPECT_EQ(p.result.text, c.output) << c.line;
        EXPECT_EQ(p.notes, c.notes) << c.line;
    }
}

TEST(ShaderPreprocess, InlineBlocksPasteOnlyWhenDefined)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("c.glsl", "c\n");
    const std::string text = "a\n#inline <INLINE_POSTPROCESS_BLOCK>\n#include \"c.glsl\"\nb\n";

    // The block text is preprocessed like source: its "#note" is both rewritten and collected.
    ShaderDefines defines{{"INLINE_POSTPROCESS_BLOCK", "x = 1;\n#note from block\n"}};
    Preprocessed with = run(text, "x.fsh", defines);
    ASSERT_TRUE(with.result.succeeded);
    // The pasted block counts as one line of the including level.
    EXPECT_EQ(with.result.text,
              "a\n"
              "// -- Inline define _INLINE_POSTPROCESS_BLOCK_ follows\n"
              "x = 1;\n//ote from block\n"
              "// -- Inline file _INLINE_POSTPROCESS_BLOCK_ done\n"
              "// -- Include file c.glsl follows:\n#line 1 1\nc\n// -- Include file c.glsl done\n#line 3 0\n"
              "b\n");
    EXPECT_EQ(with.notes, std::vector<std::string>{" from block"});

    Preprocessed without = run(text, "x.fsh");
    ASSERT_TRUE(without.result.succeeded);
    EXPECT_EQ(without.result.text,
              "a\n// -- Include file c.glsl follows:\n#line 1 1\nc\n// -- Include file c.glsl done\n#line 2 0\nb\n");

    // A missing bracket drops the line silently.
    Preprocessed broken = run("#inline INLINE_POSTPROCESS_BLOCK\nz\n", "x.fsh", defines);
    ASSERT_TRUE(broken.result.succeeded);
    EXPECT_EQ(broken.result.text, "z\n");
}

// ---- Where lines came from, and compiler messages moved there ----

namespace {

// A stage whose own text includes a file (which includes another), pastes a
// block (which includes a file too), skips a block nobody defined and keeps a
// note: every line of the output has its own origin.
struct SplicedStage {
    TempDir dir;
    // Must be declared after dir, because members are built in declaration order and this one
    // reads dir's path.
    ScopedAssetsBase base{dir.path()};
    Preprocessed p;

    SplicedStage()
    {
        // The last line of lib.glsl is a quoted include, resolved beside lib.glsl in shaders/, so
        // deep.glsl completes before lib.glsl.
        dir.write("shaders/lib.glsl", "float lib()\n{\n    return oops;\n}\n#include \"deep.glsl\"\n");
        dir.write("shaders/deep.glsl", "d1\n");
        dir.write("shaders/user.glsl", "u1\n");
        const ShaderDefines defines{
            {"INLINE_USER", "    float k = 0.5;\n#include <shaders/user.glsl>\n    k = undefined1;\n"}};
        p = run("#version 460\n"
                "#include <shaders/lib.glsl>\n"
                "out vec4 color;\n"
                "void main()\n"
                "{\n"
                "#inline <INLINE_USER>\n"
                "#inline <INLINE_NOBODY>\n"
                "#note a remark\n"
                "    color = vec4(lib());\n"
                "}\n",
                "[text:stage]", defines);
    }
};

// Fields go in the order source, block, line, as the checks below read them. Lines the
// preprocessor adds itself carry -1, -1, 0.
constexpr ShaderLineOrigin kOurs{-1, -1, 0};
// A line of the stage's own text: source string 0, no block, and its line number in the stage's
// input.
constexpr ShaderLineOrigin own(int32_t line) { return {0, -1, line}; }
// A line of an included file: its source string number from the include list, no block, and its
// line within that file.
constexpr ShaderLineOrigin file(int32_t source, int32_t line) { return {source, -1, line}; }

}  // namespace

TEST(ShaderPreprocess, EveryOutputLineKnowsWhereItCameFrom)
{
    SplicedStage stage;
    const PreprocessResult& result = stage.p.result;
    ASSERT_TRUE(result.succeeded) << joined(result.messages);
    // deep.glsl completes first: source 1; lib.glsl is 2; user.glsl, pasted
    // from the block, is 3.
    ASSERT_EQ(stage.p.includes,
              (std::vector<std::string>{"shaders/deep.glsl", "shaders/lib.glsl", "shaders/user.glsl"}));
    // Names only blocks that were pasted, each once; INLINE_NOBODY has no define and is absent.
    ASSERT_EQ(result.lineMap.blocks, std::vector<std::string>{"INLINE_USER"});
    const ShaderLineOrigin inBlock[] = {{0, 0, 1}, {0, 0, 3}};
    struct Case {
        const char* line;
        ShaderLineOrigin origin;
    };
    const Case expected[] = {
        {"#version 460", own(1)},
        {"// -- Include file shaders/lib.glsl follows:", kOurs},
        {"#line 1 2", kOurs},
        {"float lib()", file(2, 1)},
        {"{", file(2, 2)},
        {"    return oops;", file(2, 3)},
        {"}", file(2, 4)},
        {"// -- Include file deep.glsl follows:", kOurs},
        {"#line 1 1", kOurs},
        {"d1", file(1, 1)},
        {"// -- Include file deep.glsl done", kOurs},
        {"#line 5 0", kOurs},
        {"// -- Include file shaders/lib.glsl done", kOurs},
        {"#line 2 0", kOurs},
        {"out vec4 color;", own(3)},
        {"void main()", own(4)},
        {"{", own(5)},
        {"// -- Inline define _INLINE_USER_ follows", kOurs},
        {"    float k = 0.5;", inBlock[0]},
        {"// -- Include file shaders/user.glsl follows:", kOurs},
        {"#line 1 3", kOurs},
        {"u1", file(3, 1)},
        {"// -- Include file shaders/user.glsl done", kOurs},
        {"#line 2 0", kOurs},
        {"    k = undefined1;", inBlock[1]},
        {"// -- Inline file _INLINE_USER_ done", kOurs},
        {"//ote a remark", own(8)},  // the block nobody defined left no line
        {"    color = vec4(lib());", own(9)},
        {"}", own(10)},
    };
    std::vector<std::string> lines;
    std::istringstream text(result.text);
    // getline drops the piece after the final line feed, so the count equals the number of output
    // lines and of map entries.
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), std::size(expected));
    ASSERT_EQ(result.lineMap.lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("output line " + std::to_string(i + 1));
        EXPECT_EQ(lines[i], expected[i].line);
        const ShaderLineOrigin& origin = result.lineMap.lines[i];
        EXPECT_EQ(origin.source, expected[i].origin.source);
        EXPECT_EQ(origin.block, expected[i].origin.block);
        EXPECT_EQ(origin.line, expected[i].origin.line);
    }

    // A block pasted from a file after another block has a name of its own.
    stage.dir.write("shaders/b.glsl", "#inline <INLINE_B>\n");
    // The 10 lines are INLINE_A's three (header, "a", footer), the include header and "#line",
    // INLINE_B's three inside b.glsl, then the include footer and "#line". This puts "a" at index
    // 1 and "b" at index 6.
    Preprocessed two = run("#inline <INLINE_A>\n#include <shaders/b.glsl>\n", "[text:two]",
                           {{"INLINE_A", "a\n"}, {"INLINE_B", "b\n"}});
    ASSERT_TRUE(two.result.succeeded) << joined(two.result.messages);
    const ShaderLineMap& map = two.result.lineMap;
    ASSERT_EQ(map.blocks.size(), 2u);
    ASSERT_EQ(map.lines.size(), 10u);
    EXPECT_EQ(map.blocks[size_t(map.lines[1].block)], "INLINE_A");  // "a"
    EXPECT_EQ(map.blocks[size_t(map.lines[6].block)], "INLINE_B");  // "b"
    // Block line numbers count from 1 within the block's own text.
    EXPECT_EQ(map.lines[6].line, 1);

    // The file loader hands out the same map.
    stage.dir.write("shaders/stage.fsh", "a\n#include <shaders/lib.glsl>\nb\n");
    std::vector<std::string> includes;
    std::vector<std::string> notes;
    ShaderLineMap loaded;
    // The last argument asks the loader to fill a line map. The existing deep.glsl and lib.glsl
    // keep sources 1 and 2.
    ASSERT_TRUE(shaderLoadPreprocessInclude("shaders/stage.fsh", {}, includes, notes, &loaded));
    // 15 lines: "a", two framing lines, lib.glsl's four, five for deep.glsl (header, "#line",
    // "d1", footer, "#line"), two closing lib.glsl, then "b".
    ASSERT_EQ(loaded.lines.size(), 15u);
    EXPECT_EQ(loaded.lines[5].source, 2);  // "    return oops;"
    EXPECT_EQ(loaded.lines[5].line, 3);
    EXPECT_EQ(loaded.lines[14].source, 0);  // "b"
    EXPECT_EQ(loaded.lines[14].line, 3);
}

// The compiler numbers lines from the version line on, through the define
// lines, and as "#line" says: each message names the line the user wrote.
TEST(ShaderPreprocess, CompilerMessagesNameTheLinesTheyCameFrom)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("shaders/lib.glsl", "float lib()\n{\n    return oops;\n}\n");
    const ShaderDefines defines{{"INLINE_USER", "    float k = 0.5;\n    color = vec4(k);\n    k = undefined1;\n"}};
    Preprocessed p = run("#version 460\n"
                         "#include <shaders/lib.glsl>\n"
                         "out vec4 color;\n"
                         "void main()\n"
                         "{\n"
                         "#inline <INLINE_USER>\n"
                         "    color = vec4(lib());\n"
                         "}\n",
                         "[text:stage]", defines);
    ASSERT_TRUE(p.result.succeeded) << joined(p.result.messages);
    // The text handed to the compiler starts with these lines. A block's define becomes "1", as
    // BuildDefines shows, so line numbers are only shifted by a fixed count.
    const std::string prefix = "#version 460\n#define INLINE_USER 1\n";
    // What the compiler counts: the two prefix lines, the stage's first two
    // lines and "#line 1 1" as 0:3 to 0:5, lib.glsl as 1:1 to 1:4, and after
    // "#line 2 0" the rest from 0:2 on: "void main()" 0:3, the block's lines
    // 0:6 to 0:8, "    color = vec4(lib());" 0:10, "}" 0:11.
    struct Case {
        const char* message;
        const char* relocated;
    };
    const Case cases[] = {
        // Mesa's form: block lines, the included file's, the stage's own.
        {"0:8(9): error: `undefined1' undeclared", "INLINE_USER:3(9): error: `undefined1' undeclared"},
        {"0:6(5): error: `k' redeclared", "INLINE_USER:1(5): error: `k' redeclared"},
        {"1:3(12): error: `oops' undeclared", "1:3(12): error: `oops' undeclared"},
        {"0:10(13): error: `lib' undeclared", "0:7(13): error: `lib' undeclared"},
        {"0:11(1): error: syntax error, unexpected end of file", "0:8(1): error: syntax error, unexpected end of file"},
        // "#line 2 0" made 0:3 repeat: the later line has it.
        {"0:3(6): error: `main' redefined", "0:4(6): error: `main' redefined"},
        // NVIDIA's and glslang's forms.
        {"0(8) : error C1008: undefined variable \"undefined1\"",
         "INLINE_USER(3) : error C1008: undefined variable \"undefined1\""},
        {"ERROR: 0:8: 'undefined1' : undeclared identifier", "ERROR: INLINE_USER:3: 'undefined1' : undeclared identifier"},
        {"WARNING: 1:2: '{' : odd", "WARNING: 1:2: '{' : odd"},
        // glslang leaves source string 0 out.
        {"ERROR: :10: 'lib' : no matching overloaded function found",
         "ERROR: 0:7: 'lib' : no matching overloaded function found"},
        {":10: no severity, no source", ":10: no severity, no source"},
        // Prefix lines, lines of ours, lines no one gave and other text stay.
        {"0:1(10): error: version 460 is not supported", "0:1(10): error: version 460 is not supported"},
        {"0:5(1): error: in the framing", "0:5(1): error: in the framing"},
        {"0:99(1): error: beyond the end", "0:99(1): error: beyond the end"},
        {"7:1(1): error: no such source", "7:1(1): error: no such source"},
        {"error: too many errors", "error: too many errors"},
        {"0:x(1): error", "0:x(1): error"},
        {"0:8", "0:8"},
        {"", ""},
    };
    std::string all;
    std::string allRelocated;
    for (const Case& c : cases) {
        // Relocation needs the prefix and the preprocessed text as well as the map, to line the
        // compiler's counting up with the output lines.
        EXPECT_EQ(shaderRelocateMessages(c.message, prefix, p.result.text, p.result.lineMap), c.relocated)
            << c.message;
        all += std::string(c.message) + "\n";
        allRelocated += std::string(c.relocated) + "\n";
    }
    // A whole log, line by line, its line breaks kept.
    EXPECT_EQ(shaderRelocateMessages(all, prefix, p.result.text, p.result.lineMap), allRelocated);
}

TEST(ShaderPreprocess, WindowsLineEndsGiveTheSameOutput)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("shaders/lf.glsl", "inner\n#note n\n");
    dir.write("shaders/crlf.glsl", "inner\r\n#note n\r\n");
    Preprocessed lf = run("#version 460\n\n#include \"lf.glsl\"\nvoid main() {}\n", "shaders/m.fsh");
    // Same content with CRLF endings; only the included file's name differs, and that name shows
    // in the framing comments.
    Preprocessed crlf = run("#version 460\r\n\r\n#include \"crlf.glsl\"\r\nvoid main() {}\r\n", "shaders/m.fsh");
    ASSERT_TRUE(lf.result.succeeded);
    ASSERT_TRUE(crlf.result.succeeded);
    std::string expected = lf.result.text;
    // The LF output is turned into the expected CRLF output by renaming every "lf.glsl" in the
    // framing.
    size_t at = expected.find("lf.glsl");
    while (at != std::string::npos) {
        expected.replace(at, 7, "crlf.glsl");
        // Searching from at + 9 skips the "crlf.glsl" just written, which is 9 characters long, so
        // its own "lf.glsl" tail is not replaced again.
        at = expected.find("lf.glsl", at + 9);
    }
    EXPECT_EQ(crlf.result.text, expected);
    // Equal notes show the carriage return is stripped from note text as well.
    EXPECT_EQ(crlf.notes, lf.notes);
}

TEST(ShaderPreprocess, OverlongLinesAreReportedAndCut)
{
    struct Case {
        size_t length;
        bool lineFeed;
        bool reported;
        long long reportedLength;
    };
    // The limit is 8192 characters. A line of 8192 passes, while 8193 is reported with its full
    // length and cut to 8192; 20000 is cut the same way.
    const Case cases[] = {
        {8192, true, false, 0},
        {8193, true, true, 8193},
        {8191, false, false, 0},
        // A final line without a line feed is measured one longer.
        {8192, false, true, 8193},
        {20000, true, true, 20000},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::string line(c.length, 'x');
        // With a line feed, "after" follows to show that the line after a cut one is still read.
        Preprocessed p = run(line + (c.lineFeed ? "\n" : "") + (c.lineFeed ? "after\n" : ""), "x.fsh");
        ASSERT_TRUE(p.result.succeeded);
        std::string expectedLine(std::min<size_t>(c.length, 8192), 'x');
        // The output ends the line with a line feed even when the input had none.
        EXPECT_EQ(p.result.text, expectedLine + "\n" + (c.lineFeed ? "after\n" : "")) << c.length;
        std::string message = "Line too long!:" + std::to_string(c.reportedLength) + " <";
        EXPECT_EQ(log.count(message), c.reported ? 1 : 0) << c.length << log.dump().substr(0, 200);
        // Exactly one message is logged from the preprocessor per overlong line, and none
        // otherwise.
        EXPECT_EQ(log.count("[shaderPreprocessInclude : "), c.reported ? 1 : 0);
    }
}

TEST(ShaderPreprocess, TextEndsAtItsFirstZeroByte)
{
    // The explicit length 6 keeps the zero byte inside the view. Output stops at it, yet "b" still
    // gets its line feed.
    Preprocessed p = run(std::string_view("a\nb\0c\n", 6), "x.fsh");
    EXPECT_EQ(p.result.text, "a\nb\n");
}

TEST(ShaderPreprocess, DumpWritesThePreprocessedTextToTheWorkingFolder)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("shaders/post/glow.fsh", "#include \"dump.glsl\"\nvoid main() {}\n");
    // The dump is asked for by a define written in source text, here inside an included file
    // rather than the top file.
    dir.write("shaders/post/dump.glsl", "#define DUMP_PREPROCESSED 1\n");
    dir.write("shaders/post/plain.fsh", "void main() {}\n");
    // Removed first so a file left by an earlier run cannot satisfy the checks.
    std::filesystem::remove("glow.fsh.pp");

    LogCapture log;
    std::vector<std::string> includes, notes;
    std::optional<std::string> text = shaderLoadPreprocessInclude("shaders/post/glow.fsh", {}, includes, notes);
    ASSERT_TRUE(text);
    // The dump is named after the top file's base name with ".pp" and written to the working
    // folder, not beside the shader.
    EXPECT_EQ(log.count("Writing preprocessed shader source to <glow.fsh.pp>"), 1) << log.dump();
    EXPECT_EQ(readWorkingFile("glow.fsh.pp"), *text);

    // A name only the program writes: a link there (to a user's notes) is
    // replaced, never written through.
    const std::string usersNotes = "forty bytes of the user's notes, no more\n";
    const std::string notesPath = dir.write("notes.txt", usersNotes);
    std::filesystem::remove("glow.fsh.pp");
    // A symbolic link to a user's file takes the dump's place before the second load.
    std::filesystem::create_symlink(notesPath, "glow.fsh.pp");
    log.clear();
    includes.clear();
    notes.clear();
    text = shaderLoadPreprocessInclude("shaders/post/glow.fsh", {}, includes, notes);
    ASSERT_TRUE(text);
    // symlink_status does not follow links, so this proves the link itself was replaced by a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status("glow.fsh.pp")));
    EXPECT_EQ(readWorkingFile("glow.fsh.pp"), *text);
    EXPECT_EQ(dir.read("notes.txt"), usersNotes);
    EXPECT_EQ(log.count("Replaced <glow.fsh.pp>, a link in place of a file only this program writes"), 1)
        << log.dump();
    std::filesystem::remove("glow.fsh.pp");

    // Defines of the build do not ask for a dump; only source text does.
    std::filesystem::remove("plain.fsh.pp");
    // The same name given as a build define must not trigger a dump.
    ShaderDefines defines{{"DUMP_PREPROCESSED", "1"}};
    ASSERT_TRUE(shaderLoadPreprocessInclude("shaders/post/plain.fsh", defines, includes, notes));
    EXPECT_FALSE(std::filesystem::exists("plain.fsh.pp"));
}

// Every failure stops the stage with a message naming the rule; the log and
// the event log get the headline and the messages; nothing is returned.
TEST(ShaderPreprocess, FailuresAreReportedAndStopTheStage)
{
    TempDir dir;
    dir.write("secret.glsl", "outside\n");
    // The assets folder is one level below secret.glsl, so "../secret.glsl" climbs out of it.
    ScopedAssetsBase base(dir.path() + "assets/");
    dir.write("assets/shaders/self.glsl", "#include \"self.glsl\"\n");
    dir.write("assets/shaders/a.glsl", "#include \"b.glsl\"\n");
    // "./a.glsl" names the same file as shaders/a.glsl, and the cycle check catches it: the chain
    // shows the normalised path.
    dir.write("assets/shaders/b.glsl", "x\n#include \"./a.glsl\"\n");
    dir.write("assets/climb.glsl", "#include \"../secret.glsl\"\n");
    dir.write("assets/absolute.glsl", "#include </etc/passwd>\n");
    dir.write("assets/shaders/missing.glsl", "#include \"nothere.glsl\"\n");
    dir.write("assets/shaders/unparsable.glsl", "#include nothing\n");
    dir.write("assets/shaders/block.glsl", "#inline <INLINE_LOOP>\n");
    // A chain deeper than the nesting limit, without any cycle.
    for (int i = 0; i < kShaderMaxIncludeDepth + 5; ++i)
        dir.write("assets/deep/" + std::to_string(i) + ".glsl", "#include \"" + std::to_string(i + 1) + ".glsl\"\n");
    // With a limit of 64, file 64 including 65.glsl is the first to exceed it, as the last case
    // expects.
    dir.write("assets/deep/" + std::to_string(kShaderMaxIncludeDepth + 5) + ".glsl", "end\n");

    struct Case {
        const char* path;
        const char* headline;
        const char* message;
    };
    // The headline's base path is the folder of the top file, and it is empty for a file at the
    // assets root.
    const Case cases[] = {
        {"shaders/self.glsl", "Failed to preprocess: <shaders/self.glsl> base path:<shaders>",
         "    Include file <self.glsl> includes itself: shaders/self.glsl -> shaders/self.glsl"},
        {"shaders/a.glsl", "Failed to preprocess: <shaders/a.glsl> base path:<shaders>",
         "    Include file <./a.glsl> includes itself: shaders/a.glsl -> shaders/b.glsl -> shaders/a.glsl"},
        {"climb.glsl", "Failed to preprocess: <climb.glsl> base path:<>",
         "    Refused include file <../secret.glsl> outside the assets folder. Base file:<climb.glsl>"},
        {"absolute.glsl", "Failed to preprocess: <absolute.glsl> base path:<>",
         "    Refused include file </etc/passwd> outside the assets folder. Base file:<absolute.glsl>"},
        {"shaders/missing.glsl", "Failed to preprocess: <shaders/missing.glsl> base path:<shaders>",
         "    Failed to load include file <nothere.glsl> Base file:<shaders/missing.glsl> Local base file:<shaders>"},
        {"shaders/unparsable.glsl", "Failed to preprocess: <shaders/unparsable.glsl> base path:<shaders>",
         "Failed to parse #include line <#include nothing>\n"},
        {"shaders/block.glsl", "Failed to preprocess: <shaders/block.glsl> base path:<shaders>",
         "    Inline block <INLINE_LOOP> pastes itself: shaders/block.glsl -> #inline <INLINE_LOOP> -> #inline "
         "<INLINE_LOOP>"},
        {"deep/0.glsl", "Failed to preprocess: <deep/0.glsl> base path:<deep>",
         "    Nesting deeper than 64 levels at include file <65.glsl> in <deep/64.glsl>"},
    };
    // A block whose text pastes itself, used by shaders/block.glsl; the other files never reach an
    // "#inline" line.
    ShaderDefines defines{{"INLINE_LOOP", "#inline <INLINE_LOOP>\n"}};
    for (const Case& c : cases) {
        EventLog::Clear();
        LogCapture log;
        std::vector<std::string> includes, notes;
        EXPECT_FALSE(shaderLoadPreprocessInclude(c.path, defines, includes, notes)) << c.path;
        // Two prefixed log entries: the headline and the message.
        EXPECT_EQ(log.count(std::string("[shaderLoadPreprocessInclude : ")), 2) << c.path << log.dump();
        EXPECT_TRUE(log.contains(c.headline)) << log.dump();
        EXPECT_TRUE(log.contains(std::string("  ") + c.message)) << log.dump();
        // The event log holds the headline and the message, each ending in exactly one line feed;
        // a message that already ends in one gets no second.
        EXPECT_EQ(eventLog().text, std::string(c.headline) + "\n" + c.message + (c.message[std::strlen(c.message) - 1] == '\n' ? "" : "\n"));
    }
}

// Files that include each other in a fan, without any cycle, multiply: 60 x 55
// x 40 includes of a small file would build over a gigabyte. A stage stops at
// 4096 includes and at 16 MiB of text, with a message like the other failures.
TEST(ShaderPreprocess, AStageIsBoundedInIncludesAndText)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    auto repeat = [](const std::string& line, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += line;
        return text;
    };
    // 60 x 55 x 40 = 132000 pastes of d.glsl are asked for; the count limit stops them long before
    // the text grows that large.
    dir.write("fan/a.glsl", repeat("#include \"b.glsl\"\n", 60));
    dir.write("fan/b.glsl", repeat("#include \"c.glsl\"\n", 55));
    dir.write("fan/c.glsl", repeat("#include \"d.glsl\"\n", 40));
    dir.write("fan/d.glsl", repeat("float value = 1.0; // some text of the leaf file\n", 20));
    dir.write("count/x.glsl", "x\n");
    dir.write("count/4096.glsl", repeat("#include \"x.glsl\"\n", 4096));
    dir.write("count/4097.glsl", repeat("#include \"x.glsl\"\n", 4097));
    // 2048 lines of 8192 bytes each, line feed included: exactly 16 MiB.
    const std::string bigLine = std::string(8191, 'x') + "\n";
    dir.write("size/whole.glsl", repeat(bigLine, 2048));
    // Two extra bytes over exactly 16 MiB are enough to fail.
    dir.write("size/over.glsl", repeat(bigLine, 2048) + "y\n");
    // Two pastes of the file that passes alone exceed the limit together, so the size is counted
    // over the whole stage.
    dir.write("size/pasted.glsl", repeat("#include \"whole.glsl\"\n", 2));

    struct Case {
        const char* path;
        ShaderDefines defines;
        const char* message;  // null: the stage succeeds
        size_t includes;      // pasted files of a stage that succeeds
    };
    const Case cases[] = {
        {"fan/a.glsl", {}, "    More than 4096 include files in one stage at <d.glsl> in <fan/c.glsl>", 0},
        {"count/4096.glsl", {}, nullptr, 4096},
        {"count/4097.glsl", {}, "    More than 4096 include files in one stage at <x.glsl> in <count/4097.glsl>", 0},
        {"size/whole.glsl", {}, nullptr, 0},
        {"size/over.glsl", {}, "    Preprocessed text larger than 16777216 bytes in <size/over.glsl>", 0},
        {"size/pasted.glsl", {}, "    Preprocessed text larger than 16777216 bytes in <size/pasted.glsl>", 0},
        // Blocks pasted into blocks multiply the same way.
        {"size/blocks.glsl",
         {{"INLINE_A", repeat("#inline <INLINE_B>\n", 64)},
          {"INLINE_B", repeat("#inline <INLINE_C>\n", 64)},
          {"INLINE_C", repeat("#inline <INLINE_D>\n", 64)},
          {"INLINE_D", std::string(100, 'd') + "\n"}},
         "    Preprocessed text larger than 16777216 bytes in <size/blocks.glsl>", 0},
    };
    // Written after the case table but before the loop, which is all that needs it.
    dir.write("size/blocks.glsl", "#inline <INLINE_A>\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EventLog::Clear();
        LogCapture log;
        std::vector<std::string> includes, notes;
        std::optional<std::string> text = shaderLoadPreprocessInclude(c.path, c.defines, includes, notes);
        if (!c.message) {
            ASSERT_TRUE(text) << log.dump();
            EXPECT_EQ(includes.size(), c.includes);
            continue;
        }
        EXPECT_FALSE(text);
        // The log shows the indented message inside double quotes.
        EXPECT_TRUE(log.contains(std::string("\"  ") + c.message + "\"")) << log.dump();
        EXPECT_NE(eventLog().text.find(std::string(c.message) + "\n"), std::string::npos) << eventLog().text;
        // Even a failing stage leaves at most the include limit's number of names in the list.
        EXPECT_LE(includes.size(), size_t(kShaderMaxIncludesPerStage));
    }
    // The limit itself is allowed.
    std::vector<std::string> includes, notes;
    std::optional<std::string> whole = shaderLoadPreprocessInclude("size/whole.glsl", {}, includes, notes);
    ASSERT_TRUE(whole);
    // With no includes there is no framing, so the 16 MiB file comes back byte for byte at exactly
    // the limit.
    EXPECT_EQ(whole->size(), kShaderMaxPreprocessedBytes);
}

TEST(ShaderPreprocess, MissingTopFileIsLoggedButNotSentToTheEventLog)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    EventLog::Clear();
    LogCapture log;
    std::vector<std::string> includes, notes;
    // A missing top file is written only to the log; the event log stays empty, unlike the
    // failures inside a stage.
    EXPECT_FALSE(shaderLoadPreprocessInclude("shaders/none.fsh", {}, includes, notes));
    EXPECT_EQ(log.count("Failed to load shader file <shaders/none.fsh>"), 1) << log.dump();
    EXPECT_TRUE(eventLog().text.empty());
}

TEST(ShaderPreprocess, BuildDefines)
{
    // No defines give an empty string.
    EXPECT_EQ(shaderBuildDefines({}), "");
    // A multi-line value would break a "#define" line, so the block's define becomes "1".
    std::string text = shaderBuildDefines({{"QUALITY", "2"}, {"MY_INLINE_BLOCK", "x = 1;\ny = 2;"}});
    // Compared by size and searched piece by piece, because the test does not rely on the order of
    // the two lines.
    EXPECT_EQ(text.size(), std::string("#define QUALITY 2\n#define MY_INLINE_BLOCK 1\n").size()) << text;
    EXPECT_NE(text.find("#define QUALITY 2\n"), std::string::npos);
    EXPECT_NE(text.find("#define MY_INLINE_BLOCK 1\n"), std::string::npos);
}
