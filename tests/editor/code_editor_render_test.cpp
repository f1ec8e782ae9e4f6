/*
 * Drives CodeEditorWidget through a headless ImGui context, feeding mouse, key and character
 * events frame by frame, then checks the text, cursor, selection, scroll position and draw lists
 * that result. Each frame the fixture renders the editor inside a fixed, undecorated 760 by 560
 * host window. It records the screen point where the editor's region starts and turns (line,
 * column) into screen points using 7-pixel characters and the editor's line height. Clicks and key
 * presses each span two frames, one for the press and one for the release. Tests that send keys or
 * text call focus() first, because without focus typed text is ignored.
 */
#include "editor/code_editor.h"

#include "support/imgui_headless.h"

#include <imgui_internal.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using C = EditorCoordinates;

// Keeps the clipboard in a plain string, so a test can preset what a paste reads and check what a
// copy or cut wrote.
class FakeClipboard : public CodeEditorClipboard {
public:
    std::string get() override { return text; }
    void set(const std::string& value) override { text = value; }
    std::string text;
};

// The legacy key map as the GLFW back end fills it.
void mapKeys(ImGuiIO& io)
{
    // The tests press GLFW key codes, so each ImGuiKey the editor checks has to map to the same
    // code that ui.keyDown sends.
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

// The editor in its own child region of a fixed host window.
class CodeEditorRenderTest : public ::testing::Test {
protected:
    // A size of 0 keeps the context's existing font. A positive size replaces it with the default
    // font at that size, and GetTexDataAsRGBA32 builds the atlas before the first frame.
    // CodeEditorPageTest passes 20 so that lines are 20 pixels tall. The clipboard is attached
    // before any test can copy or paste. The GLSL definition provides the keywords and known names
    // that the colouring test expects.
    explicit CodeEditorRenderTest(float fontPixels = 0.0f)
    {
        ImGuiIO& io = ui.io();
        mapKeys(io);
        if (fontPixels > 0.0f) {
            io.Fonts->Clear();
            ImFontConfig config;
            config.SizePixels = fontPixels;
            io.Fonts->AddFontDefault(&config);
            unsigned char* pixels = nullptr;
            int w = 0;
            int h = 0;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        }
        editor.SetClipboard(&clipboard);
        editor.SetLanguageDefinition(CodeLanguageDefinition::GLSL());
    }

    // Lays the host window out the same way every frame, so screen positions stay stable between
    // frames. origin is read right after Begin, where Render then places the editor, and is
    // refreshed on every call so that at() follows the latest layout.
    void frame()
    {
        ui.frame([this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(760.0f, 560.0f));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            origin = ImGui::GetCursorScreenPos();
            editor.Render(regionSize);
            ImGui::End();
        });
    }

    // A point inside the glyph at (line, column), columns counted by 7-pixel characters.
    ImVec2 at(int32_t line, int32_t column) const
    {
        return ImVec2(origin.x + editor.GetTextStart() + float(column) * 7.0f + 2.0f,
                      origin.y + (float(line) + 0.5f) * editor.GetLineHeight());
    }

    // The press and the release each get their own frame. Calls at the same point within ImGui's
    // double-click time count as repeated clicks, which the click test uses for word and line
    // selection.
    void clickAt(int32_t line, int32_t column)
    {
        ui.mouseMove(at(line, column).x, at(line, column).y);
        ui.mouseDown(0);
        frame();
        ui.mouseUp(0);
        frame();
    }

    // Focus comes with a click; the cursor goes back to where it was.
    void focus()
    {
        // The first frame makes origin valid before the click. The click at (0, 0) moves the
        // cursor, so the saved cursor is put back and the selection collapsed onto it. This leaves
        // the text, cursor and selection as the test set them.
        const C cursor = editor.GetCursorPosition();
        frame();
        clickAt(0, 0);
        editor.SetCursorPosition(cursor);
        editor.SetSelection(cursor, cursor);
        frame();
    }

    void press(int key, bool ctrl = false, bool shift = false, bool alt = false)
    {
        // Modifiers are held during the frame that sees the key go down and are cleared before the
        // release frame. The release frame makes the next press a fresh key-down rather than a
        // held key.
        ui.setModifiers(ctrl, shift, alt);
        ui.keyDown(key);
        frame();
        ui.keyUp(key);
        ui.setModifiers(false, false, false);
        frame();
    }

    // The display is 800 by 600, so points outside the 760 by 560 host window stay on screen.
    // regionSize is what Render receives, and its 420-pixel height is what the page test counts
    // lines against.
    HeadlessImGui ui{800.0f, 600.0f};
    CodeEditorWidget editor;
    FakeClipboard clipboard;
    ImVec2 origin;
    ImVec2 regionSize{600.0f, 420.0f};
};

