/*
 * A text editor widget for shader source, drawn with ImGui. Text is held as lines of byte glyphs,
 * and each byte carries its colour role plus comment, block-comment and preprocessor bits. Edits
 * go through a few primitives (InsertTextAt, DeleteRange, InsertLine, RemoveLines), which also
 * shift error markers, breakpoints, per-line comment states and the pending comment range. Each
 * user action stores the removed and added text with their coordinates and the editor state before
 * and after, so undo and redo replay a record backwards or forwards. Colouring is deferred: edits
 * widen a pending token range and a pending comment range, and Colorize works them off, the token
 * range in budgeted chunks.
 */
#include "editor/code_editor.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

// ---- UTF-8 ----

int32_t utf8CharLength(uint8_t c)
{
    // The count of leading one bits in a lead byte gives the length; for example, 0xE2 (1110xxxx)
    // gives 3. Continuation bytes and ASCII both give 1, so a walk that starts in the middle of a
    // character advances one byte at a time.
    if ((c & 0xFE) == 0xFC)
        return 6;
    if ((c & 0xFC) == 0xF8)
        return 5;
    if ((c & 0xF8) == 0xF0)
        return 4;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xE0) == 0xC0)
        return 2;
    return 1;
}

namespace {

bool isUtf8Continuation(uint8_t c)
{
    // Continuation bytes have the form 10xxxxxx.
    return (c & 0xC0) == 0x80;
}

// ASCII only: bytes of multi-byte characters are never blanks or word bytes.
bool isSpace(uint8_t c)
{
    // Tab, line feed, vertical tab, form feed and carriage return (bytes 9 to 13), plus the space
    // character.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isAlnum(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A lone surrogate would become malformed UTF-8: such a character is refused.
int32_t encodeUtf8(char out[5], uint32_t c)
{
    // Surrogates return 0, and so does any value above 0x10FFFF. A return of 0 means the character
    // was refused and nothing was written.
    if (c >= 0xD800 && c <= 0xDFFF)
        return 0;
    if (c < 0x80) {
        out[0] = char(c);
        out[1] = 0;
        return 1;
    }
    if (c < 0x800) {
        // For example, U+00E9 gives 0xC3 0xA9: 0xC0 + (0xE9 >> 6 = 3) and 0x80 + (0xE9 & 0x3F =
        // 0x29).
        out[0] = char(0xC0 + (c >> 6));
        out[1] = char(0x80 + (c & 0x3F));
        out[2] = 0;
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 + (c >> 12));
        out[1] = char(0x80 + ((c >> 6) & 0x3F));
        out[2] = char(0x80 + (c & 0x3F));
        out[3] = 0;
        return 3;
    }
    if (c <= 0x10FFFF) {
        out[0] = char(0xF0 + (c >> 18));
        out[1] = char(0x80 + ((c >> 12) & 0x3F));
        out[2] = char(0x80 + ((c >> 6) & 0x3F));
        out[3] = char(0x80 + (c & 0x3F));
        out[4] = 0;
        return 4;
    }
    return 0;
}

uint64_t nowMilliseconds()
{
    // A steady clock, so the value never runs backwards when the wall clock is changed.
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

class ImGuiClipboard : public CodeEditorClipboard {
public:
    std::string get() override
    {
        // A null clipboard becomes an empty string, which Paste treats as nothing to paste.
        const char* text = ImGui::GetClipboardText();
        return text ? std::string(text) : std::string();
    }
    void set(const std::string& text) override { ImGui::SetClipboardText(text.c_str()); }
};

// Used by Copy, Cut and Paste whenever the widget has no clipboard of its own set.
ImGuiClipboard g_imguiClipboard;

}  // namespace

// ---- Construction ----

const EditorPalette& CodeEditorWidget::DefaultPalette()
{
    // Built once on first use and shared. The constructor copies it into both the base palette and
    // the active one.
    static const EditorPalette palette = {
        IM_COL32(127, 127, 127, 255), IM_COL32(86, 156, 214, 255),  IM_COL32(0, 255, 0, 255),
        IM_COL32(224, 112, 112, 255), IM_COL32(224, 160, 112, 255), IM_COL32(255, 255, 255, 255),
        IM_COL32(128, 128, 64, 255),  IM_COL32(170, 170, 170, 255), IM_COL32(77, 198, 155, 255),
        IM_COL32(160, 64, 192, 255),  IM_COL32(32, 96, 32, 255),    IM_COL32(32, 96, 64, 255),
        IM_COL32(16, 16, 16, 255),    IM_COL32(224, 224, 224, 255), IM_COL32(32, 96, 160, 128),
        IM_COL32(255, 32, 0, 128),    IM_COL32(0, 128, 240, 64),    IM_COL32(0, 112, 112, 255),
        IM_COL32(0, 0, 0, 64),        IM_COL32(128, 128, 128, 64),  IM_COL32(160, 160, 160, 64),
    };
    return palette;
}

CodeEditorWidget::CodeEditorWidget()
    : m_paletteBase(DefaultPalette()), m_palette(DefaultPalette()), m_startTime(nowMilliseconds())
{
    m_lines.emplace_back();
    m_lineCommentStates.resize(1);
    SetLanguageDefinition(CodeLanguageDefinition::HLSL());
}

CodeEditorWidget::~CodeEditorWidget() = default;

void CodeEditorWidget::SetLanguageDefinition(const CodeLanguageDefinition& definition)
{
    // Patterns whose expression is not valid are dropped, so a bad entry only loses its own
    // colouring. Because the definition is stored as a copy, the patterns are rebuilt from that
    // copy.
    m_language = definition;
    m_patterns.clear();
    for (const auto& entry : m_language.tokenRegexStrings) {
        TokenPattern pattern(entry.first, entry.second);
        if (pattern.valid())
            m_patterns.push_back(std::move(pattern));
    }
    // A count of -1 asks for every line to be coloured again under the new rules.
    RequestColorize(0, -1);
}

// ---- Text ----

void CodeEditorWidget::SetText(std::string_view text)
{
    m_lines.clear();
    m_lines.emplace_back();
    for (char c : text) {
        // Carriage returns are dropped, so CRLF text gives the same lines as LF text. For example,
        // "a\r\nb" gives the lines "a" and "b", and a trailing "\n" leaves one empty last line.
        if (c == '\r')
            continue;
        if (c == '\n')
            m_lines.emplace_back();
        else
            m_lines.back().emplace_back(uint8_t(c));
    }
    // Every line restarts in the default comment state; the full colouring request below
    // recomputes the states.
    m_lineCommentStates.assign(m_lines.size(), CommentState());
    m_textChanged = true;
    m_scrollToTop = true;
    // The history is cleared, since its coordinates describe the old text.
    m_undoBuffer.clear();
    m_undoIndex = 0;
    RequestColorize(0, -1);
}

std::string CodeEditorWidget::GetText(const EditorCoordinates& start, const EditorCoordinates& end) const
{
    int32_t line = start.line;
    const int32_t lastLine = end.line;
    // Both ends are turned into byte indices. An end past the last line gives -1, which leaves the
    // walk to stop on the line check alone.
    int32_t index = GetCharacterIndex(start);
    const int32_t endIndex = GetCharacterIndex(end);
    if (line < 0 || index < 0)
        return {};

    // Reserves the bytes of the spanned lines plus one newline each, with an eighth more as slack.
    size_t size = 0;
    for (int32_t i = line; i < std::min(lastLine + 1, GetTotalLines()); ++i)
        size += m_lines[size_t(i)].size() + 1;
    std::string result;
    result.reserve(size + size / 8);

    // The walk goes byte by byte. Passing a line's end emits '\n' and moves to the next line's
    // start, until both the end line and the end index are reached. For example, from (0,2) to
    // (1,1) over the lines "abcd" and "ef" gives "cd\ne".
    while (index < endIndex || line < lastLine) {
        if (line >= GetTotalLines())
            break;
        const EditorLine& glyphs = m_lines[size_t(line)];
        if (index < int32_t(glyphs.size())) {
            result += char(glyphs[size_t(index)].character);
            ++index;
        } else {
            index = 0;
            ++line;
            result += '\n';
        }
    }
    return result;
}

std::string CodeEditorWidget::GetText() const
{
    // The end (line count, 0) lies past the last line, so the walk runs through every line and
    // emits a newline after the last one, which is then popped. One empty line gives "\n" before
    // the pop and "" after it.
    std::string text = GetText(EditorCoordinates(0, 0), EditorCoordinates(GetTotalLines(), 0));
    if (!text.empty())
        text.pop_back();
    return text;
}

std::string CodeEditorWidget::GetSelectedText() const
{
    return GetText(m_state.selectionStart, m_state.selectionEnd);
}

// ---- Coordinates ----

int32_t CodeEditorWidget::GetCharacterIndex(const EditorCoordinates& at) const
{
    // Returns -1 for a line outside the text.
    if (at.line < 0 || at.line >= GetTotalLines())
        return -1;
    const EditorLine& line = m_lines[size_t(at.line)];
    int32_t column = 0;
    int32_t i = 0;
    // Columns are visual: a tab jumps to the next multiple of the tab size, and any other
    // character, whatever its byte length, takes one column. For example, with a tab size of 4,
    // "a\tb" puts 'b' at column 4.
    while (i < int32_t(line.size()) && column < at.column) {
        if (line[size_t(i)].character == '\t')
            column = (column / m_tabSize) * m_tabSize + m_tabSize;
        else
            ++column;
        i += utf8CharLength(line[size_t(i)].character);
    }
    // A column inside a tab's span or past the line's end maps to the byte after that tab or to
    // the line's length.
    return std::min(i, int32_t(line.size()));
}

int32_t CodeEditorWidget::GetCharacterColumn(int32_t lineIndex, int32_t index) const
{
    if (lineIndex < 0 || lineIndex >= GetTotalLines())
        return 0;
    const EditorLine& line = m_lines[size_t(lineIndex)];
    int32_t column = 0;
    int32_t i = 0;
    // The inverse of GetCharacterIndex. An index inside a multi-byte character counts that whole
    // character.
    while (i < index && i < int32_t(line.size())) {
        const uint8_t c = line[size_t(i)].character;
        i += utf8CharLength(c);
        if (c == '\t')
            column = (column / m_tabSize) * m_tabSize + m_tabSize;
        else
            ++column;
    }
    return column;
}

int32_t CodeEditorWidget::GetLineMaxColumn(int32_t lineIndex) const
{
    if (lineIndex < 0 || lineIndex >= GetTotalLines())
        return 0;
    return GetCharacterColumn(lineIndex, int32_t(m_lines[size_t(lineIndex)].size()));
}

EditorCoordinates CodeEditorWidget::SanitizeCoordinates(const EditorCoordinates& at) const
{
    if (at.line >= GetTotalLines()) {
        if (m_lines.empty())
            return EditorCoordinates(0, 0);
        const int32_t last = GetTotalLines() - 1;
        return EditorCoordinates(last, GetLineMaxColumn(last));
    }
    const int32_t line = std::max(at.line, 0);
    return EditorCoordinates(line, std::clamp(at.column, 0, GetLineMaxColumn(line)));
}

EditorCoordinates CodeEditorWidget::FindWordStart(const EditorCoordinates& from) const
{
    if (from.line < 0 || from.line >= GetTotalLines())
        return from;
    const EditorLine& line = m_lines[size_t(from.line)];
    int32_t index = GetCharacterIndex(from);
    if (index >= int32_t(line.size()))
        return from;

    // Blanks are stepped back over first, so a start on spaces selects the word before them.
    while (index > 0 && isSpace(line[size_t(index)].character))
        --index;
    // The word is the run sharing the colour role of the byte reached. Moving left, it stops
    // before a blank or where the byte to the left has another role; continuation bytes are passed
    // without testing.
    const int32_t role = line[size_t(index)].colorIndex;
    while (index > 0) {
        const uint8_t c = line[size_t(index)].character;
        if (!isUtf8Continuation(c)) {
            // When a blank is reached, the word starts one byte after it.
            if (c <= 32 && isSpace(c)) {
                ++index;
                break;
            }
            if (role != line[size_t(index - 1)].colorIndex)
                break;
        }
        --index;
    }
    return EditorCoordinates(from.line, GetCharacterColumn(from.line, index));
}

EditorCoordinates CodeEditorWidget::FindWordEnd(const EditorCoordinates& from) const
{
    if (from.line < 0 || from.line >= GetTotalLines())
        return from;
    const EditorLine& line = m_lines[size_t(from.line)];
    int32_t index = GetCharacterIndex(from);
    if (index >= int32_t(line.size()))
        return from;

    // A run that starts on blanks ends where text starts. A run that starts on text ends at a role
    // change, or, when blanks follow, after all of those blanks, so the end takes in trailing
    // spaces.
    const bool startSpace = isSpace(line[size_t(index)].character);
    const int32_t role = line[size_t(index)].colorIndex;
    while (index < int32_t(line.size())) {
        const EditorGlyph& glyph = line[size_t(index)];
        if (role != glyph.colorIndex)
            break;
        if (startSpace != isSpace(glyph.character)) {
            if (isSpace(glyph.character))
                while (index < int32_t(line.size()) && isSpace(line[size_t(index)].character))
                    ++index;
            break;
        }
        index += utf8CharLength(glyph.character);
    }
    return EditorCoordinates(from.line, GetCharacterColumn(from.line, index));
}

EditorCoordinates CodeEditorWidget::FindNextWord(const EditorCoordinates& from) const
{
    EditorCoordinates at = from;
    if (at.line < 0 || at.line >= GetTotalLines())
        return at;

    // Inside a word, skip stays on until that word ends; the first alphanumeric byte after that is
    // returned. A line change ends any skip, so the next line's first word counts. Running past
    // the last line returns the end of the text.
    int32_t index = GetCharacterIndex(from);
    bool isWord = false;
    bool skip = false;
    if (index < int32_t(m_lines[size_t(at.line)].size())) {
        isWord = isAlnum(m_lines[size_t(at.line)][size_t(index)].character);
        skip = isWord;
    }
    while (!isWord || skip) {
        if (at.line >= GetTotalLines()) {
            const int32_t last = std::max(0, GetTotalLines() - 1);
            return EditorCoordinates(last, GetLineMaxColumn(last));
        }
        const EditorLine& line = m_lines[size_t(at.line)];
        if (index < int32_t(line.size())) {
            isWord = isAlnum(line[size_t(index)].character);
            if (isWord && !skip)
                return EditorCoordinates(at.line, GetCharacterColumn(at.line, index));
            if (!isWord)
                skip = false;
            ++index;
        } else {
            index = 0;
            ++at.line;
            skip = false;
            isWord = false;
        }
    }
    return at;
}

bool CodeEditorWidget::IsOnWordBoundary(const EditorCoordinates& at) const
{
    // Column 0, positions outside the text and positions at or past the line end all count as
    // boundaries.
    if (at.line < 0 || at.line >= GetTotalLines() || at.column == 0)
        return true;
    const EditorLine& line = m_lines[size_t(at.line)];
    const int32_t index = GetCharacterIndex(at);
    if (index <= 0 || index >= int32_t(line.size()))
        return true;
    // With colouring on, a boundary is a change of colour role between the two neighbouring bytes.
    // Without it, a boundary is a change between blank and non-blank.
    if (m_colorizerEnabled)
        return line[size_t(index)].colorIndex != line[size_t(index - 1)].colorIndex;
    return isSpace(line[size_t(index)].character) != isSpace(line[size_t(index - 1)].character);
}

// ---- Cursor and selection ----

void CodeEditorWidget::SetCursorPosition(const EditorCoordinates& position)
{
    if (m_state.cursorPosition != position) {
        m_state.cursorPosition = position;
        m_cursorPositionChanged = true;
        EnsureCursorVisible();
    }
}

void CodeEditorWidget::SetSelection(const EditorCoordinates& start, const EditorCoordinates& end, SelectionMode mode)
{
    const EditorCoordinates oldStart = m_state.selectionStart;
    const EditorCoordinates oldEnd = m_state.selectionEnd;
    // Both ends are clamped and put in order before the mode widens them.
    m_state.selectionStart = SanitizeCoordinates(start);
    m_state.selectionEnd = SanitizeCoordinates(end);
    if (m_state.selectionStart > m_state.selectionEnd)
        std::swap(m_state.selectionStart, m_state.selectionEnd);

    switch (mode) {
    case SelectionMode::Normal:
        break;
    case SelectionMode::Word: {
        // The start snaps back to its word's start. The end moves to its word's end only when it
        // lies inside a word, that is, not at column 0, not at the line end and not on a boundary.
        m_state.selectionStart = FindWordStart(m_state.selectionStart);
        const EditorCoordinates& e = m_state.selectionEnd;
        if (e.line < GetTotalLines() && e.column != 0 &&
            GetCharacterIndex(e) < int32_t(m_lines[size_t(e.line)].size()) && !IsOnWordBoundary(e))
            m_state.selectionEnd = FindWordEnd(FindWordStart(e));
        break;
    }
    case SelectionMode::Line:
        // Whole lines, from column 0 of the first line to the end of the last.
        m_state.selectionStart = EditorCoordinates(m_state.selectionStart.line, 0);
        m_state.selectionEnd =
            EditorCoordinates(m_state.selectionEnd.line, GetLineMaxColumn(m_state.selectionEnd.line));
        break;
    }

    // This flag also signals selection changes, not only cursor moves.
    if (m_state.selectionStart != oldStart || m_state.selectionEnd != oldEnd)
        m_cursorPositionChanged = true;
}

void CodeEditorWidget::SelectAll()
{
    SetSelection(EditorCoordinates(0, 0), EditorCoordinates(GetTotalLines(), 0));
}

// ---- Lines and annotations ----

void CodeEditorWidget::RemoveLines(int32_t start, int32_t end)
{
    // The start index is included and the end index excluded; an empty or reversed span does
    // nothing.
    if (start >= end)
        return;
    const int32_t count = end - start;
    std::map<int32_t, std::string> markers;
    for (auto& marker : m_errorMarkers) {
        // Markers and breakpoints are keyed by 1-based line numbers, so index = number - 1. Those
        // on removed lines are dropped, and those below move up by the count. For example,
        // removing indices 2 and 3 drops the numbers 3 and 4 and turns 6 into 4.
        const int32_t index = marker.first - 1;
        if (index >= start && index < end)
            continue;
        markers.emplace(index >= end ? marker.first - count : marker.first, std::move(marker.second));
    }
    m_errorMarkers = std::move(markers);
    std::set<int32_t> breakpoints;
    for (int32_t number : m_breakpoints) {
        const int32_t index = number - 1;
        if (index >= start && index < end)
            continue;
        breakpoints.insert(index >= end ? number - count : number);
    }
    m_breakpoints = std::move(breakpoints);
    m_lines.erase(m_lines.begin() + start, m_lines.begin() + end);
    m_lineCommentStates.erase(m_lineCommentStates.begin() + start, m_lineCommentStates.begin() + end);
    // Pending changed lines move up with the text below them.
    auto shifted = [start, end, count](int32_t line) { return line >= end ? line - count : std::min(line, start); };
    // A pending line inside the removed block maps to the block's start.
    m_commentFrom = shifted(m_commentFrom);
    m_commentTo = shifted(m_commentTo);
    // The line above the seam and the one now at start get their comment state redone, since the
    // text that joined them changed.
    MarkCommentsChanged(start - 1, start + 1);
}

EditorLine& CodeEditorWidget::InsertLine(int32_t index)
{
    std::map<int32_t, std::string> markers;
    // Numbers on lines at or below the inserted index move down one, so each marker stays with its
    // text.
    for (auto& marker : m_errorMarkers)
        markers.emplace(marker.first - 1 >= index ? marker.first + 1 : marker.first, std::move(marker.second));
    m_errorMarkers = std::move(markers);
    std::set<int32_t> breakpoints;
    for (int32_t number : m_breakpoints)
        breakpoints.insert(number - 1 >= index ? number + 1 : number);
    m_breakpoints = std::move(breakpoints);
    // Its state comes from the next comment pass, which starts above it.
    m_lineCommentStates.insert(m_lineCommentStates.begin() + index, CommentState());
    // Only a live pending range (from < to) is shifted; an empty one is left alone.
    if (m_commentFrom < m_commentTo) {
        if (m_commentFrom > index)
            ++m_commentFrom;
        if (m_commentTo > index)
            ++m_commentTo;
    }
    EditorLine& line = *m_lines.insert(m_lines.begin() + index, EditorLine());
    // The new line and the one above it are queued for the comment pass.
    MarkCommentsChanged(index - 1, index + 1);
    return line;
}

// ---- Editing primitives ----

int32_t CodeEditorWidget::InsertTextAt(EditorCoordinates& where, std::string_view text)
{
    // where is advanced in place to the end of the inserted text, and the return value counts the
    // newlines. A where outside the text inserts nothing and returns 0.
    int32_t index = GetCharacterIndex(where);
    if (index < 0)
        return 0;
    int32_t insertedLines = 0;
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t c = uint8_t(text[i]);
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\n') {
            // A newline splits the line at the byte index: the tail moves to a new line below, and
            // insertion goes on at that line's start.
            EditorLine& newLine = InsertLine(where.line + 1);
            EditorLine& line = m_lines[size_t(where.line)];
            newLine.insert(newLine.end(), line.begin() + index, line.end());
            line.erase(line.begin() + index, line.end());
            ++where.line;
            where.column = 0;
            index = 0;
            ++insertedLines;
            ++i;
            continue;
        }
        EditorLine& line = m_lines[size_t(where.line)];
        int32_t length = utf8CharLength(c);
        // A multi-byte character is copied whole, its length read from the lead byte. A character
        // cut short at the end of the text copies only the bytes present.
        while (length-- > 0 && i < text.size()) {
            line.insert(line.begin() + index, EditorGlyph(uint8_t(text[i])));
            ++index;
            ++i;
        }
        where.column = GetCharacterColumn(where.line, index);
    }
    m_textChanged = true;
    return insertedLines;
}

