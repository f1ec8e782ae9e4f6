#pragma once
// A multi-line code editor drawn with Dear ImGui inside a host window: a text
// of byte glyphs with visual tab columns, a selection, undo and redo, token and
// comment colouring, line numbers, a blinking cursor, keyboard and mouse.
// The text model and its operations work without an ImGui context (given a
// clipboard); Render needs one.

#include "editor/code_language.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a byte that
// starts none).
int32_t utf8CharLength(uint8_t lead);

struct EditorGlyph {
    uint8_t character = 0;
    int32_t colorIndex = int32_t(PaletteIndex::Default);
    uint8_t comment : 1;
    uint8_t multiLineComment : 1;
    uint8_t preprocessor : 1;

    explicit EditorGlyph(uint8_t c = 0, PaletteIndex role = PaletteIndex::Default)
        : character(c), colorIndex(int32_t(role)), comment(0), multiLineComment(0), preprocessor(0)
    {
    }
};

using EditorLine = std::vector<EditorGlyph>;

struct EditorState {
    EditorCoordinates selectionStart;
    EditorCoordinates selectionEnd;
    EditorCoordinates cursorPosition;
};

struct EditorUndoRecord {
    std::string added;
    EditorCoordinates addedStart;
    EditorCoordinates addedEnd;
    std::string removed;
    EditorCoordinates removedStart;
    EditorCoordinates removedEnd;
    EditorState before;
    EditorState after;
};

enum class SelectionMode { Normal, Word, Line };

// Where copy, cut and paste go; the default is the UI library's clipboard.
class CodeEditorClipboard {
public:
    virtual ~CodeEditorClipboard() = default;
    virtual std::string get() = 0;
    virtual void set(const std::string& text) = 0;
};

using EditorPalette = std::array<ImU32, size_t(PaletteIndex::Max)>;

class CodeEditorWidget {
public:
    CodeEditorWidget();
    ~CodeEditorWidget();
    CodeEditorWidget(const CodeEditorWidget&) = delete;
    CodeEditorWidget& operator=(const CodeEditorWidget&) = delete;

    static const EditorPalette& DefaultPalette();

    // ---- Text ----
    void SetLanguageDefinition(const CodeLanguageDefinition& definition);
    const CodeLanguageDefinition& GetLanguageDefinition() const { return m_language; }
    void SetText(std::string_view text);
    // Bytes from start to end; every line reached is followed by "\n".
    std::string GetText(const EditorCoordinates& start, const EditorCoordinates& end) const;
    // The whole text with "\n" between lines and none after the last one: what
    // SetText was given, line breaks normalised.
    std::string GetText() const;
    std::string GetSelectedText() const;
    const std::vector<EditorLine>& Lines() const { return m_lines; }
    int32_t GetTotalLines() const { return int32_t(m_lines.size()); }

    // ---- One frame: input, colouring, drawing ----
    void Render(const ImVec2& size = ImVec2(0.0f, 0.0f));
    // The colouring step of one render: the comment pass when due, then up to
    // the per-frame budget of pending lines.
    void Colorize();
    // Queue lines for colouring; count -1 means to the last line.
    void RequestColorize(int32_t fromLine, int32_t count = -1);
    bool ColorizePending() const { return m_colorRangeMin < m_colorRangeMax || m_commentFrom < m_commentTo; }
    // Role of a glyph as drawn: comments first, preprocessor lines mixed in.
    ImU32 GetGlyphColor(const EditorGlyph& glyph) const;

    // ---- Cursor and selection ----
    const EditorState& State() const { return m_state; }
    EditorCoordinates GetCursorPosition() const { return GetActualCursorCoordinates(); }
    void SetCursorPosition(const EditorCoordinates& position);
    void SetSelection(const EditorCoordinates& start, const EditorCoordinates& end,
                      SelectionMode mode = SelectionMode::Normal);
    bool HasSelection() const { return m_state.selectionEnd > m_state.selectionStart; }
    void SelectAll();

    // ---- Editing ----
    // A typed character (UTF-16 unit, "\n" or tab); shift unindents with tab.
    void InsertCharacter(ImWchar character, bool shift);
    void DeleteForward();
    void DeleteBackward();
    void Copy();
    void Cut();
    void Paste();
    void Undo();
    void Redo();
    bool CanUndo() const { return !m_readOnly && m_undoIndex > 0; }
    bool CanRedo() const { return !m_readOnly && m_undoIndex < int32_t(m_undoBuffer.size()); }
    int32_t UndoIndex() const { return m_undoIndex; }
    const std::vector<EditorUndoRecord>& UndoRecords() const { return m_undoBuffer; }

    // ---- Moving ----
    void MoveUp(int32_t amount = 1, bool select = false);
    void MoveDown(int32_t amount = 1, bool select = false);
    void MoveLeft(bool select = false, bool wordMode = false);
    void MoveRight(bool select = false, bool wordMode = false);
    void MoveTop(bool select = false);
    void MoveBottom(bool select = false);
    void MoveHome(bool select = false);
    void MoveEnd(bool select = false);

    // ---- Coordinates ----
    int32_t GetCharacterIndex(const EditorCoordinates& at) const;
    int32_t GetCharacterColumn(int32_t line, int32_t index) const;
    int32_t GetLineMaxColumn(int32_t line) const;
    EditorCoordinates SanitizeCoordinates(const EditorCoordinates& at) const;
    EditorCoordinates FindWordStart(const EditorCoordinates& from) const;
    EditorCoordinates FindWordEnd(const EditorCoordinates& from) const;
    EditorCoordinates FindNextWord(const EditorCoordinates& from) const;
    bool IsOnWordBoundary(const EditorCoordinates& at) const;
    // Text position under a screen point (inside a render, or after one).
    EditorCoordinates ScreenPosToCoordinates(const ImVec2& position) const;
    // Pixel width of the line's characters before the position.
    float TextDistanceToLineStart(const EditorCoordinates& from) const;
    void EnsureCursorVisible();