// One key press: the starting text and cursor, the key with its modifiers, and the text, cursor
// and selected text expected afterwards. An empty expectedSelection means nothing is selected.
struct KeyCase {
    const char* name;
    const char* text;
    C cursor;
    int key;
    bool ctrl;
    bool shift;
    bool alt;
    const char* expected;
    C expectedCursor;
    const char* expectedSelection;
};

TEST_F(CodeEditorRenderTest, KeyTable)
{
    // Worked rows: tab at column 1 of "abc" inserts a tab that reaches the tab stop at column 4.
    // Pasting "clip" at column 3 ends at column 7. Down from column 3 onto the one-character line
    // "x" stops at its end, column 1. Ctrl+left from column 9 of "float value" lands on column 6,
    // the start of "value".
    const std::vector<KeyCase> cases = {
        {"ctrl+end goes to the start of the last line", "ab\ncd\nef", C(0, 1), GLFW_KEY_END, true, false, false,
         "ab\ncd\nef", C(2, 0), ""},
        {"ctrl+home goes to the text start", "ab\ncd", C(1, 2), GLFW_KEY_HOME, true, false, false, "ab\ncd", C(0, 0),
         ""},
        {"end goes to the line end", "abc\nd", C(0, 1), GLFW_KEY_END, false, false, false, "abc\nd", C(0, 3), ""},
        {"shift+home selects to the line start", "abc", C(0, 2), GLFW_KEY_HOME, false, true, false, "abc", C(0, 0),
         "ab"},
        {"down keeps the stored column", "abcd\nx\nabcd", C(0, 3), GLFW_KEY_DOWN, false, false, false,
         "abcd\nx\nabcd", C(1, 1), ""},
        {"ctrl+left goes to the word start", "float value", C(0, 9), GLFW_KEY_LEFT, true, false, false,
         "float value", C(0, 6), ""},
        {"ctrl+right goes to the next word", "float value", C(0, 1), GLFW_KEY_RIGHT, true, false, false,
         "float value", C(0, 6), ""},
        {"ctrl+a selects everything", "ab\ncd", C(0, 1), GLFW_KEY_A, true, false, false, "ab\ncd", C(0, 1),
         "ab\ncd"},
        {"delete", "abc", C(0, 1), GLFW_KEY_DELETE, false, false, false, "ac", C(0, 1), ""},
        {"backspace", "abc", C(0, 1), GLFW_KEY_BACKSPACE, false, false, false, "bc", C(0, 0), ""},
        {"enter", "abc", C(0, 1), GLFW_KEY_ENTER, false, false, false, "a\nbc", C(1, 0), ""},
        {"tab", "abc", C(0, 1), GLFW_KEY_TAB, false, false, false, "a\tbc", C(0, 4), ""},
        {"ctrl+v pastes", "abc", C(0, 3), GLFW_KEY_V, true, false, false, "abcclip", C(0, 7), ""},
        {"shift+insert pastes", "abc", C(0, 0), GLFW_KEY_INSERT, false, true, false, "clipabc", C(0, 4), ""},
    };
    // All rows share one editor, so each row resets the text, cursor, selection and clipboard
    // before focusing and pressing its key.
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        editor.SetText(c.text);
        editor.SetCursorPosition(c.cursor);
        editor.SetSelection(c.cursor, c.cursor);
        clipboard.text = "clip";
        focus();
        press(c.key, c.ctrl, c.shift, c.alt);
        EXPECT_EQ(editor.GetText(), c.expected);
        EXPECT_EQ(editor.GetCursorPosition(), c.expectedCursor);
        EXPECT_EQ(editor.GetSelectedText(), c.expectedSelection);
    }
}

TEST_F(CodeEditorRenderTest, UndoRedoCutAndCopyKeys)
{
    editor.SetText("hello world");
    focus();
    // The text goes in at the restored cursor, column 0. Each character makes its own undo record,
    // so the one undo below removes only the b, and ctrl+z then removes the a.
    ui.typeText("ab");
    frame();
    EXPECT_EQ(editor.GetText(), "abhello world");
    press(GLFW_KEY_BACKSPACE, false, false, true);  // alt+backspace undoes
    EXPECT_EQ(editor.GetText(), "ahello world");
    press(GLFW_KEY_Z, true);
    EXPECT_EQ(editor.GetText(), "hello world");
    press(GLFW_KEY_Y, true);
    EXPECT_EQ(editor.GetText(), "ahello world");

    // Columns 1 to 6 of "ahello world" hold "hello".
    editor.SetSelection(C(0, 1), C(0, 6));
    press(GLFW_KEY_DELETE, false, true);  // shift+delete cuts
    EXPECT_EQ(clipboard.text, "hello");
    EXPECT_EQ(editor.GetText(), "a world");

    editor.SetReadOnly(true);
    // Columns 2 to 7 of "a world" hold "world". It is copied, while the text, and the character
    // typed afterwards, leave the document unchanged.
    editor.SetSelection(C(0, 2), C(0, 7));
    press(GLFW_KEY_DELETE, false, true);  // read-only: copies
    EXPECT_EQ(clipboard.text, "world");
    EXPECT_EQ(editor.GetText(), "a world");
    ui.typeText("z");
    frame();
    EXPECT_EQ(editor.GetText(), "a world");

    editor.SetReadOnly(false);
    // Insert without modifiers switches overwrite mode on.
    press(GLFW_KEY_INSERT);
    EXPECT_TRUE(editor.IsOverwrite());
}

