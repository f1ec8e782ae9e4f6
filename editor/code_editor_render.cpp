// The ImGui side of the code editor: one frame of input, colouring and
// drawing, the position under a point and the scrolling that keeps the cursor
// in view.

#include "editor/code_editor.h"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Milliseconds on the steady clock, which only moves forward, so the cursor blink in Draw is
// measured against m_startTime without jumps when the wall clock changes.
uint64_t nowMilliseconds()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Pixel width of the bytes from begin up to end, or up to the terminating zero when end is null,
// in the current font and size with no wrapping; it needs a current ImGui font.
float textWidth(const char* begin, const char* end = nullptr)
{
    return ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0f, begin, end).x;
}

// The offset after a tab that starts at x.
float nextTabStop(float x, int32_t tabSize, float spaceWidth)
{
    // A stop falls every tabSize spaces. With tabSize 4 and a space of 7 px the stop is 28: x = 0
    // gives 28, x = 26 gives 28, and x = 27 gives 56, since the +1 sends a tab that starts within
    // a pixel of a stop to the stop after it.
    const float stop = float(tabSize) * spaceWidth;
    return (1.0f + std::floor((1.0f + x) / stop)) * stop;
}

}  // namespace

// ---- Frame ----

void CodeEditorWidget::Render(const ImVec2& size)
{
    // While this flag is set, EnsureCursorVisible scrolls at once instead of deferring. The two
    // change flags are cleared here, so after Render they describe only this frame.
    m_withinRender = true;
    m_textChanged = false;
    m_cursorPositionChanged = false;

    // The background colour and zero item spacing are pushed before the child window opens so it
    // uses them. They are popped last, in reverse order, after EndChild.
    ImGui::PushStyleColor(ImGuiCol_ChildBg,
                          ImGui::ColorConvertU32ToFloat4(m_paletteBase[size_t(PaletteIndex::Background)]));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    // When the child is skipped, every window query below (focus, hover, scroll, size) acts on
    // whatever window the host has open.
    if (!m_ignoreImGuiChild)
        ImGui::BeginChild("Shader Editor", size, false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar |
                              ImGuiWindowFlags_NoMove);

    // The line height is known before the keys move by pages.
    m_charAdvance = ImVec2(textWidth("#"), (ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y) * m_lineSpacing);
    // Keys and mouse are handled before Colorize and Draw, so this frame's edits are queued for
    // colouring and drawn in the same frame. The keyboard-focus push is undone at the end under
    // the same flag.
    if (m_handleKeyboardInputs) {
        HandleKeyboardInputs();
        ImGui::PushAllowKeyboardFocus(true);
    }
    if (m_handleMouseInputs)
        HandleMouseInputs();

    // Colouring runs after input, so lines queued by edits made this frame are picked up. It stays
    // within the per-frame budget, so a large change can take several frames to colour fully.
    Colorize();
    Draw();

    if (m_handleKeyboardInputs)
        ImGui::PopAllowKeyboardFocus();
    if (!m_ignoreImGuiChild)
        ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // Once this is cleared, calls to EnsureCursorVisible made outside a render only set
    // m_scrollToCursor, and the next Draw acts on it.
    m_withinRender = false;
}

// ---- Keyboard and mouse ----

int32_t CodeEditorWidget::GetPageSize() const
{
    // Lines that fit in the window, less 20 px. At a window height of 360 and a line height of 17
    // this is floor(340 / 17) = 20, so PageUp and PageDown move 16 lines.
    const float height = ImGui::GetWindowHeight() - 20.0f;
    return int32_t(std::floor(height / m_charAdvance.y));
}