void CodeEditorWidget::DeleteRange(const EditorCoordinates& start, const EditorCoordinates& end)
{
    // An empty or reversed range, or one starting below the text, changes nothing.
    if (end <= start || start.line >= GetTotalLines())
        return;
    const int32_t startIndex = GetCharacterIndex(start);
    const int32_t endIndex = GetCharacterIndex(end);
    if (start.line == end.line) {
        EditorLine& line = m_lines[size_t(start.line)];
        // An end at or past the line's width erases to the line's end.
        if (end.column >= GetLineMaxColumn(start.line))
            line.erase(line.begin() + startIndex, line.end());
        else
            line.erase(line.begin() + startIndex, line.begin() + endIndex);
    } else {
        EditorLine& first = m_lines[size_t(start.line)];
        first.erase(first.begin() + startIndex, first.end());
        // When the end lies below the last line, the first line is cut and every line after it
        // removed. Otherwise the last line's remainder after the end is joined onto the first
        // line.
        if (end.line < GetTotalLines()) {
            EditorLine& last = m_lines[size_t(end.line)];
            last.erase(last.begin(), last.begin() + std::max(endIndex, 0));
            first.insert(first.end(), last.begin(), last.end());
        }
        RemoveLines(start.line + 1, std::min(end.line + 1, GetTotalLines()));
    }
    m_textChanged = true;
}