TEST_F(CodeEditorRenderTest, TypedCharactersIncludingSpaceGoInAndReportTheChange)
{
    editor.SetText("");
    focus();
    ui.typeText("a b");
    ui.io().AddInputCharacter(0x07);  // control characters are dropped
    frame();
    EXPECT_EQ(editor.GetText(), "a b");
    // IsTextChanged reports an edit only for the frame in which it happened, and the next frame
    // without edits clears it. WantTextInput shows the focused editor asked ImGui for text input.
    EXPECT_TRUE(editor.IsTextChanged());
    EXPECT_TRUE(ui.io().WantTextInput);
    frame();
    EXPECT_FALSE(editor.IsTextChanged());

    // Without focus, nothing is typed.
    ui.mouseMove(790.0f, 590.0f);
    // The point 790, 590 lies outside the 760 by 560 host window but still on the display.
    // FocusWindow(nullptr) then clears focus outright before typing.
    ui.mouseDown(0);
    frame();
    ui.mouseUp(0);
    ImGui::FocusWindow(nullptr);
    ui.typeText("q");
    frame();
    EXPECT_EQ(editor.GetText(), "a b");
}

TEST_F(CodeEditorRenderTest, ClicksPlaceTheCursorAndSelectWordsAndLines)
{
    editor.SetText("float value = 1.0;\nsecond line");
    frame();
    // "float value = 1.0;" is 18 columns long and column 8 lies inside "value", columns 6 to 11.
    // That is why the triple click selects columns 0 to 18.
    clickAt(0, 8);
    EXPECT_EQ(editor.GetCursorPosition(), C(0, 8));
    EXPECT_FALSE(editor.HasSelection());

    clickAt(0, 8);  // second click: a double click selects the word
    EXPECT_EQ(editor.GetSelectedText(), "value");
    clickAt(0, 8);  // third: the line
    EXPECT_EQ(editor.State().selectionStart, C(0, 0));
    EXPECT_EQ(editor.State().selectionEnd, C(0, 18));
    clickAt(0, 8);  // fourth: a plain click again
    EXPECT_FALSE(editor.HasSelection());
    EXPECT_EQ(editor.GetCursorPosition(), C(0, 8));

    // With Shift held a click does nothing.
    ui.io().MouseDoubleClickTime = 0.0f;
    // The double-click time set to 0 above stops the following clicks counting as repeated clicks,
    // so only the effect of Shift is tested.
    ui.setModifiers(false, true);
    clickAt(1, 3);
    ui.setModifiers(false, false);
    EXPECT_EQ(editor.GetCursorPosition(), C(0, 8));

    // A drag selects from the press to the pointer.
    ui.mouseMove(at(1, 0).x, at(1, 0).y);
    ui.mouseDown(0);
    frame();
    ui.mouseMove(at(1, 6).x, at(1, 6).y);
    frame();
    ui.mouseUp(0);
    frame();
    EXPECT_EQ(editor.GetSelectedText(), "second");
}

