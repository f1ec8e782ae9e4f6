/*
 * Exercises CodeEditorWidget's editing, undo and redo, coordinate mapping, cursor movement, line
 * markers and clipboard handling by calling its methods directly, with no rendering. Each test
 * builds a fresh editor, sets text and a cursor, runs one action, then checks the text, cursor,
 * selection, undo records, markers or clipboard. Table tests run each row under SCOPED_TRACE so a
 * failure names its row. Columns are visual: the cases show a tab reaching the next multiple of 4
 * and a multi-byte UTF-8 character taking one column, while character indices count bytes.
 */
#include "editor/code_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Holds the clipboard text in a string so tests can set what Paste reads and read what Copy and
// Cut wrote.
class FakeClipboard : public CodeEditorClipboard {
public:
    std::string get() override { return text; }
    void set(const std::string& value) override { text = value; }
    std::string text;
};

using C = EditorCoordinates;

// ---- Editing table ----

struct EditCase {
    const char* name;
    const char* text;
    C cursor;
    // The action receives the editor and the row's clipboard, so paste rows can load the clipboard
    // first.
    std::function<void(CodeEditorWidget&, FakeClipboard&)> action;
    const char* expected;
    C expectedCursor;
    // The size of the undo record list after the action; 0 means the action changed nothing.
    size_t expectedRecords;
};

TEST(CodeEditorTest, EditingOperationsTable)
{
    // Worked columns: in a tab followed by x, column 4 is just after the tab, so backspace removes
    // the tab and returns to column 0. Pasting a tab and x ends at 5, the tab reaching 4 and x one
    // column more. In two tabs then foo, the line end is 8 + 3 = 11, and the new line copies both
    // tabs, putting the cursor at column 8.
    const std::vector<EditCase> cases = {
        {"typing two characters makes two records", "", C(0, 0),
         [](CodeEditorWidget& e, FakeClipboard&) {
             // Each InsertCharacter call makes a separate record. The second argument is true only
             // in the shift+tab row.
             e.InsertCharacter('a', false);
             e.InsertCharacter('b', false);
         },
         "ab", C(0, 2), 2},
        {"backspace after a tab removes the tab", "\tx", C(0, 4),
         [](CodeEditorWidget& e, FakeClipboard&) { e.DeleteBackward(); }, "x", C(0, 0), 1},
        {"paste of a tab and x ends after the x", "", C(0, 0),
         [](CodeEditorWidget& e, FakeClipboard& clip) {
             clip.text = "\tx";
             e.Paste();
         },
         "\tx", C(0, 5), 1},
        {"enter keeps two tabs of indentation", "\t\tfoo", C(0, 11),
         [](CodeEditorWidget& e, FakeClipboard&) { e.InsertCharacter('\n', false); }, "\t\tfoo\n\t\t", C(1, 8), 1},
        {"enter in the middle moves the rest after the indentation", "  ab", C(0, 3),
         [](CodeEditorWidget& e, FakeClipboard&) { e.InsertCharacter('\n', false); }, "  a\n  b", C(1, 2), 1},
        {"shift+tab removes four of six spaces", "a\n      b\nc", C(0, 0),
         [](CodeEditorWidget& e, FakeClipboard&) {
             e.SetSelection(C(0, 0), C(2, 1));
             e.InsertCharacter('\t', true);
         },
         "a\n  b\nc", C(0, 0), 1},
        {"delete at the end of the last line does nothing", "ab\ncd", C(1, 2),
         [](CodeEditorWidget& e, FakeClipboard&) { e.DeleteForward(); }, "ab\ncd", C(1, 2), 0},
        {"backspace at the start does nothing", "ab", C(0, 0),
         [](CodeEditorWidget& e, FakeClipboard&) { e.DeleteBackward(); }, "ab", C(0, 0), 0},
        {"delete at a line end joins the next line", "ab\ncd", C(0, 2),
         [](CodeEditorWidget& e, FakeClipboard&) { e.DeleteForward(); }, "abcd", C(0, 2), 1},
        {"backspace at column 0 joins the previous line", "ab\ncd", C(1, 0),
         [](CodeEditorWidget& e, FakeClipboard&) { e.DeleteBackward(); }, "abcd", C(0, 2), 1},
        {"backspace removes a whole multi-byte character", "a\xC3\xA9", C(0, 2),
         [](CodeEditorWidget& e, FakeClipboard&) { e.DeleteBackward(); }, "a", C(0, 1), 1},
        {"delete removes a whole multi-byte character", "\xE2\x82\xAC" "b", C(0, 0),
         [](CodeEditorWidget& e, FakeClipboard&) { e.DeleteForward(); }, "b", C(0, 0), 1},
        {"a lone low surrogate changes nothing", "ab", C(0, 1),
         [](CodeEditorWidget& e, FakeClipboard&) { e.InsertCharacter(ImWchar(0xDC00), false); }, "ab", C(0, 1), 0},
        {"a lone high surrogate changes nothing", "ab", C(0, 1),
         [](CodeEditorWidget& e, FakeClipboard&) { e.InsertCharacter(ImWchar(0xD800), false); }, "ab", C(0, 1), 0},
        {"a two-byte character is encoded", "", C(0, 0),
         [](CodeEditorWidget& e, FakeClipboard&) { e.InsertCharacter(ImWchar(0xE9), false); }, "\xC3\xA9", C(0, 1), 1},
        {"select all then typing replaces the whole text", "one\ntwo", C(1, 1),
         [](CodeEditorWidget& e, FakeClipboard&) {
             // SelectAll spans both lines, so typing z leaves one line with the cursor at column
             // 1.
             e.SelectAll();
             e.InsertCharacter('z', false);
         },
         "z", C(0, 1), 1},
        {"overwrite replaces the character under the cursor", "abc", C(0, 1),
         [](CodeEditorWidget& e, FakeClipboard&) {
             e.SetOverwrite(true);
             e.InsertCharacter('X', false);
         },
         "aXc", C(0, 2), 1},
        {"cut moves the selection to the clipboard", "hello world", C(0, 0),
         [](CodeEditorWidget& e, FakeClipboard&) {
             // Columns 0 to 6 hold "hello ", so "world" remains with the cursor at 0.
             e.SetSelection(C(0, 0), C(0, 6));
             e.Cut();
         },
         "world", C(0, 0), 1},
        {"cut without a selection does nothing", "abc", C(0, 1),
         [](CodeEditorWidget& e, FakeClipboard&) { e.Cut(); }, "abc", C(0, 1), 0},
        {"paste of several lines over a selection", "abXYef", C(0, 2),
         [](CodeEditorWidget& e, FakeClipboard& clip) {
             clip.text = "c\r\nd";
             e.SetSelection(C(0, 2), C(0, 4));
             e.Paste();
         },
         "abc\ndef", C(1, 1), 1},
        {"an empty clipboard pastes nothing", "abc", C(0, 1),
         [](CodeEditorWidget& e, FakeClipboard& clip) {
             clip.text.clear();
             e.Paste();
         },
         "abc", C(0, 1), 0},
    };
    // Each row gets its own editor and clipboard, so undo records never carry over. Only the
    // cursor is set here; rows that need a selection set it in their action.
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClipboard clipboard;
        CodeEditorWidget editor;
        editor.SetClipboard(&clipboard);
        editor.SetText(c.text);
        editor.SetCursorPosition(c.cursor);
        c.action(editor, clipboard);
        EXPECT_EQ(editor.GetText(), c.expected);
        EXPECT_EQ(editor.GetCursorPosition(), c.expectedCursor);
        EXPECT_EQ(editor.UndoRecords().size(), c.expectedRecords);
    }
}