void CodeEditorWidget::HandleKeyboardInputs()
{
    ImGuiIO& io = ImGui::GetIO();
    const bool shift = io.KeyShift;
    // With macOS behaviour on, Cmd takes the role of Ctrl and Ctrl takes the role of Alt, for
    // every shortcut below.
    const bool ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
    const bool alt = io.ConfigMacOSXBehaviors ? io.KeyCtrl : io.KeyAlt;

    // Only a focused window takes keys. The Want flags then tell the host not to act on the keys
    // itself and to keep sending text input.
    if (!ImGui::IsWindowFocused())
        return;
    if (ImGui::IsWindowHovered())
        ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    io.WantCaptureKeyboard = true;
    io.WantTextInput = true;

    // Held keys repeat. The else-if chain runs at most one command per frame and the first match
    // wins, so order matters: Alt+Backspace is checked as undo before plain Backspace deletes, and
    // Ctrl+Home before Home. Only the branches marked ro are shut off by read-only mode.
    auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); };
    const bool ro = m_readOnly;
    if (!ro && ctrl && !shift && !alt && pressed(ImGuiKey_Z))
        Undo();
    else if (!ro && !ctrl && !shift && alt && pressed(ImGuiKey_Backspace))
        Undo();
    else if (!ro && ctrl && !shift && !alt && pressed(ImGuiKey_Y))
        Redo();
    else if (!ctrl && !alt && pressed(ImGuiKey_UpArrow))
        MoveUp(1, shift);
    else if (!ctrl && !alt && pressed(ImGuiKey_DownArrow))
        MoveDown(1, shift);
    else if (!alt && pressed(ImGuiKey_LeftArrow))
        MoveLeft(shift, ctrl);
    else if (!alt && pressed(ImGuiKey_RightArrow))
        MoveRight(shift, ctrl);
    else if (!alt && pressed(ImGuiKey_PageUp))
        MoveUp(GetPageSize() - 4, shift);
    else if (!alt && pressed(ImGuiKey_PageDown))
        MoveDown(GetPageSize() - 4, shift);
    else if (ctrl && !alt && pressed(ImGuiKey_Home))
        MoveTop(shift);
    else if (ctrl && !alt && pressed(ImGuiKey_End))
        MoveBottom(shift);
    else if (!ctrl && !alt && pressed(ImGuiKey_Home))
        MoveHome(shift);
    else if (!ctrl && !alt && pressed(ImGuiKey_End))
        MoveEnd(shift);
    else if (!ro && !ctrl && !shift && !alt && pressed(ImGuiKey_Delete))
        DeleteForward();
    else if (!ro && !ctrl && !shift && !alt && pressed(ImGuiKey_Backspace))
        DeleteBackward();
    else if (!ctrl && !shift && !alt && pressed(ImGuiKey_Insert))
        m_overwrite = !m_overwrite;
    else if (ctrl && !shift && !alt && pressed(ImGuiKey_Insert))
        Copy();
    else if (ctrl && !shift && !alt && pressed(ImGuiKey_C))
        Copy();
    else if (!ro && !ctrl && shift && !alt && pressed(ImGuiKey_Insert))
        Paste();
    else if (!ro && ctrl && !shift && !alt && pressed(ImGuiKey_V))
        Paste();
    else if (ctrl && !shift && !alt && pressed(ImGuiKey_X))
        Cut();
    else if (!ctrl && shift && !alt && pressed(ImGuiKey_Delete))
        Cut();
    else if (ctrl && !shift && !alt && pressed(ImGuiKey_A))
        SelectAll();
    else if (!ro && !ctrl && !shift && !alt && pressed(ImGuiKey_Enter))
        InsertCharacter('\n', false);
    else if (!ro && !ctrl && !alt && pressed(ImGuiKey_Tab))
        InsertCharacter('\t', shift);

    // Typed text comes from ImGui's character queue. Zero and control codes below 32 are dropped
    // except '\n', so a tab arrives only through the Tab key branch and is not inserted twice. The
    // queue is emptied afterwards; in read-only mode it is left untouched.
    if (!ro && !io.InputQueueCharacters.empty()) {
        for (int i = 0; i < io.InputQueueCharacters.Size; ++i) {
            const ImWchar c = io.InputQueueCharacters[i];
            if (c != 0 && (c == '\n' || c >= 32))
                InsertCharacter(c, shift);
        }
        io.InputQueueCharacters.resize(0);
    }
}