    // ---- Annotations (line numbers from 1) ----
    std::map<int32_t, std::string>& ErrorMarkers() { return m_errorMarkers; }
    std::set<int32_t>& Breakpoints() { return m_breakpoints; }

    // ---- Settings and flags ----
    void SetClipboard(CodeEditorClipboard* clipboard) { m_clipboard = clipboard; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool IsReadOnly() const { return m_readOnly; }
    void SetOverwrite(bool overwrite) { m_overwrite = overwrite; }
    bool IsOverwrite() const { return m_overwrite; }
    void SetColorizerEnabled(bool enabled) { m_colorizerEnabled = enabled; }
    bool IsColorizerEnabled() const { return m_colorizerEnabled; }
    void SetImGuiChildIgnored(bool ignored) { m_ignoreImGuiChild = ignored; }
    void SetShowWhitespaces(bool show) { m_showWhitespaces = show; }
    void SetHandleKeyboardInputs(bool handle) { m_handleKeyboardInputs = handle; }
    void SetHandleMouseInputs(bool handle) { m_handleMouseInputs = handle; }
    int32_t GetTabSize() const { return m_tabSize; }
    float GetLineHeight() const { return m_charAdvance.y; }
    float GetTextStart() const { return m_textStart; }
    bool IsTextChanged() const { return m_textChanged; }
    bool IsCursorPositionChanged() const { return m_cursorPositionChanged; }
    const EditorPalette& Palette() const { return m_paletteBase; }

private:
    // ---- Model ----
    EditorCoordinates GetActualCursorCoordinates() const { return SanitizeCoordinates(m_state.cursorPosition); }
    int32_t InsertTextAt(EditorCoordinates& where, std::string_view text);
    void DeleteRange(const EditorCoordinates& start, const EditorCoordinates& end);
    void DeleteSelection();
    void RemoveLines(int32_t start, int32_t end);
    EditorLine& InsertLine(int32_t index);
    void AddUndo(EditorUndoRecord& record);
    void UndoRecord(const EditorUndoRecord& record);
    void RedoRecord(const EditorUndoRecord& record);
    void ApplySelectionAfterMove(const EditorCoordinates& oldPosition, bool startSide, bool select,
                                 SelectionMode mode);
    bool IndentSelection(EditorUndoRecord& record, bool shift);

    // ---- Colouring ----
    void ColorizeRange(int32_t fromLine, int32_t toLine);
    // The comment pass from the first changed line until a line past the last
    // changed one starts in the state it started in before.
    void ColorizeComments();
    void MarkCommentsChanged(int32_t fromLine, int32_t toLine);
    bool ColorizeTokenAt(const char* first, const char* last, const char*& tokenBegin, const char*& tokenEnd,
                         PaletteIndex& role) const;

    // ---- Input and drawing ----
    void HandleKeyboardInputs();
    void HandleMouseInputs();
    void Draw();
    int32_t GetPageSize() const;
    std::string GetWordAt(const EditorCoordinates& at) const;

    std::vector<EditorLine> m_lines;
    EditorState m_state;
    std::vector<EditorUndoRecord> m_undoBuffer;
    int32_t m_undoIndex = 0;

    float m_lineSpacing = 1.0f;
    int32_t m_tabSize = 4;
    bool m_overwrite = false;
    bool m_readOnly = false;
    bool m_colorizerEnabled = true;
    bool m_handleKeyboardInputs = true;
    bool m_handleMouseInputs = true;
    bool m_ignoreImGuiChild = false;
    bool m_showWhitespaces = true;
    float m_leftMargin = 10.0f;
    float m_textStart = 20.0f;
    SelectionMode m_selectionMode = SelectionMode::Normal;
    EditorCoordinates m_interactiveStart;
    EditorCoordinates m_interactiveEnd;
    float m_lastClick = -1.0f;
    bool m_textChanged = false;
    bool m_cursorPositionChanged = false;
    bool m_scrollToTop = false;
    bool m_scrollToCursor = false;
    bool m_withinRender = false;
    std::map<int32_t, std::string> m_errorMarkers;
    std::set<int32_t> m_breakpoints;

    CodeLanguageDefinition m_language;
    std::vector<TokenPattern> m_patterns;
    int32_t m_colorRangeMin = 0;
    int32_t m_colorRangeMax = 0;
    // What the comment pass carries from the end of one line into the next.
    struct CommentState {
        bool withinString = false;
        bool withinBlockComment = false;
        // Only carried over a line ending in a backslash.
        bool withinSingleLineComment = false;
        bool withinPreproc = false;
        bool firstChar = true;
        bool operator==(const CommentState&) const = default;
    };
    // The state each line starts in, as the comment pass last left it.
    std::vector<CommentState> m_lineCommentStates;
    // Lines changed since the last comment pass.
    int32_t m_commentFrom = 0;
    int32_t m_commentTo = 0;

    EditorPalette m_paletteBase{};
    EditorPalette m_palette{};
    ImVec2 m_charAdvance = ImVec2(7.0f, 17.0f);
    uint64_t m_startTime = 0;
    std::string m_lineBuffer;

    CodeEditorClipboard* m_clipboard = nullptr;
};