// ---- Undo and redo ----

TEST(CodeEditorTest, UndoRestoresAndANewEditDropsTheRedo)
{
    // Two typed characters make two records. Undoing both empties the text and returns the cursor
    // to (0, 0), and a third undo finds nothing and leaves the index at 0.
    CodeEditorWidget editor;
    editor.InsertCharacter('a', false);
    editor.InsertCharacter('b', false);
    editor.Undo();
    editor.Undo();
    EXPECT_EQ(editor.GetText(), "");
    EXPECT_EQ(editor.GetCursorPosition(), C(0, 0));
    editor.Undo();  // nothing left
    EXPECT_EQ(editor.UndoIndex(), 0);

    editor.Redo();
    EXPECT_EQ(editor.GetText(), "a");
    // Redo then undo returns to "a". Typing c there drops the redo of b, leaving records for a and
    // c, so the later redo changes nothing.
    editor.Redo();
    editor.Undo();
    EXPECT_EQ(editor.GetText(), "a");
    editor.InsertCharacter('c', false);
    EXPECT_FALSE(editor.CanRedo());
    EXPECT_EQ(editor.UndoRecords().size(), 2u);
    editor.Redo();
    EXPECT_EQ(editor.GetText(), "ac");
}

TEST(CodeEditorTest, EveryEditUndoesBackToTheTextAndCursorBeforeIt)
{
    // For every row the action must leave exactly one record. Undo must bring back the text and
    // the cursor set before the action, and redo the text and cursor after it.
    struct Case {
        const char* name;
        const char* text;
        C cursor;
        std::function<void(CodeEditorWidget&)> action;
    };
    // One clipboard serves all rows; the paste rows capture it by reference and load their own
    // text first.
    FakeClipboard clipboard;
    const std::vector<Case> cases = {
        {"backspace over a tab", "\tx", C(0, 4), [](CodeEditorWidget& e) { e.DeleteBackward(); }},
        {"delete at a line end", "ab\n\tcd\nef", C(0, 2), [](CodeEditorWidget& e) { e.DeleteForward(); }},
        {"delete of a multi-byte character", "x\xE2\x82\xACy", C(0, 1),
         [](CodeEditorWidget& e) { e.DeleteForward(); }},
        {"cut of a selection over a line end", "abc\ndef\nghi", C(0, 0),
         [](CodeEditorWidget& e) {
             e.SetSelection(C(0, 2), C(1, 1));
             e.Cut();
         }},
        {"paste of two lines over a selection", "abXYef\nz", C(0, 0),
         [&clipboard](CodeEditorWidget& e) {
             clipboard.text = "c\nd";
             e.SetSelection(C(0, 2), C(0, 4));
             e.Paste();
         }},
        {"paste at a cursor inside a line", "wxyz", C(0, 2),
         [&clipboard](CodeEditorWidget& e) {
             clipboard.text = "12\n345";
             e.Paste();
         }},
        {"overwrite of a multi-byte character", "a\xC3\xA9" "b", C(0, 1),
         [](CodeEditorWidget& e) {
             e.SetOverwrite(true);
             e.InsertCharacter('X', false);
         }},
        {"overwrite at a line end inserts", "ab\ncd", C(0, 2),
         [](CodeEditorWidget& e) {
             e.SetOverwrite(true);
             e.InsertCharacter('X', false);
         }},
        {"shift+tab over tabs and spaces", "\ta\n      b\nc\n  d", C(0, 0),
         [](CodeEditorWidget& e) {
             // The selected lines mix a tab, six spaces, no indentation and two spaces, so the
             // single record must restore each line's own indentation.
             e.SetSelection(C(0, 1), C(3, 1));
             e.InsertCharacter('\t', true);
         }},
        {"line join", "ab\n\tcd", C(1, 0), [](CodeEditorWidget& e) { e.DeleteBackward(); }},
        {"enter", "\t\tfoo", C(0, 9), [](CodeEditorWidget& e) { e.InsertCharacter('\n', false); }},
        {"indent of a selection starting inside a line", "l0\nl1\nabcdef\nl3\nl4\nl5\nl6", C(0, 0),
         [](CodeEditorWidget& e) {
             e.SetSelection(C(2, 3), C(5, 0));
             e.InsertCharacter('\t', false);
         }},
        {"typing over a selection of two lines", "abc\ndef", C(0, 0),
         [](CodeEditorWidget& e) {
             e.SetSelection(C(0, 1), C(1, 2));
             e.InsertCharacter('x', false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeEditorWidget editor;
        editor.SetClipboard(&clipboard);
        editor.SetText(c.text);
        editor.SetCursorPosition(c.cursor);
        const std::string changedFrom = editor.GetText();
        c.action(editor);
        const std::string changed = editor.GetText();
        const C changedCursor = editor.GetCursorPosition();
        ASSERT_NE(changed, changedFrom);
        ASSERT_EQ(editor.UndoRecords().size(), 1u);
        editor.Undo();
        EXPECT_EQ(editor.GetText(), changedFrom);
        EXPECT_EQ(editor.GetCursorPosition(), c.cursor);
        editor.Redo();
        EXPECT_EQ(editor.GetText(), changed);
        EXPECT_EQ(editor.GetCursorPosition(), changedCursor);
        // And once more: the records still describe the text they meet.
        editor.Undo();
        EXPECT_EQ(editor.GetText(), changedFrom);
        editor.Redo();
        EXPECT_EQ(editor.GetText(), changed);
    }
}

TEST(CodeEditorTest, TabOnASelectionIndentsTheLinesItCoversAndKeepsThemSelected)
{
    CodeEditorWidget editor;
    editor.SetText("l0\nl1\nabcdef\nl3\nl4\nl5\nl6");
    editor.SetSelection(C(2, 3), C(5, 0));
    editor.InsertCharacter('\t', false);
    EXPECT_EQ(editor.GetText(), "l0\nl1\n\tabcdef\n\tl3\n\tl4\nl5\nl6");
    EXPECT_EQ(editor.State().selectionStart, C(2, 0));
    EXPECT_EQ(editor.State().selectionEnd, C(5, 0));
    ASSERT_EQ(editor.UndoRecords().size(), 1u);
    EXPECT_EQ(editor.UndoRecords()[0].after.selectionEnd, C(5, 0));
}

// ---- Text and coordinates ----

TEST(CodeEditorTest, GetTextEndsEveryLineReachedAndSetTextDropsCarriageReturns)
{
    CodeEditorWidget editor;
    editor.SetText("a\nb");
    // A range ending at (2, 0), past the last line, still puts a line break after every line it
    // reaches, giving a trailing break. Ending at (1, 1) stops after b.
    EXPECT_EQ(editor.GetText(C(0, 0), C(2, 0)), "a\nb\n");
    EXPECT_EQ(editor.GetText(C(0, 0), C(1, 1)), "a\nb");
    EXPECT_EQ(editor.GetText(), "a\nb");

    CodeEditorWidget crlf;
    // The final CRLF leaves an empty third line, and both carriage returns are removed.
    crlf.SetText("a\r\nb\r\n");
    ASSERT_EQ(crlf.GetTotalLines(), 3);
    EXPECT_EQ(crlf.GetText(), "a\nb\n");

    CodeEditorWidget empty;
    // An empty editor still has one empty line, so a range to (1, 0) returns a single line break.
    EXPECT_EQ(empty.GetTotalLines(), 1);
    EXPECT_EQ(empty.GetText(C(0, 0), C(1, 0)), "\n");
}

TEST(CodeEditorTest, ColumnsAndGlyphIndicesFollowTabStopsAndCharacters)
{
    CodeEditorWidget editor;
    editor.SetText("a\tb\xC3\xA9\tc\n\t");
    struct Case {
        int32_t index;
        int32_t column;
    };
    // a=0, tab 1..3, b=4, é (2 bytes)=5, tab 6..7, c=8
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 4}, Case{3, 5}, Case{5, 6}, Case{6, 8}, Case{7, 9}}) {
        SCOPED_TRACE(c.index);
        // Index 4, the second byte of the two-byte character, is not listed. Because indices are
        // byte offsets, the tab after that character is index 5 and c is index 6.
        EXPECT_EQ(editor.GetCharacterColumn(0, c.index), c.column);
        EXPECT_EQ(editor.GetCharacterIndex(C(0, c.column)), c.index);
    }
    EXPECT_EQ(editor.GetCharacterIndex(C(0, 2)), 2);  // inside the tab's span: after the tab
    EXPECT_EQ(editor.GetCharacterIndex(C(5, 0)), -1);
    EXPECT_EQ(editor.GetLineMaxColumn(0), 9);
    EXPECT_EQ(editor.GetLineMaxColumn(1), 4);
    EXPECT_EQ(editor.SanitizeCoordinates(C(0, 50)), C(0, 9));
    EXPECT_EQ(editor.SanitizeCoordinates(C(7, 3)), C(1, 4));
}