void CodeEditorWidget::DeleteSelection()
{
    if (m_state.selectionEnd == m_state.selectionStart)
        return;
    DeleteRange(m_state.selectionStart, m_state.selectionEnd);
    // The selection collapses at its start and the cursor moves there; only that line is queued
    // for colouring.
    SetSelection(m_state.selectionStart, m_state.selectionStart);
    SetCursorPosition(m_state.selectionStart);
    RequestColorize(m_state.selectionStart.line, 1);
}

void CodeEditorWidget::AddUndo(EditorUndoRecord& record)
{
    // Records past the index (undone ones) are dropped, so a new edit after an undo ends the redo
    // chain.
    m_undoBuffer.resize(size_t(m_undoIndex));
    m_undoBuffer.push_back(std::move(record));
    m_undoIndex = int32_t(m_undoBuffer.size());
}

// ---- Typing ----

// Tab over a selection of several lines: every line of it indented by one tab,
// or with shift unindented by a tab or up to a tab's worth of spaces.
bool CodeEditorWidget::IndentSelection(EditorUndoRecord& record, bool shift)
{
    // The range starts at column 0 so that undo puts back whole lines.
    EditorCoordinates start(m_state.selectionStart.line, 0);
    EditorCoordinates end = m_state.selectionEnd;
    const EditorCoordinates originalEnd = end;
    if (end.column == 0 && end.line > 0)
        --end.line;
    end.line = std::min(end.line, GetTotalLines() - 1);
    end.column = GetLineMaxColumn(end.line);

    record.removedStart = start;
    record.removedEnd = end;
    record.removed = GetText(start, end);

    bool modified = false;
    for (int32_t i = start.line; i <= end.line; ++i) {
        EditorLine& line = m_lines[size_t(i)];
        if (shift) {
            if (line.empty())
                continue;
            if (line.front().character == '\t') {
                line.erase(line.begin());
                modified = true;
            } else {
                // With shift, one leading tab goes, or else up to m_tabSize leading spaces. With a
                // tab size of 4, six spaces leave two.
                for (int32_t j = 0; j < m_tabSize && !line.empty() && line.front().character == ' '; ++j) {
                    line.erase(line.begin());
                    modified = true;
                }
            }
        } else {
            line.insert(line.begin(), EditorGlyph('\t'));
            modified = true;
        }
    }
    // If no line changed, as with shift over lines without leading blanks, no record is stored and
    // the selection is kept.
    if (!modified)
        return false;

    EditorCoordinates rangeEnd;
    EditorCoordinates selectionEnd;
    // A selection ending at column 0 still ends at column 0 of the same line; otherwise it ends at
    // the end of the last indented line.
    if (originalEnd.column != 0) {
        rangeEnd = EditorCoordinates(end.line, GetLineMaxColumn(end.line));
        selectionEnd = rangeEnd;
    } else {
        rangeEnd = EditorCoordinates(originalEnd.line - 1, GetLineMaxColumn(originalEnd.line - 1));
        selectionEnd = EditorCoordinates(originalEnd.line, 0);
    }
    record.added = GetText(start, rangeEnd);
    record.addedStart = start;
    record.addedEnd = rangeEnd;
    m_state.selectionStart = start;
    m_state.selectionEnd = selectionEnd;
    record.after = m_state;
    AddUndo(record);
    m_textChanged = true;
    RequestColorize(start.line, end.line - start.line + 1);
    EnsureCursorVisible();
    return true;
}