void CodeEditorWidget::HandleMouseInputs()
{
    ImGuiIO& io = ImGui::GetIO();
    const bool shift = io.KeyShift;
    const bool ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
    const bool alt = io.ConfigMacOSXBehaviors ? io.KeyCtrl : io.KeyAlt;
    // The mouse is ignored unless it is over the window, and also whenever Shift or Alt is held.
    if (!ImGui::IsWindowHovered() || shift || alt)
        return;

    const bool click = ImGui::IsMouseClicked(0);
    const bool doubleClick = ImGui::IsMouseDoubleClicked(0);
    const float now = float(ImGui::GetTime());
    // ImGui reports no triple click, so one is a plain click within the double-click time of the
    // last double click. Example: a double click at 1.00 s sets m_lastClick to 1.00; a click at
    // 1.20 s with a 0.30 s limit is a triple click.
    const bool tripleClick =
        click && !doubleClick && m_lastClick != -1.0f && (now - m_lastClick) < io.MouseDoubleClickTime;

    if (tripleClick) {
        if (!ctrl) {
            m_state.cursorPosition = m_interactiveStart = m_interactiveEnd =
                ScreenPosToCoordinates(ImGui::GetMousePos());
            m_selectionMode = SelectionMode::Line;
            SetSelection(m_interactiveStart, m_interactiveEnd, m_selectionMode);
        }
        // Resetting to -1 makes the next click count as a single click again, not another triple.
        m_lastClick = -1.0f;
    } else if (doubleClick) {
        if (!ctrl) {
            m_state.cursorPosition = m_interactiveStart = m_interactiveEnd =
                ScreenPosToCoordinates(ImGui::GetMousePos());
            // A double click that follows a triple-click line selection falls back to Normal mode;
            // otherwise it selects by word.
            m_selectionMode =
                m_selectionMode == SelectionMode::Line ? SelectionMode::Normal : SelectionMode::Word;
            SetSelection(m_interactiveStart, m_interactiveEnd, m_selectionMode);
        }
        m_lastClick = now;
    } else if (click) {
        m_state.cursorPosition = m_interactiveStart = m_interactiveEnd = ScreenPosToCoordinates(ImGui::GetMousePos());
        // A single click anchors both ends at the clicked position. With Ctrl held it selects in
        // word mode.
        m_selectionMode = ctrl ? SelectionMode::Word : SelectionMode::Normal;
        SetSelection(m_interactiveStart, m_interactiveEnd, m_selectionMode);
        m_lastClick = now;
    } else if (ImGui::IsMouseDragging(0) && ImGui::IsMouseDown(0)) {
        io.WantCaptureMouse = true;
        m_state.cursorPosition = m_interactiveEnd = ScreenPosToCoordinates(ImGui::GetMousePos());
        SetSelection(m_interactiveStart, m_interactiveEnd, m_selectionMode);
    }
}

// ---- Positions ----

EditorCoordinates CodeEditorWidget::ScreenPosToCoordinates(const ImVec2& position) const
{
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 local(position.x - origin.x, position.y - origin.y);
    const int32_t lineNo = std::max(0, int32_t(std::floor(local.y / m_charAdvance.y)));
    int32_t column = 0;
    // Past the last line, the column stays 0 and SanitizeCoordinates clamps the line.
    if (lineNo < GetTotalLines()) {
        const EditorLine& line = m_lines[size_t(lineNo)];
        const float spaceWidth = textWidth(" ");
        size_t index = 0;
        float x = 0.0f;
        while (index < line.size()) {
            if (line[index].character == '\t') {
                const float next = nextTabStop(x, m_tabSize, spaceWidth);
                // A point lands after a tab only once it passes the tab's midpoint. The column
                // then jumps to the next multiple of the tab size, so column 5 with a tab size of
                // 4 becomes 8.
                if (m_textStart + x + (next - x) * 0.5f > local.x)
                    break;
                x = next;
                column = (column / m_tabSize) * m_tabSize + m_tabSize;
                ++index;
            } else {
                // A multi-byte sequence is gathered into up to six bytes plus a terminator and
                // measured as one glyph. The point must pass half its width to land after it, so
                // it rounds to the nearer edge.
                char bytes[7];
                int32_t length = utf8CharLength(line[index].character);
                int32_t i = 0;
                while (i < 6 && length-- > 0 && index < line.size())
                    bytes[i++] = char(line[index++].character);
                bytes[i] = 0;
                const float width = textWidth(bytes);
                if (m_textStart + x + width * 0.5f > local.x)
                    break;
                x += width;
                ++column;
            }
        }
    }
    return SanitizeCoordinates(EditorCoordinates(lineNo, column));
}