TEST(CodeEditorTest, MovesStepOverWholeCharactersAndLineEnds)
{
    CodeEditorWidget editor;
    // The three-byte character takes one column, so x is column 0, that character 1, y 2 and the
    // line end 3.
    editor.SetText("x\xE2\x82\xAC" "y\nz");
    editor.SetCursorPosition(C(0, 1));
    editor.MoveRight();
    EXPECT_EQ(editor.GetCursorPosition(), C(0, 2));
    // From column 2 one move reaches the line end at 3, and the next wraps to (1, 0).
    editor.MoveRight();
    editor.MoveRight();
    EXPECT_EQ(editor.GetCursorPosition(), C(1, 0));
    editor.MoveRight();
    editor.MoveRight();  // the end of the last line stays
    EXPECT_EQ(editor.GetCursorPosition(), C(1, 1));
    // Left from (1, 1) goes to (1, 0), then back over the line break to (0, 3).
    editor.MoveLeft();
    editor.MoveLeft();
    EXPECT_EQ(editor.GetCursorPosition(), C(0, 3));
    editor.MoveLeft();
    editor.MoveLeft();
    EXPECT_EQ(editor.GetCursorPosition(), C(0, 1));

    // MoveBottom lands at the start of the last line; MoveTop with selection on selects from there
    // back to (0, 0).
    editor.MoveBottom();
    EXPECT_EQ(editor.GetCursorPosition(), C(1, 0));
    editor.MoveTop(true);
    EXPECT_EQ(editor.State().selectionStart, C(0, 0));
    EXPECT_EQ(editor.State().selectionEnd, C(1, 0));
}