void CodeEditorWidget::InsertCharacter(ImWchar character, bool shift)
{
    if (m_readOnly)
        return;
    char bytes[5] = {};
    // Characters encodeUtf8 refuses are dropped. A newline bypasses the encoding, since it is
    // handled as a line split below.
    if (character != '\n' && encodeUtf8(bytes, uint32_t(character)) == 0)
        return;

    EditorUndoRecord record;
    record.before = m_state;

    if (HasSelection()) {
        // Tab over a selection spanning several lines indents those lines instead of replacing the
        // selection.
        if (character == '\t' && m_state.selectionStart.line != m_state.selectionEnd.line) {
            IndentSelection(record, shift);
            return;
        }
        record.removed = GetSelectedText();
        record.removedStart = m_state.selectionStart;
        record.removedEnd = m_state.selectionEnd;
        DeleteSelection();
    }

    const EditorCoordinates at = GetActualCursorCoordinates();
    record.addedStart = at;

    if (character == '\n') {
        EditorLine& newLine = InsertLine(at.line + 1);
        EditorLine& line = m_lines[size_t(at.line)];
        // With auto-indentation, the current line's leading spaces and tabs are copied to the new
        // line before the split-off text, and the cursor lands after that indentation.
        if (m_language.autoIndentation)
            for (size_t i = 0; i < line.size() && (line[i].character == ' ' || line[i].character == '\t'); ++i)
                newLine.push_back(EditorGlyph(line[i].character));
        const int32_t indentation = int32_t(newLine.size());
        const int32_t index = GetCharacterIndex(at);
        newLine.insert(newLine.end(), line.begin() + index, line.end());
        line.erase(line.begin() + index, line.end());
        SetCursorPosition(EditorCoordinates(at.line + 1, GetCharacterColumn(at.line + 1, indentation)));
        // The copied indentation is part of the record, so that redo brings it back.
        record.added = '\n';
        for (int32_t i = 0; i < indentation; ++i)
            record.added += char(newLine[size_t(i)].character);
    } else {
        EditorLine& line = m_lines[size_t(at.line)];
        int32_t index = GetCharacterIndex(at);
        // In overwrite mode the whole character under the cursor is replaced. Its bytes are
        // recorded as removed text; at the line's end nothing is overwritten.
        if (m_overwrite && index < int32_t(line.size())) {
            int32_t length = utf8CharLength(line[size_t(index)].character);
            record.removedStart = at;
            record.removedEnd = EditorCoordinates(at.line, GetCharacterColumn(at.line, index + length));
            while (length-- > 0 && index < int32_t(line.size())) {
                record.removed += char(line[size_t(index)].character);
                line.erase(line.begin() + index);
            }
        }
        for (const char* p = bytes; *p; ++p, ++index)
            line.insert(line.begin() + index, EditorGlyph(uint8_t(*p)));
        record.added = bytes;
        SetCursorPosition(EditorCoordinates(at.line, GetCharacterColumn(at.line, index)));
    }

    m_textChanged = true;
    record.addedEnd = GetActualCursorCoordinates();
    record.after = m_state;
    AddUndo(record);
    // Three lines are queued, from the one above through the one below, since a split or a typed
    // delimiter changes its neighbours' colouring.
    RequestColorize(at.line - 1, 3);
    EnsureCursorVisible();
}