// The column is turned into a byte index, and the bytes before it are measured with the same
// tab-stop rule Draw uses, so the cursor, the selection and the text line up. An out-of-range line
// gives 0.
float CodeEditorWidget::TextDistanceToLineStart(const EditorCoordinates& from) const
{
    if (from.line < 0 || from.line >= GetTotalLines())
        return 0.0f;
    const EditorLine& line = m_lines[size_t(from.line)];
    const float spaceWidth = textWidth(" ");
    const size_t end = size_t(std::max(GetCharacterIndex(from), 0));
    float distance = 0.0f;
    size_t index = 0;
    while (index < line.size() && index < end) {
        if (line[index].character == '\t') {
            distance = nextTabStop(distance, m_tabSize, spaceWidth);
            ++index;
        } else {
            char bytes[7];
            int32_t length = utf8CharLength(line[index].character);
            int32_t i = 0;
            while (i < 6 && length-- > 0 && index < line.size())
                bytes[i++] = char(line[index++].character);
            bytes[i] = 0;
            distance += textWidth(bytes);
        }
    }
    return distance;
}

// The bytes between the word's start and end, both taken on the start line. The indices are
// clamped to that line; the result is used for the identifier tooltip in Draw.
std::string CodeEditorWidget::GetWordAt(const EditorCoordinates& at) const
{
    const EditorCoordinates start = FindWordStart(at);
    const EditorCoordinates end = FindWordEnd(at);
    if (start.line < 0 || start.line >= GetTotalLines())
        return {};
    const EditorLine& line = m_lines[size_t(start.line)];
    const int32_t from = std::max(GetCharacterIndex(start), 0);
    const int32_t to = std::min(GetCharacterIndex(end), int32_t(line.size()));
    std::string word;
    for (int32_t i = from; i < to; ++i)
        word += char(line[size_t(i)].character);
    return word;
}

void CodeEditorWidget::EnsureCursorVisible()
{
    // Outside a render there is no window to scroll, so the request waits for the end of the next
    // Draw.
    if (!m_withinRender) {
        m_scrollToCursor = true;
        return;
    }
    const float scrollX = ImGui::GetScrollX();
    const float scrollY = ImGui::GetScrollY();
    const float height = ImGui::GetWindowHeight();
    const float width = ImGui::GetWindowWidth();
    const float lineHeight = m_charAdvance.y;

    const int32_t top = 1 + int32_t(std::ceil(scrollY / lineHeight));
    const int32_t bottom = int32_t(std::ceil((scrollY + height) / lineHeight));
    const EditorCoordinates position = GetActualCursorCoordinates();
    const float x = TextDistanceToLineStart(position) + m_textStart;

    if (position.line < top)
        ImGui::SetScrollY(std::max(0.0f, float(position.line - 1) * lineHeight));
    if (position.line > bottom - 4)
        ImGui::SetScrollY(std::max(0.0f, float(position.line + 4) * lineHeight - height));
    // Horizontally, the cursor's x is kept at least 4 px inside either edge of the window.
    if (x < scrollX + 4.0f)
        ImGui::SetScrollX(std::max(0.0f, x - 4.0f));
    if (x > scrollX + width - 4.0f)
        ImGui::SetScrollX(std::max(0.0f, x + 4.0f - width));
}

// ---- Drawing ----