TEST_F(CodeEditorRenderTest, LineNumbersAndColouredTokensAreDrawnAndKnownNamesHaveTooltips)
{
    editor.SetText("float x = abs(2.5f);\n// note");
    frame();
    frame();
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    // GetDrawData holds the last rendered frame. texts collects the text runs of all its command
    // lists, and find returns the first run equal to the given text, or null.
    std::vector<DrawnText> texts;
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const DrawnText& t : DrawnTexts(*data->CmdLists[i]))
            texts.push_back(t);
    auto find = [&texts](const std::string& text) -> const DrawnText* {
        for (const DrawnText& t : texts)
            if (t.text == text)
                return &t;
        return nullptr;
    };
    const EditorPalette& palette = CodeEditorWidget::DefaultPalette();
    ASSERT_NE(find("float"), nullptr);
    EXPECT_EQ(find("float")->colour, palette[size_t(PaletteIndex::Keyword)]);
    ASSERT_NE(find("abs"), nullptr);
    EXPECT_EQ(find("abs")->colour, palette[size_t(PaletteIndex::KnownIdentifier)]);
    ASSERT_NE(find("2.5f"), nullptr);
    EXPECT_EQ(find("2.5f")->colour, palette[size_t(PaletteIndex::Number)]);
    // "1" is the first line's number, drawn in the line-number colour and to the left of the code.
    ASSERT_NE(find("1"), nullptr);
    EXPECT_EQ(find("1")->colour, palette[size_t(PaletteIndex::LineNumber)]);
    EXPECT_LT(find("1")->position.x, find("float")->position.x);
    ASSERT_NE(find("note"), nullptr);
    EXPECT_EQ(find("note")->colour, palette[size_t(PaletteIndex::Comment)]);

    // Over "abs", and over another window lying on it: the text position the
    // mouse maps to decides, not the window it is over.
    const ImVec2 abs = at(0, 11);
    // Column 11 is the b of "abs", which spans columns 10 to 12. In the covered pass an 80 by 40
    // window, begun after the host and centred on that point, becomes the hovered window, yet the
    // tooltip text must still be drawn. Each pass runs two frames.
    ui.mouseMove(abs.x, abs.y);
    for (const bool covered : {false, true}) {
        SCOPED_TRACE(covered ? "covered" : "over the editor");
        for (int i = 0; i < 2; ++i) {
            ui.frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
                ImGui::SetNextWindowSize(ImVec2(760.0f, 560.0f));
                ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
                editor.Render(regionSize);
                ImGui::End();
                if (covered) {
                    ImGui::SetNextWindowPos(ImVec2(abs.x - 40.0f, abs.y - 20.0f));
                    ImGui::SetNextWindowSize(ImVec2(80.0f, 40.0f));
                    ImGui::Begin("cover", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
                    ImGui::End();
                }
            });
        }
        if (covered) {
            ASSERT_NE(ImGui::GetCurrentContext()->HoveredWindow, nullptr);
            EXPECT_EQ(std::string(ImGui::GetCurrentContext()->HoveredWindow->Name), "cover");
        }
        texts.clear();
        data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i)
            for (const DrawnText& t : DrawnTexts(*data->CmdLists[i]))
                texts.push_back(t);
        EXPECT_NE(find("Built-in function"), nullptr);
    }
}

TEST_F(CodeEditorRenderTest, TheCursorIsKeptInViewHorizontally)
{
    // 300 characters at 7 pixels reach 2100 pixels past the text start, far wider than the
    // 600-pixel region, so End has to scroll right.
    std::string text(300, 'a');
    text.push_back('\n');
    text.push_back('b');
    editor.SetText(text);
    focus();
    press(GLFW_KEY_END);
    frame();
    ImGuiWindow* region = nullptr;
    // The editor's child region is found by a window name containing "Shader Editor". Its Scroll
    // and Size give the visible horizontal span.
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string(window->Name).find("Shader Editor") != std::string::npos)
            region = window;
    ASSERT_NE(region, nullptr);
    const float cursorX = editor.GetTextStart() + 300.0f * 7.0f;
    EXPECT_GT(region->Scroll.x, 0.0f);
    EXPECT_LE(cursorX, region->Scroll.x + region->Size.x);

    // Back left of the visible part: scrolled so that the cursor is 4 pixels inside.
    editor.SetCursorPosition(C(0, 200));
    // Column 200 sits at textStart + 1400 pixels, left of the view scrolled by End. The expected
    // scroll therefore puts it 4 pixels inside the left edge, and Home then gives textStart - 4.
    frame();
    frame();
    EXPECT_FLOAT_EQ(region->Scroll.x, editor.GetTextStart() + 200.0f * 7.0f - 4.0f);
    press(GLFW_KEY_HOME);
    frame();
    EXPECT_FLOAT_EQ(region->Scroll.x, editor.GetTextStart() - 4.0f);
}

class CodeEditorPageTest : public CodeEditorRenderTest {
protected:
    // A 20-pixel default font gives 20-pixel lines, which the test asserts before relying on it.
    CodeEditorPageTest() : CodeEditorRenderTest(20.0f) {}
};

TEST_F(CodeEditorPageTest, PageDownInA420PixelRegionOf20PixelLinesMoves16Lines)
{
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "line\n";
    editor.SetText(text);
    focus();
    ASSERT_EQ(editor.GetLineHeight(), 20.0f);
    press(GLFW_KEY_PAGE_DOWN);
    EXPECT_EQ(editor.GetCursorPosition(), C(16, 0));
    press(GLFW_KEY_PAGE_DOWN, false, true);
    EXPECT_EQ(editor.GetCursorPosition(), C(32, 0));
    EXPECT_EQ(editor.State().selectionStart, C(16, 0));
    EXPECT_EQ(editor.State().selectionEnd, C(32, 0));
    press(GLFW_KEY_PAGE_UP);
    EXPECT_EQ(editor.GetCursorPosition(), C(16, 0));
}

}  // namespace