void CodeEditorWidget::DeleteForward()
{
    if (m_readOnly || m_lines.empty())
        return;
    EditorUndoRecord record;
    record.before = m_state;

    if (HasSelection()) {
        record.removed = GetSelectedText();
        record.removedStart = m_state.selectionStart;
        record.removedEnd = m_state.selectionEnd;
        DeleteSelection();
    } else {
        const EditorCoordinates at = GetActualCursorCoordinates();
        SetCursorPosition(at);
        EditorLine& line = m_lines[size_t(at.line)];
        // At a line's end the next line is joined on. On the last line nothing happens and no
        // record is stored.
        if (at.column == GetLineMaxColumn(at.line)) {
            if (at.line == GetTotalLines() - 1)
                return;
            record.removed = '\n';
            record.removedStart = at;
            record.removedEnd = EditorCoordinates(at.line + 1, 0);
            const EditorLine& next = m_lines[size_t(at.line + 1)];
            line.insert(line.end(), next.begin(), next.end());
            RemoveLines(at.line + 1, at.line + 2);
        } else {
            const int32_t index = GetCharacterIndex(at);
            record.removedStart = at;
            // One column covers one character of any byte length; the loop below erases all of its
            // bytes.
            record.removedEnd = EditorCoordinates(at.line, at.column + 1);
            record.removed = GetText(record.removedStart, record.removedEnd);
            int32_t length = utf8CharLength(line[size_t(index)].character);
            while (length-- > 0 && index < int32_t(line.size()))
                line.erase(line.begin() + index);
        }
        m_textChanged = true;
        RequestColorize(at.line, 1);
    }
    record.after = m_state;
    AddUndo(record);
}

void CodeEditorWidget::DeleteBackward()
{
    if (m_readOnly || m_lines.empty())
        return;
    EditorUndoRecord record;
    record.before = m_state;

    if (HasSelection()) {
        record.removed = GetSelectedText();
        record.removedStart = m_state.selectionStart;
        record.removedEnd = m_state.selectionEnd;
        DeleteSelection();
    } else {
        const EditorCoordinates at = GetActualCursorCoordinates();
        SetCursorPosition(at);
        if (at.column == 0) {
            if (at.line == 0)
                return;
            const int32_t previous = at.line - 1;
            const int32_t previousEnd = GetLineMaxColumn(previous);
            record.removed = '\n';
            record.removedStart = EditorCoordinates(previous, previousEnd);
            record.removedEnd = EditorCoordinates(at.line, 0);
            const EditorLine& line = m_lines[size_t(at.line)];
            EditorLine& previousLine = m_lines[size_t(previous)];
            previousLine.insert(previousLine.end(), line.begin(), line.end());
            // The removed line's marker, number at.line + 1, moves to the line above, replacing
            // any marker already there. This happens before RemoveLines, which would otherwise
            // drop it along with the line.
            auto marker = m_errorMarkers.find(at.line + 1);
            if (marker != m_errorMarkers.end()) {
                std::string message = std::move(marker->second);
                m_errorMarkers.erase(marker);
                m_errorMarkers[at.line] = std::move(message);
            }
            RemoveLines(at.line, at.line + 1);
            m_state.cursorPosition = EditorCoordinates(previous, previousEnd);
        } else {
            EditorLine& line = m_lines[size_t(at.line)];
            const int32_t end = GetCharacterIndex(at);
            int32_t index = end - 1;
            // Steps back over continuation bytes to the lead byte, so Backspace removes a whole
            // multi-byte character.
            while (index > 0 && isUtf8Continuation(line[size_t(index)].character))
                --index;
            record.removedEnd = at;
            record.removedStart = EditorCoordinates(at.line, GetCharacterColumn(at.line, index));
            for (int32_t i = index; i < end; ++i)
                record.removed += char(line[size_t(i)].character);
            line.erase(line.begin() + index, line.begin() + end);
            m_state.cursorPosition = record.removedStart;
        }
        m_cursorPositionChanged = true;
        m_textChanged = true;
        EnsureCursorVisible();
        RequestColorize(m_state.cursorPosition.line, 1);
    }
    record.after = m_state;
    AddUndo(record);
}

// ---- Clipboard ----

void CodeEditorWidget::Copy()
{
    CodeEditorClipboard& clipboard = m_clipboard ? *m_clipboard : g_imguiClipboard;
    if (HasSelection()) {
        clipboard.set(GetSelectedText());
    } else if (m_lines.size() > 1 || !m_lines.front().empty()) {
        const EditorLine& line = m_lines[size_t(GetActualCursorCoordinates().line)];
        std::string text;
        text.reserve(line.size());
        for (const EditorGlyph& glyph : line)
            text += char(glyph.character);
        clipboard.set(text);
    }
}

void CodeEditorWidget::Cut()
{
    // Read-only editors copy without deleting.
    if (m_readOnly) {
        Copy();
        return;
    }
    if (!HasSelection())
        return;
    EditorUndoRecord record;
    record.before = m_state;
    // The removed text and its range are taken before Copy and DeleteSelection change the state.
    record.removed = GetSelectedText();
    record.removedStart = m_state.selectionStart;
    record.removedEnd = m_state.selectionEnd;
    Copy();
    DeleteSelection();
    record.after = m_state;
    AddUndo(record);
}