TEST(CodeEditorTest, ShiftMovesGrowAndShrinkTheSelectionFromItsMovingEnd)
{
    CodeEditorWidget editor;
    editor.SetText("abcdef");
    editor.SetCursorPosition(C(0, 2));
    // The cursor is the moving end. Two shift+right moves from column 2 select columns 2 to 4,
    // shift+left shrinks that to 2 to 3, and a move without shift drops the selection.
    editor.MoveRight(true);
    editor.MoveRight(true);
    EXPECT_EQ(editor.GetSelectedText(), "cd");
    editor.MoveLeft(true);
    EXPECT_EQ(editor.GetSelectedText(), "c");
    editor.MoveRight(false);
    EXPECT_FALSE(editor.HasSelection());
}

TEST(CodeEditorTest, MarkersAndBreakpointsStayWithTheirLines)
{
    CodeEditorWidget editor;
    editor.SetText("l1\nl2\nl3\nl4\nl5");
    editor.ErrorMarkers()[3] = "on l3";
    editor.ErrorMarkers()[5] = "on l5";
    editor.Breakpoints().insert(4);

    editor.SetCursorPosition(C(0, 2));
    editor.InsertCharacter('\n', false);  // a line after l1
    // After the inserted line every key from 2 up shifts by one: markers 3 and 5 become 4 and 6,
    // and breakpoint 4 becomes 5.
    EXPECT_EQ(editor.ErrorMarkers().count(4), 1u);
    EXPECT_EQ(editor.ErrorMarkers().count(6), 1u);
    EXPECT_EQ(editor.Breakpoints().count(5), 1u);

    // "l3\nl4\n" goes: line 3 stays (now holding l5), lines 4 and 5 are removed.
    editor.SetSelection(C(3, 0), C(5, 0));
    editor.DeleteForward();
    EXPECT_EQ(editor.GetText(), "l1\n\nl2\nl5");
    EXPECT_EQ(editor.ErrorMarkers().size(), 1u);
    EXPECT_EQ(editor.ErrorMarkers().at(4), "on l3");
    EXPECT_TRUE(editor.Breakpoints().empty());

    editor.SetCursorPosition(C(3, 0));  // backspace joins line 4 to line 3: its marker follows
    editor.DeleteBackward();
    EXPECT_EQ(editor.ErrorMarkers().size(), 1u);
    EXPECT_EQ(editor.ErrorMarkers().at(3), "on l3");
}