void CodeEditorWidget::Draw()
{
    const ImGuiStyle& style = ImGui::GetStyle();
    // The drawing palette is rebuilt from the base palette each frame, with the style's alpha
    // multiplied in, so every drawn colour fades with ImGui's global alpha.
    for (size_t i = 0; i < m_palette.size(); ++i) {
        ImVec4 color = ImGui::ColorConvertU32ToFloat4(m_paletteBase[i]);
        color.w *= style.Alpha;
        m_palette[i] = ImGui::ColorConvertFloat4ToU32(color);
    }

    const float fontSize = ImGui::GetFontSize();
    const float lineHeight = m_charAdvance.y;
    const ImVec2 contentSize = ImGui::GetWindowContentRegionMax();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    float longest = m_textStart;

    // A scroll-to-top request is used once and then cleared.
    if (m_scrollToTop) {
        m_scrollToTop = false;
        ImGui::SetScrollY(0.0f);
    }

    const ImVec2 cursorScreenPos = ImGui::GetCursorScreenPos();
    const float scrollX = ImGui::GetScrollX();
    const float scrollY = ImGui::GetScrollY();

    // The first line comes from the vertical scroll. The last is clamped to the final line and to
    // at least 0. With no lines the loop guard draws nothing.
    int32_t lineNo = int32_t(std::floor(scrollY / lineHeight));
    const int32_t lineMax = std::max(
        0, std::min(GetTotalLines() - 1, lineNo + int32_t(std::floor((scrollY + contentSize.y) / lineHeight))));

    char buffer[16];
    // The gutter is as wide as " N " for the line count, plus the left margin. At 120 lines it
    // measures " 120 ". Mouse handling ran earlier in the frame, so it used last frame's
    // m_textStart.
    std::snprintf(buffer, sizeof(buffer), " %d ", GetTotalLines());
    m_textStart = textWidth(buffer) + m_leftMargin;

    const float spaceWidth = textWidth(" ");
    const bool focused = ImGui::IsWindowFocused();
    const EditorCoordinates cursor = GetActualCursorCoordinates();

    for (; lineNo <= lineMax && lineNo < GetTotalLines(); ++lineNo) {
        const ImVec2 lineStart(cursorScreenPos.x, cursorScreenPos.y + float(lineNo) * lineHeight);
        const ImVec2 textScreenPos(lineStart.x + m_textStart, lineStart.y);
        const EditorLine& line = m_lines[size_t(lineNo)];
        const EditorCoordinates lineStartCoord(lineNo, 0);
        const EditorCoordinates lineEndCoord(lineNo, GetLineMaxColumn(lineNo));
        // Only visible lines feed the widest width. That width sizes the Dummy, which sets the
        // horizontal scroll range.
        longest = std::max(m_textStart + TextDistanceToLineStart(lineEndCoord), longest);

        // Selection.
        float selectionStart = -1.0f;
        float selectionEnd = -1.0f;
        // The band starts at the selection start if it falls on this line, and at 0 if the
        // selection began earlier. It ends at the selection end or at the line's end. If the
        // selection goes on to a later line, one character width is added so the line break, even
        // on an empty line, shows as selected.
        if (m_state.selectionStart <= lineEndCoord)
            selectionStart =
                m_state.selectionStart > lineStartCoord ? TextDistanceToLineStart(m_state.selectionStart) : 0.0f;
        if (m_state.selectionEnd > lineStartCoord)
            selectionEnd = TextDistanceToLineStart(m_state.selectionEnd < lineEndCoord ? m_state.selectionEnd
                                                                                       : lineEndCoord);
        if (m_state.selectionEnd.line > lineNo)
            selectionEnd += m_charAdvance.x;
        if (selectionStart != -1.0f && selectionEnd != -1.0f && selectionStart < selectionEnd)
            drawList->AddRectFilled(ImVec2(textScreenPos.x + selectionStart, textScreenPos.y),
                                    ImVec2(textScreenPos.x + selectionEnd, textScreenPos.y + lineHeight),
                                    m_palette[size_t(PaletteIndex::Selection)]);

        // Breakpoints and error markers.
        const ImVec2 fillStart(lineStart.x + scrollX, lineStart.y);
        // Both fills span the visible row. Breakpoints and error markers are keyed by 1-based line
        // numbers, hence lineNo + 1.
        const ImVec2 fillEnd(lineStart.x + contentSize.x + 2.0f * scrollX, lineStart.y + lineHeight);
        if (m_breakpoints.count(lineNo + 1))
            drawList->AddRectFilled(fillStart, fillEnd, m_palette[size_t(PaletteIndex::Breakpoint)]);
        auto marker = m_errorMarkers.find(lineNo + 1);
        if (marker != m_errorMarkers.end()) {
            drawList->AddRectFilled(fillStart, fillEnd, m_palette[size_t(PaletteIndex::ErrorMarker)]);
            if (ImGui::IsMouseHoveringRect(lineStart, fillEnd)) {
                ImGui::BeginTooltip();
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.2f, 0.2f, 1.0f));
                ImGui::Text("Error at line %d:", marker->first);
                ImGui::PopStyleColor();
                ImGui::Separator();
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 0.2f, 1.0f));
                ImGui::Text("%s", marker->second.c_str());
                ImGui::PopStyleColor();
                ImGui::EndTooltip();
            }
        }

        // Line number, ending at the text start.
        std::snprintf(buffer, sizeof(buffer), "%d  ", lineNo + 1);
        // The number is right-aligned against the text start, and its two trailing spaces leave a
        // gap before the text.
        drawList->AddText(ImVec2(lineStart.x + m_textStart - textWidth(buffer), lineStart.y),
                          m_palette[size_t(PaletteIndex::LineNumber)], buffer);

        if (cursor.line == lineNo) {
            if (!HasSelection()) {
                // The current-line highlight is drawn only when nothing is selected, in a dimmer
                // colour when the window lacks focus.
                const ImVec2 end(fillStart.x + contentSize.x + scrollX, fillStart.y + lineHeight);
                drawList->AddRectFilled(fillStart, end,
                                        m_palette[size_t(focused ? PaletteIndex::CurrentLineFill
                                                                 : PaletteIndex::CurrentLineFillInactive)]);
                drawList->AddRect(fillStart, end, m_palette[size_t(PaletteIndex::CurrentLineEdge)], 1.0f);
            }
            // Hidden for the first 400 ms of each 800 ms period.
            if (focused) {
                // The cursor shows once more than 400 ms have passed since m_startTime, and the
                // period restarts after 800 ms. Started at 0: shown at 500, shown and reset at
                // 801, hidden at 900. In overwrite mode it covers the character under it: a tab up
                // to its stop, or the glyph's width. Otherwise it is 1 px wide.
                const uint64_t now = nowMilliseconds();
                const uint64_t elapsed = now - m_startTime;
                if (elapsed > 400) {
                    float width = 1.0f;
                    const int32_t index = GetCharacterIndex(cursor);
                    const float x = TextDistanceToLineStart(cursor);
                    if (m_overwrite && index >= 0 && index < int32_t(line.size())) {
                        const uint8_t c = line[size_t(index)].character;
                        if (c == '\t') {
                            width = nextTabStop(x, m_tabSize, spaceWidth) - x;
                        } else {
                            char bytes[7];
                            int32_t length = utf8CharLength(c);
                            int32_t i = 0;
                            size_t at = size_t(index);
                            while (i < 6 && length-- > 0 && at < line.size())
                                bytes[i++] = char(line[at++].character);
                            bytes[i] = 0;
                            width = textWidth(bytes);
                        }
                    }
                    drawList->AddRectFilled(ImVec2(textScreenPos.x + x, lineStart.y),
                                            ImVec2(textScreenPos.x + x + width, lineStart.y + lineHeight),
                                            m_palette[size_t(PaletteIndex::Cursor)]);
                    if (elapsed > 800)
                        m_startTime = now;
                }
            }
        }

        // Text: runs of one colour, broken at blanks.
        m_lineBuffer.clear();
        ImU32 previousColor =
            line.empty() ? m_palette[size_t(PaletteIndex::Default)] : GetGlyphColor(line.front());
        float offset = 0.0f;
        size_t i = 0;
        while (i < line.size()) {
            const EditorGlyph& glyph = line[i];
            const ImU32 color = GetGlyphColor(glyph);
            if ((color != previousColor || glyph.character == '\t' || glyph.character == ' ') &&
                !m_lineBuffer.empty()) {
                const char* text = m_lineBuffer.c_str();
                drawList->AddText(ImVec2(textScreenPos.x + offset, textScreenPos.y), previousColor, text);
                // The next run starts after the measured width of the one just drawn.
                offset += textWidth(text);
                m_lineBuffer.clear();
            }
            previousColor = color;
            if (glyph.character == '\t') {
                const float old = offset;
                offset = nextTabStop(offset, m_tabSize, spaceWidth);
                ++i;
                if (m_showWhitespaces) {
                    const float s = fontSize;
                    const float x1 = textScreenPos.x + old + 1.0f;
                    const float x2 = textScreenPos.x + offset - 1.0f;
                    const float y = textScreenPos.y + s * 0.5f;
                    const ImU32 arrow = IM_COL32(144, 144, 144, 144);
                    drawList->AddLine(ImVec2(x1, y), ImVec2(x2, y), arrow);
                    drawList->AddLine(ImVec2(x2, y), ImVec2(x2 - s * 0.2f, y - s * 0.2f), arrow);
                    drawList->AddLine(ImVec2(x2, y), ImVec2(x2 - s * 0.2f, y + s * 0.2f), arrow);
                }
            } else if (glyph.character == ' ') {
                if (m_showWhitespaces) {
                    const float x = textScreenPos.x + offset + spaceWidth * 0.5f;
                    const float y = textScreenPos.y + fontSize * 0.5f;
                    drawList->AddCircleFilled(ImVec2(x, y), 1.5f, IM_COL32(128, 128, 128, 128), 4);
                }
                offset += spaceWidth;
                ++i;
            } else {
                // A whole UTF-8 sequence is copied at once, so no run splits a character.
                int32_t length = utf8CharLength(glyph.character);
                while (length-- > 0 && i < line.size())
                    m_lineBuffer.push_back(char(line[i++].character));
            }
        }
        // Whatever run is left at the line's end is drawn in the last colour.
        if (!m_lineBuffer.empty()) {
            drawList->AddText(ImVec2(textScreenPos.x + offset, textScreenPos.y), previousColor,
                              m_lineBuffer.c_str());
            m_lineBuffer.clear();
        }
    }

    // Declarations of known identifiers at the mouse's text position, wherever
    // the mouse is.
    if (ImGui::IsMousePosValid()) {
        // The cursor has not moved past the text yet, because the Dummy comes later, so
        // ScreenPosToCoordinates still measures from the top of the text. Ordinary identifiers are
        // looked up before preprocessor ones.
        const std::string word = GetWordAt(ScreenPosToCoordinates(ImGui::GetMousePos()));
        if (!word.empty()) {
            auto identifier = m_language.identifiers.find(word);
            if (identifier != m_language.identifiers.end()) {
                ImGui::BeginTooltip();
                ImGui::TextUnformatted(identifier->second.declaration.c_str());
                ImGui::EndTooltip();
            } else {
                auto preproc = m_language.preprocIdentifiers.find(word);
                if (preproc != m_language.preprocIdentifiers.end()) {
                    ImGui::BeginTooltip();
                    ImGui::TextUnformatted(preproc->second.declaration.c_str());
                    ImGui::EndTooltip();
                }
            }
        }
    }

    // The Dummy reserves room for every line, not only the drawn ones, and for the widest visible
    // line plus 2 px. This sets the scrollbars' range.
    ImGui::Dummy(ImVec2(longest + 2.0f, float(GetTotalLines()) * lineHeight));

    // A scroll request made outside a render is carried out here, once layout is known, and it
    // also gives the window focus.
    if (m_scrollToCursor) {
        EnsureCursorVisible();
        ImGui::SetWindowFocus();
        m_scrollToCursor = false;
    }
}