void CodeEditorWidget::Paste()
{
    if (m_readOnly)
        return;
    CodeEditorClipboard& clipboard = m_clipboard ? *m_clipboard : g_imguiClipboard;
    const std::string text = clipboard.get();
    if (text.empty())
        return;

    EditorUndoRecord record;
    record.before = m_state;
    if (HasSelection()) {
        record.removed = GetSelectedText();
        record.removedStart = m_state.selectionStart;
        record.removedEnd = m_state.selectionEnd;
        DeleteSelection();
    }
    record.added = text;
    record.addedStart = GetActualCursorCoordinates();

    EditorCoordinates at = record.addedStart;
    // The returned newline count sizes the colouring request below; at ends at the pasted text's
    // end.
    const int32_t lines = InsertTextAt(at, text);
    SetSelection(at, at);
    SetCursorPosition(at);
    // Queues the lines from the one above through one line past the inserted newlines.
    RequestColorize(record.addedStart.line - 1, lines + 2);

    record.addedEnd = GetActualCursorCoordinates();
    record.after = m_state;
    AddUndo(record);
}

// ---- Undo ----

void CodeEditorWidget::UndoRecord(const EditorUndoRecord& record)
{
    // Added text is taken out first, then removed text put back, reversing the order the edit
    // applied them. The state from before the edit then restores cursor and selection.
    if (!record.added.empty()) {
        DeleteRange(record.addedStart, record.addedEnd);
        RequestColorize(record.addedStart.line - 1, record.addedEnd.line - record.addedStart.line + 2);
    }
    if (!record.removed.empty()) {
        EditorCoordinates at = record.removedStart;
        InsertTextAt(at, record.removed);
        RequestColorize(record.removedStart.line - 1, record.removedEnd.line - record.removedStart.line + 2);
    }
    m_state = record.before;
    m_cursorPositionChanged = true;
    EnsureCursorVisible();
}

void CodeEditorWidget::RedoRecord(const EditorUndoRecord& record)
{
    if (!record.removed.empty()) {
        // Redo applies the record in the edit's own order: removal first, then insertion, ending
        // with the state after.
        DeleteRange(record.removedStart, record.removedEnd);
        // As undo does: one line more than the record spans, so that its last
        // line is coloured again too.
        RequestColorize(record.removedStart.line - 1, record.removedEnd.line - record.removedStart.line + 2);
    }
    if (!record.added.empty()) {
        EditorCoordinates at = record.addedStart;
        InsertTextAt(at, record.added);
        RequestColorize(record.addedStart.line - 1, record.addedEnd.line - record.addedStart.line + 2);
    }
    m_state = record.after;
    m_cursorPositionChanged = true;
    EnsureCursorVisible();
}

void CodeEditorWidget::Undo()
{
    if (!CanUndo())
        return;
    // m_undoIndex counts applied records. Undo steps it down and reverts that record; redo
    // reapplies the record at the index and steps it up.
    --m_undoIndex;
    UndoRecord(m_undoBuffer[size_t(m_undoIndex)]);
}

void CodeEditorWidget::Redo()
{
    if (!CanRedo())
        return;
    RedoRecord(m_undoBuffer[size_t(m_undoIndex)]);
    ++m_undoIndex;
}

// ---- Moving ----

// Without select both ends follow the cursor. With select the end the cursor
// was on follows it; otherwise a new selection runs from the old position to
// the new one (startSide: the new cursor is the selection's start).
void CodeEditorWidget::ApplySelectionAfterMove(const EditorCoordinates& oldPosition, bool startSide, bool select,
                                               SelectionMode mode)
{
    const EditorCoordinates cursor = m_state.cursorPosition;
    if (select) {
        // The selection end sitting at the old position follows the cursor. For example, with a
        // selection from (3,0) to (3,5) and the cursor at (3,5), shift-right moves only the end.
        if (oldPosition == m_interactiveStart) {
            m_interactiveStart = cursor;
        } else if (oldPosition == m_interactiveEnd) {
            m_interactiveEnd = cursor;
        } else if (startSide) {
            m_interactiveStart = cursor;
            m_interactiveEnd = oldPosition;
        } else {
            m_interactiveStart = oldPosition;
            m_interactiveEnd = cursor;
        }
    } else {
        m_interactiveStart = m_interactiveEnd = cursor;
    }
    SetSelection(m_interactiveStart, m_interactiveEnd, mode);
    EnsureCursorVisible();
}

void CodeEditorWidget::MoveUp(int32_t amount, bool select)
{
    const EditorCoordinates old = m_state.cursorPosition;
    // The column is kept even when the new line is shorter. Only the selection is clamped, through
    // SetSelection.
    m_state.cursorPosition.line = std::max(0, m_state.cursorPosition.line - amount);
    if (old == m_state.cursorPosition)
        return;
    m_cursorPositionChanged = true;
    ApplySelectionAfterMove(old, true, select, SelectionMode::Normal);
}

void CodeEditorWidget::MoveDown(int32_t amount, bool select)
{
    const EditorCoordinates old = m_state.cursorPosition;
    // Clamped to the last line, so moving down on it changes nothing and returns early.
    m_state.cursorPosition.line = std::clamp(m_state.cursorPosition.line + amount, 0, GetTotalLines() - 1);
    if (old == m_state.cursorPosition)
        return;
    m_cursorPositionChanged = true;
    ApplySelectionAfterMove(old, false, select, SelectionMode::Normal);
}

void CodeEditorWidget::MoveLeft(bool select, bool wordMode)
{
    if (m_lines.empty())
        return;
    const EditorCoordinates old = m_state.cursorPosition;
    m_state.cursorPosition = GetActualCursorCoordinates();
    int32_t line = m_state.cursorPosition.line;
    int32_t index = GetCharacterIndex(m_state.cursorPosition);
    if (index == 0) {
        if (line > 0) {
            --line;
            index = int32_t(m_lines[size_t(line)].size());
        }
    } else {
        --index;
        while (index > 0 && isUtf8Continuation(m_lines[size_t(line)][size_t(index)].character))
            --index;
    }
    m_state.cursorPosition = EditorCoordinates(line, GetCharacterColumn(line, index));
    if (wordMode)
        m_state.cursorPosition = FindWordStart(m_state.cursorPosition);
    if (m_state.cursorPosition != old)
        m_cursorPositionChanged = true;
    ApplySelectionAfterMove(old, true, select,
                            select && wordMode ? SelectionMode::Word : SelectionMode::Normal);
}

void CodeEditorWidget::MoveRight(bool select, bool wordMode)
{
    const EditorCoordinates old = m_state.cursorPosition;
    if (m_lines.empty() || old.line >= GetTotalLines())
        return;
    const EditorCoordinates at = GetActualCursorCoordinates();
    const EditorLine& line = m_lines[size_t(at.line)];
    int32_t index = GetCharacterIndex(at);
    if (index >= int32_t(line.size())) {
        // At the end of the last line nothing moves. At any other line end the cursor goes to the
        // next line's start.
        if (at.line >= GetTotalLines() - 1)
            return;
        m_state.cursorPosition = EditorCoordinates(at.line + 1, 0);
    } else {
        index += utf8CharLength(line[size_t(index)].character);
        m_state.cursorPosition = EditorCoordinates(at.line, GetCharacterColumn(at.line, index));
        if (wordMode)
            m_state.cursorPosition = FindNextWord(m_state.cursorPosition);
    }
    if (m_state.cursorPosition != old)
        m_cursorPositionChanged = true;
    ApplySelectionAfterMove(old, false, select,
                            select && wordMode ? SelectionMode::Word : SelectionMode::Normal);
}