TEST(CodeEditorTest, ReadOnlyIgnoresEditsButCopies)
{
    FakeClipboard clipboard;
    CodeEditorWidget editor;
    editor.SetClipboard(&clipboard);
    editor.SetText("abc");
    editor.SetReadOnly(true);
    // In read-only mode Cut still copies, so the selected "ab" reaches the clipboard. Insert,
    // delete, paste and cut leave both the text and the undo list untouched.
    editor.SetSelection(C(0, 0), C(0, 2));
    editor.InsertCharacter('x', false);
    editor.DeleteBackward();
    clipboard.text = "pasted";
    editor.Paste();
    editor.Cut();
    EXPECT_EQ(editor.GetText(), "abc");
    EXPECT_EQ(clipboard.text, "ab");
    EXPECT_TRUE(editor.UndoRecords().empty());
}

// Copy takes the selection, else the cursor's line without its line break;
// an empty text copies nothing, an empty line of a longer text copies it.
TEST(CodeEditorTest, CopyTakesTheSelectionElseTheCursorsLine)
{
    struct Case {
        const char* text;
        C selectionStart, selectionEnd, cursor;
        const char* copied;
    };
    const Case cases[] = {
        {"one\ntwo", C(0, 1), C(1, 2), C(0, 0), "ne\ntw"},
        {"one\ntwo", C(0, 0), C(0, 0), C(1, 1), "two"},
        {"one\n\ntwo", C(0, 0), C(0, 0), C(1, 0), ""},
        {"", C(0, 0), C(0, 0), C(0, 0), "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeClipboard clipboard;
        clipboard.text = "kept";
        CodeEditorWidget editor;
        editor.SetClipboard(&clipboard);
        editor.SetText(c.text);
        editor.SetCursorPosition(c.cursor);
        // Rows whose start and end are equal select nothing, so the cursor's line decides what is
        // copied. The first row copies "ne" and "tw" across the line break.
        editor.SetSelection(c.selectionStart, c.selectionEnd);
        editor.Copy();
        EXPECT_EQ(clipboard.text, c.copied);
    }
}

}  // namespace