void CodeEditorWidget::MoveTop(bool select)
{
    const EditorCoordinates old = m_state.cursorPosition;
    SetCursorPosition(EditorCoordinates(0, 0));
    if (m_state.cursorPosition == old)
        return;
    if (select) {
        m_interactiveEnd = old;
        m_interactiveStart = m_state.cursorPosition;
    } else {
        m_interactiveStart = m_interactiveEnd = m_state.cursorPosition;
    }
    SetSelection(m_interactiveStart, m_interactiveEnd);
}

void CodeEditorWidget::MoveBottom(bool select)
{
    const EditorCoordinates old = m_state.cursorPosition;
    // Bottom is column 0 of the last line, not its end.
    const EditorCoordinates position(GetTotalLines() - 1, 0);
    SetCursorPosition(position);
    if (select) {
        m_interactiveStart = old;
        m_interactiveEnd = position;
    } else {
        m_interactiveStart = m_interactiveEnd = position;
    }
    SetSelection(m_interactiveStart, m_interactiveEnd);
}

void CodeEditorWidget::MoveHome(bool select)
{
    const EditorCoordinates old = m_state.cursorPosition;
    SetCursorPosition(EditorCoordinates(m_state.cursorPosition.line, 0));
    if (m_state.cursorPosition == old)
        return;
    ApplySelectionAfterMove(old, true, select, SelectionMode::Normal);
}

void CodeEditorWidget::MoveEnd(bool select)
{
    const EditorCoordinates old = m_state.cursorPosition;
    SetCursorPosition(EditorCoordinates(old.line, GetLineMaxColumn(old.line)));
    if (m_state.cursorPosition == old)
        return;
    ApplySelectionAfterMove(old, false, select, SelectionMode::Normal);
}

// ---- Colouring ----

void CodeEditorWidget::RequestColorize(int32_t fromLine, int32_t count)
{
    // A count of -1 means through the last line. Otherwise the end is from + count, computed in 64
    // bits so that a huge count cannot overflow, and capped at the line count.
    const int32_t toLine =
        count == -1 ? GetTotalLines() : std::min(GetTotalLines(), int32_t(std::min<int64_t>(
                                                                     int64_t(fromLine) + count, INT32_MAX)));
    // The pending range only grows, and its start never drops below 0.
    m_colorRangeMin = std::max(0, std::min(m_colorRangeMin, fromLine));
    m_colorRangeMax = std::max(m_colorRangeMax, toLine);
    m_colorRangeMax = std::max(m_colorRangeMin, m_colorRangeMax);
    // The comment pass for the same lines is queued as well.
    MarkCommentsChanged(fromLine, toLine);
}

void CodeEditorWidget::MarkCommentsChanged(int32_t fromLine, int32_t toLine)
{
    fromLine = std::max(0, fromLine);
    toLine = std::min(toLine, GetTotalLines());
    if (fromLine >= toLine)
        return;
    // An empty pending range (from >= to) is replaced, while a live one is merged with the new
    // lines.
    if (m_commentFrom < m_commentTo) {
        m_commentFrom = std::min(m_commentFrom, fromLine);
        m_commentTo = std::max(m_commentTo, toLine);
    } else {
        m_commentFrom = fromLine;
        m_commentTo = toLine;
    }
}

void CodeEditorWidget::Colorize()
{
    if (m_lines.empty() || !m_colorizerEnabled)
        return;
    // Comments are done first, in full. Tokens are coloured at most budget lines per call; for
    // example, a 25000-line text with a tokenizer takes three calls.
    if (m_commentFrom < m_commentTo)
        ColorizeComments();
    if (m_colorRangeMin < m_colorRangeMax) {
        const int32_t budget = m_language.tokenize ? 10000 : 10;
        const int32_t to = std::min(m_colorRangeMin + budget, m_colorRangeMax);
        ColorizeRange(m_colorRangeMin, to);
        m_colorRangeMin = to;
        // Once caught up, the range resets to empty (min INT32_MAX, max 0), so the next request's
        // min and max start from nothing.
        if (m_colorRangeMax == m_colorRangeMin) {
            m_colorRangeMin = INT32_MAX;
            m_colorRangeMax = 0;
        }
    }
}

bool CodeEditorWidget::ColorizeTokenAt(const char* first, const char* last, const char*& tokenBegin,
                                       const char*& tokenEnd, PaletteIndex& role) const
{
    // The language's tokenizer is tried first. A match that does not advance past first falls
    // through to the patterns, where the first non-empty match in their order wins.
    if (m_language.tokenize && m_language.tokenize(first, last, tokenBegin, tokenEnd, role) && tokenEnd > first)
        return true;
    for (const TokenPattern& pattern : m_patterns) {
        const size_t length = pattern.match(first, last);
        if (length > 0) {
            tokenBegin = first;
            tokenEnd = first + length;
            role = pattern.role();
            return true;
        }
    }
    return false;
}

void CodeEditorWidget::ColorizeRange(int32_t fromLine, int32_t toLine)
{
    if (m_lines.empty() || fromLine >= toLine)
        return;
    const int32_t end = std::min(toLine, GetTotalLines());
    std::string buffer;
    std::string id;
    for (int32_t lineIndex = fromLine; lineIndex < end; ++lineIndex) {
        EditorLine& line = m_lines[size_t(lineIndex)];
        if (line.empty())
            continue;
        // The line's bytes are copied into a flat buffer for the matchers, and every byte is reset
        // to Default first.
        buffer.resize(line.size());
        for (size_t j = 0; j < line.size(); ++j) {
            buffer[j] = char(line[j].character);
            line[j].colorIndex = int32_t(PaletteIndex::Default);
        }
        const char* bufferBegin = buffer.data();
        const char* bufferEnd = bufferBegin + buffer.size();
        const char* first = bufferBegin;
        while (first < bufferEnd) {
            const char* tokenBegin = nullptr;
            const char* tokenEnd = nullptr;
            PaletteIndex role = PaletteIndex::Default;
            if (!ColorizeTokenAt(first, bufferEnd, tokenBegin, tokenEnd, role)) {
                // Bytes no matcher takes keep Default and are passed one at a time.
                ++first;
                continue;
            }
            if (role == PaletteIndex::Identifier) {
                id.assign(tokenBegin, tokenEnd);
                // Case-insensitive languages look identifiers up upper-cased, for ASCII letters
                // only.
                if (!m_language.caseSensitive)
                    std::transform(id.begin(), id.end(), id.begin(),
                                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
                // On a preprocessor line only preprocessor words are recognised. Elsewhere,
                // keywords win over known identifiers, which win over preprocessor words.
                if (line[size_t(first - bufferBegin)].preprocessor) {
                    if (m_language.preprocIdentifiers.count(id))
                        role = PaletteIndex::PreprocIdentifier;
                } else if (m_language.keywords.count(id)) {
                    role = PaletteIndex::Keyword;
                } else if (m_language.identifiers.count(id)) {
                    role = PaletteIndex::KnownIdentifier;
                } else if (m_language.preprocIdentifiers.count(id)) {
                    role = PaletteIndex::PreprocIdentifier;
                }
            }
            for (const char* p = tokenBegin; p < tokenEnd; ++p)
                line[size_t(p - bufferBegin)].colorIndex = int32_t(role);
            first = tokenEnd;
        }
    }
}

// The comment, block-comment and preprocessor bits, line by line from the
// first changed line; strings hide comment delimiters. A line depends only on
// its text and the state it starts in, so the walk ends at the first line past
// the changed ones that starts in the state it started in before. It runs
// after every edit, so the delimiters are tested by their first byte before
// any compare.
void CodeEditorWidget::ColorizeComments()
{
    const int32_t endLine = GetTotalLines();
    const int32_t changedTo = std::min(m_commentTo, endLine);
    int32_t lineIndex = std::clamp(m_commentFrom, 0, endLine);
    // The pending range is cleared up front; the walk below covers it from its start.
    m_commentFrom = 0;
    m_commentTo = 0;
    m_lineCommentStates.resize(size_t(endLine));
    const std::string& startString = m_language.commentStart;
    const std::string& endString = m_language.commentEnd;
    const std::string& singleString = m_language.singleLineComment;
    const uint8_t preprocChar = uint8_t(m_language.preprocChar);
    // -1 equals no byte value, so an empty delimiter never matches.
    const int startFirst = startString.empty() ? -1 : uint8_t(startString.front());
    const int singleFirst = singleString.empty() ? -1 : uint8_t(singleString.front());
    const int endLast = endString.empty() ? -1 : uint8_t(endString.back());

    auto matches = [](const std::string& pattern, const EditorLine& line, size_t from) {
        if (from + pattern.size() > line.size())
            return false;
        for (size_t k = 0; k < pattern.size(); ++k)
            if (line[from + k].character != uint8_t(pattern[k]))
                return false;
        return true;
    };

    CommentState state = lineIndex == 0 ? CommentState() : m_lineCommentStates[size_t(lineIndex)];
    for (; lineIndex < endLine; ++lineIndex) {
        // Past the changed lines, a line already stored with the incoming state will colour as
        // before, so the walk stops there. For example, typing inside a line comment stops at the
        // line after it.
        if (lineIndex >= changedTo && m_lineCommentStates[size_t(lineIndex)] == state)
            break;
        m_lineCommentStates[size_t(lineIndex)] = state;

        EditorLine& line = m_lines[size_t(lineIndex)];
        bool withinString = state.withinString;
        bool withinSingleLineComment = state.withinSingleLineComment;
        bool withinPreproc = state.withinPreproc;
        bool firstChar = state.firstChar;
        bool concatenate = false;
        const size_t size = line.size();
        // Within this line the open block comment starts before it, on it, or not at all.
        size_t commentFrom = state.withinBlockComment ? 0 : SIZE_MAX;
        size_t index = 0;
        while (index < size) {
            const uint8_t c = line[index].character;
            // firstChar stays true only across leading blanks and preprocessor characters, so the
            // preprocessor character counts only at a line's start.
            if (firstChar && c != preprocChar && !isSpace(c))
                firstChar = false;
            // A backslash as the last byte carries the single-line comment and preprocessor state
            // on into the next line.
            if (index == size - 1 && c == '\\')
                concatenate = true;
            const size_t lead = index;
            if (withinString) {
                line[index].multiLineComment = index >= commentFrom;
                // Inside a string, a doubled quote stays in the string and a backslash also takes
                // the next byte. Both bytes keep the block-comment bit of their position.
                if (c == '"') {
                    if (index + 1 < size && line[index + 1].character == '"') {
                        ++index;
                        line[index].multiLineComment = index >= commentFrom;
                    } else {
                        withinString = false;
                    }
                } else if (c == '\\') {
                    ++index;
                    if (index < size)
                        line[index].multiLineComment = index >= commentFrom;
                }
            } else {
                if (firstChar && c == preprocChar)
                    withinPreproc = true;
                if (c == '"') {
                    withinString = true;
                    line[index].multiLineComment = index >= commentFrom;
                } else {
                    // A single-line opener takes precedence; a block opener counts only outside a
                    // single-line comment.
                    if (int(c) == singleFirst && matches(singleString, line, index)) {
                        withinSingleLineComment = true;
                    } else if (!withinSingleLineComment && int(c) == startFirst && matches(startString, line, index)) {
                        // min keeps the earliest block opener on the line.
                        commentFrom = std::min(commentFrom, index);
                    }
                    line[index].multiLineComment = index >= commentFrom;
                    line[index].comment = withinSingleLineComment;
                    // The end delimiter is tested at its last byte by matching backwards. The
                    // closing byte itself has already received the block-comment bit, and the
                    // block ends after it.
                    if (int(c) == endLast && index + 1 >= endString.size() &&
                        matches(endString, line, index + 1 - endString.size()))
                        commentFrom = SIZE_MAX;
                }
            }
            line[lead].preprocessor = withinPreproc;
            if (index < size)
                line[index].preprocessor = withinPreproc;
            // ASCII bytes advance by one. After a lead byte, or a string escape or doubled quote,
            // the bytes passed over receive the lead's bits.
            if (c < 0x80 && index == lead) {
                index = lead + 1;
                continue;
            }
            // The bytes after a lead byte share its bits.
            const size_t next = std::max(index + 1, lead + size_t(utf8CharLength(c)));
            for (size_t k = lead + 1; k < next && k < size; ++k) {
                if (k == index)
                    continue;
                line[k].comment = line[lead].comment;
                line[k].multiLineComment = line[lead].multiLineComment;
                line[k].preprocessor = withinPreproc;
            }
            index = next;
        }
        // A line ending in a backslash goes on in the next one.
        state.withinString = withinString;
        // Block comments and strings carry over to the next line without a backslash; single-line
        // comments and preprocessor lines carry over only with one.
        state.withinBlockComment = commentFrom != SIZE_MAX;
        state.withinSingleLineComment = concatenate && withinSingleLineComment;
        state.withinPreproc = concatenate && withinPreproc;
        state.firstChar = !concatenate || firstChar;
    }
}

ImU32 CodeEditorWidget::GetGlyphColor(const EditorGlyph& glyph) const
{
    if (!m_colorizerEnabled)
        return m_palette[size_t(PaletteIndex::Default)];
    // A single-line comment wins over a block comment, which wins over the token role.
    if (glyph.comment)
        return m_palette[size_t(PaletteIndex::Comment)];
    if (glyph.multiLineComment)
        return m_palette[size_t(PaletteIndex::MultiLineComment)];
    // Roles out of range are clamped into the palette.
    const int32_t role = std::clamp(glyph.colorIndex, 0, int32_t(PaletteIndex::Max) - 1);
    const ImU32 color = m_palette[size_t(role)];
    if (!glyph.preprocessor)
        return color;
    const ImU32 preprocessor = m_palette[size_t(PaletteIndex::Preprocessor)];
    ImU32 mixed = 0;
    // Preprocessor glyphs blend each 8-bit channel, alpha included, halfway with the Preprocessor
    // colour. For example, channels of 200 and 100 give 150.
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t a = (color >> shift) & 0xFF;
        const uint32_t b = (preprocessor >> shift) & 0xFF;
        mixed |= ((a + b) / 2) << shift;
    }
    return mixed;
}
