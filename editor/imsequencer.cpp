/*
 * Draws and drives a timeline for a SequenceInterface: a legend column, a frame ruler, rows of
 * clips and a horizontal scrollbar, with scrubbing, clip moving and resizing, panning and zooming.
 * Each frame it reads rows and clips through the interface. It writes back through the caller's
 * pointers (current frame, first visible frame, zoom, selection, expanded) and through
 * BeginClipEdit, SetClipStart, SetClipEnd, OnClipMoved and EndClipEdit. Gesture and zoom state
 * outlive the call in a WidgetState tied to the ImGui context. Row content is drawn by the
 * sequence itself after the clips and cursor, from requests queued while the clips are laid out.
 */
#include "editor/imsequencer.h"

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace ImSequencer {
namespace {

// Height of a row without extra space, and of the top bar.
constexpr float kRowHeight = 20.0f;
// Pixels reserved on the left for row labels; frame positions start this far right of the widget's
// left edge.
constexpr float kLegendWidth = 300.0f;
constexpr float kScrollBarHeight = 14.0f;
// Smallest thumb width that a resize through its ends can produce.
constexpr float kMinThumbWidth = 44.0f;
constexpr float kThumbEndWidth = 14.0f;
// Bounds of the zoom target, in pixels per frame.
constexpr float kMinZoom = 0.01f;
constexpr float kMaxZoom = 50.0f;
// Share of the remaining distance to the zoom target covered each frame: easing from 1 to 4 gives
// 1 + 3 * 0.33 = 1.99 on the first frame.
constexpr float kZoomEasing = 0.33f;
// Minimum spacing between ruler labels, and also the width a clip needs before its range is
// printed on it.
constexpr float kMinLabelSpacing = 150.0f;
constexpr ImGuiID kContentChildId = 889;

constexpr ImU32 kTopBarColour = 0xFF3D3837;
constexpr ImU32 kBackgroundColour = 0xFF242424;
// Rows alternate between the two entries by index parity.
constexpr ImU32 kRowColour[2] = {0xFF413D3D, 0xFF3A3636};
constexpr ImU32 kRowHoveredColour[2] = {0x7F614D45, 0x7F5A463E};
constexpr ImU32 kSelectedRowColour = 0x801080FF;
constexpr ImU32 kTickColour = 0xFF606060;
constexpr ImU32 kGridColour = 0x30606060;
constexpr ImU32 kRulerLabelColour = 0xFFBBBBBB;
constexpr ImU32 kClipOutlineColour = 0xBB000000;
constexpr ImU32 kCursorColour = 0xA02A2AFF;
constexpr ImU32 kCursorTextColour = 0xFF2A2AFF;
constexpr ImU32 kTrackColour = 0xFF222222;
constexpr ImU32 kTrackInsideColour = 0xFF101010;
constexpr ImU32 kThumbColour = 0xFF505050;
constexpr ImU32 kThumbHotColour = 0xFF606060;
constexpr ImU32 kThumbEndColour = 0xFF666666;
constexpr ImU32 kThumbEndHotColour = 0xFFAAAAAA;
constexpr ImU32 kExpandBoxColour = 0x50000000;
constexpr ImU32 kExpandBoxHotColour = 0xFFAAAAAA;
constexpr ImU32 kWhite = 0xFFFFFFFF;

// A drag part is stored as the index of its hit area plus one, so 0 means none.
enum ClipPart { kPartNone = 0, kPartStart = 1, kPartEnd = 2, kPartWhole = 3 };

// Queued for a row with extra height and passed to DrawRowDetails once the clips are drawn.
struct DetailsRequest {
    int row;
    ImRect clipRect;
    ImRect legendRect;
    ImRect clippingRect;
    ImRect legendClippingRect;
};

// Queued for a row without extra height and passed to DrawRowSummary.
struct SummaryRequest {
    int row;
    ImRect clipRect;
    ImRect clippingRect;
};

// Gesture and zoom state, one set per UI context.
struct WidgetState {
    // Set on the first call, when the zoom is seeded from the caller's value.
    bool initialised = false;
    // Eased pixels per frame used for drawing; frameWidthTarget is the value it is heading for.
    float frameWidth = 1.0f;
    float frameWidthTarget = 1.0f;
    // Row of the clip being dragged, or -1 when there is none.
    int dragRow = -1;
    int dragClip = 0;
    int dragPart = kPartNone;
    // Mouse x at the start of the drag or at its last applied step.
    int dragX = 0;
    bool dragMoved = false;  // by a whole frame at some step: no click
    bool scrubbing = false;
    bool thumbDragging = false;
    bool sizingLeft = false;
    bool sizingRight = false;
    bool panning = false;
    // Mouse position and first frame at the moment a pan or thumb drag began.
    ImVec2 originMouse;
    int originFirst = 0;
    // Reused between calls.
    std::vector<int> extra;
    std::vector<int> above;
    std::vector<DetailsRequest> details;
    std::vector<SummaryRequest> summaries;
};

// Shutdown hook: deletes the state when its context is destroyed.
void releaseState(ImGuiContext*, ImGuiContextHook* hook)
{
    delete static_cast<WidgetState*>(hook->UserData);
    hook->UserData = nullptr;
}

// Lives with the UI context: a new context (each editor test) starts afresh.
WidgetState& widgetState()
{
    ImGuiContext& context = *ImGui::GetCurrentContext();
    // A hook with this callback and data marks the state already made for this context.
    for (ImGuiContextHook& hook : context.Hooks) {
        if (hook.Callback == releaseState && hook.UserData)
            return *static_cast<WidgetState*>(hook.UserData);
    }
    auto* state = new WidgetState;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = releaseState;
    hook.UserData = state;
    // Registered as a shutdown hook, so releaseState frees the state along with the context.
    ImGui::AddContextHook(&context, &hook);
    return *state;
}

// Truncation toward zero that never overflows (a mouse outside the window
// reads as -FLT_MAX).
int64_t truncated(double value)
{
    if (std::isnan(value))
        return 0;
    // The bound stays below the int64 limit of about 9.22e18, so the conversion is defined:
    // -FLT_MAX becomes -9e18.
    return int64_t(std::clamp(value, -9.0e18, 9.0e18));
}

// Saturates to int, for values written back through the caller's int pointers.
int clampedInt(int64_t value)
{
    return int(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// When low exceeds high, the result is high.
int64_t keptWithin(int64_t value, int64_t low, int64_t high)
{
    return std::min(std::max(value, low), high);
}

float clampedZoom(float zoom)
{
    if (!(zoom >= kMinZoom))  // also NaN
        return kMinZoom;
    return std::min(zoom, kMaxZoom);
}

// Ruler marks: a label at least every kMinLabelSpacing pixels, ten marks per
// label step.
struct Ruler {
    int64_t baseStep = 10;
    int64_t drawStep = 1;
    int64_t minFrame = 0;
    int64_t maxFrame = 0;
    int64_t first = 0;
    int64_t visible = 0;
    float fpw = 1.0f;
    float originX = 0.0f;  // the widget's left edge

    // Doubles the label step from 10 frames until labels are at least 150 pixels apart, with the
    // tick step always a tenth of it. Example: at 2 pixels per frame, steps 10, 20, 40 and 80 give
    // 20, 40, 80 and 160 pixels, so labels come every 80 frames and ticks every 8. The cap at 2^40
    // ends the loop on tiny zooms.
    Ruler(float frameWidth, int64_t minF, int64_t maxF, int64_t firstF, int64_t visibleFrames, float x)
        : minFrame(minF), maxFrame(maxF), first(firstF), visible(visibleFrames), fpw(frameWidth), originX(x)
    {
        while (float(baseStep) * fpw < kMinLabelSpacing && baseStep < (int64_t(1) << 40)) {
            baseStep *= 2;
            drawStep *= 2;
        }
    }

    // Screen x of a frame's left edge: widget left, plus legend, plus (frame - first) * fpw, with
    // each product truncated on its own.
    int64_t markX(int64_t frame) const
    {
        return truncated(originX) + truncated(float(frame) * fpw) + int64_t(kLegendWidth) -
               truncated(float(first) * fpw);
    }

    // The marks from min to max in draw steps, then min and max once more.
    // Marks that cannot show (their tick outside the clip area, their label
    // past its right end) are skipped, so a long timeline costs what its
    // visible part does. Marks two draw steps (at least 30 pixels) beyond
    // either end of the view cover the truncations of markX.
    template <typename Visit>
    void forEachMark(Visit visit) const
    {
        // Starting from minFrame plus a whole number of steps keeps the marks on the same frames
        // however the view scrolls. Example: minFrame 0, drawStep 8, first 100, visible 300: low
        // 84 rounds down to a start of 80, and marks run to min(maxFrame, 416).
        const int64_t low = std::max(minFrame, first - 2 * drawStep);
        const int64_t high = std::min(maxFrame, first + std::max<int64_t>(visible, 0) + 2 * drawStep);
        int64_t steps = (low - minFrame) / drawStep;
        for (int64_t frame = minFrame + steps * drawStep; frame <= high; frame += drawStep)
            visit(frame);
        visit(minFrame);
        visit(maxFrame);
    }
};

void drawRulerMark(ImDrawList* drawList, const Ruler& ruler, int64_t frame, float x, float y, float w)
{
    // Base marks (multiples of the label step, plus both ends) get a tall tick and a label,
    // half-step marks a medium tick, and the rest a short one. baseStep is at least 10, so halving
    // it never gives 0.
    const bool baseMark = frame % ruler.baseStep == 0 || frame == ruler.minFrame || frame == ruler.maxFrame;
    const bool halfMark = frame % (ruler.baseStep / 2) == 0;
    const int64_t px = ruler.markX(frame);
    const float tickTop = baseMark ? 4.0f : halfMark ? 10.0f : 14.0f;
    if (float(px) >= x + kLegendWidth && float(px) <= x + w)
        drawList->AddLine(ImVec2(float(px), y + tickTop), ImVec2(float(px), y + 19.0f), kTickColour, 1.0f);
    if (baseMark && float(px) > x + kLegendWidth) {
        // Minutes and seconds at 100 frames per second.
        char label[64];
        // Example: frame 12345 prints 12345 [2:03], since 12345 / 6000 = 2 minutes and 123 % 60 =
        // 3 seconds.
        std::snprintf(label, sizeof(label), "%d [%d:%02d]", int(frame), int(frame / 6000), int((frame / 100) % 60));
        drawList->AddText(ImVec2(float(px) + 3.0f, y), kRulerLabelColour, label);
    }
}

}  // namespace

// Returns true in the frame a clip was pressed and then released without moving a whole frame.
bool SequencerWidget(SequenceInterface* sequence, int* currentFrame, bool* expanded, ClipSelection* selection,
                     int* firstFrame, float* zoom)
{
    WidgetState& st = widgetState();
    ImGuiIO& io = ImGui::GetIO();
    bool clicked = false;

    // ---- Zoom easing ----
    if (!st.initialised) {
        // Seeded once per UI context: later changes the caller makes to *zoom are not read back.
        st.frameWidth = st.frameWidthTarget = zoom ? *zoom : 1.0f;
        st.initialised = true;
    }
    st.frameWidthTarget = clampedZoom(st.frameWidthTarget);
    // A third of the way to the target each frame; a NaN, infinite or non-positive result jumps
    // straight to the target.
    st.frameWidth += (st.frameWidthTarget - st.frameWidth) * kZoomEasing;
    if (!(st.frameWidth > 0.0f) || !std::isfinite(st.frameWidth))
        st.frameWidth = st.frameWidthTarget;
    // The target, not the eased width, is written back.
    if (zoom)
        *zoom = st.frameWidthTarget;

    const int rowCount = sequence->RowCount();
    // With no rows nothing is drawn and no group is opened, though the zoom easing above has
    // already stepped.
    if (rowCount <= 0)
        return false;

    // ---- Layout ----
    ImGui::BeginGroup();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 canvasPos = ImGui::GetCursorScreenPos();
    const ImVec2 canvasSize = ImGui::GetContentRegionAvail();
    const float x = canvasPos.x;
    const float y = canvasPos.y;
    const float w = canvasSize.x;
    const float h = canvasSize.y;
    const float buttonWidth = std::max(w, 1.0f);
    const int minFrame = sequence->FirstFrame();
    const int maxFrame = sequence->LastFrame();

    // above[i] sums the extra heights of the rows before i, so row i's top is i * 20 + above[i].
    // Example: extras 0, 30, 0 give above 0, 0, 30, 30, putting row 2 at 70. Negative extras count
    // as 0.
    st.extra.resize(size_t(rowCount));
    st.above.resize(size_t(rowCount) + 1);
    st.above[0] = 0;
    for (int i = 0; i < rowCount; ++i) {
        st.extra[size_t(i)] = std::max(sequence->RowExtraHeight(i), 0);
        st.above[size_t(i) + 1] = st.above[size_t(i)] + st.extra[size_t(i)];
    }
    auto above = [&](int row) { return float(st.above[size_t(std::clamp(row, 0, rowCount))]); };
    const float contentHeight = kRowHeight * float(rowCount) + float(st.above[size_t(rowCount)]);

    // A timeline of no length (or a negative one) is drawn as one frame long.
    const int64_t frameCount = std::max<int64_t>(int64_t(maxFrame) - minFrame, 1);
    const float fpw = st.frameWidth;
    const float clipAreaWidth = w - kLegendWidth;
    // Whole frames that fit right of the legend: 600 pixels at 2 per frame show 300. The thumb
    // takes the same share of the track, so 300 of 1000 frames gives 180 of 600 pixels, and it
    // fills the whole track once everything fits.
    const int64_t visible = truncated(std::floor(double(clipAreaWidth) / double(fpw)));
    const float thumbWidth = std::min(float(visible) / float(frameCount), 1.0f) * clipAreaWidth;
    const ImVec2 mouse = io.MousePos;
    // Saturated to int for the hover and drag arithmetic.
    const int mouseX = clampedInt(truncated(mouse.x));
    const int mouseY = clampedInt(truncated(mouse.y));

    // ---- Panning: Alt + middle button ----
    if (st.panning && !ImGui::IsMouseDown(ImGuiMouseButton_Middle))
        st.panning = false;
    // Alt plus the middle button pans while this window or a child has focus; the pan is measured
    // from where it began, not frame by frame.
    if (firstFrame && ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && io.KeyAlt &&
        ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
        if (!st.panning) {
            st.panning = true;
            st.originMouse = mouse;
            st.originFirst = *firstFrame;
        }
        // Dragging right shows earlier frames: 40 pixels at 2 per frame moves the first frame back
        // by 20.
        int64_t panned = st.originFirst - truncated((mouse.x - st.originMouse.x) / fpw);
        if (panned < minFrame)
            panned = minFrame;
        else
            panned = std::min<int64_t>(panned, maxFrame - visible);
        *firstFrame = clampedInt(panned);
    }
    // Without a firstFrame pointer the view always starts at minFrame.
    const int first = firstFrame ? *firstFrame : minFrame;
    const Ruler ruler(fpw, minFrame, maxFrame, first, visible, x);

    bool contentHovered = false;
    // Collapsed: a single bar showing the frame span and row count, with no rows and no
    // interaction except the expand box.
    if (expanded && !*expanded) {
        // ---- Summary: one line ----
        ImGui::InvisibleButton("canvas", ImVec2(buttonWidth, kRowHeight));
        drawList->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + kRowHeight), kTopBarColour);
        char text[64];
        std::snprintf(text, sizeof(text), "%lld Frames / %d entries", static_cast<long long>(maxFrame) - minFrame,
                      rowCount);
        drawList->AddText(ImVec2(x + 26.0f, y + 2.0f), kWhite, text);
    } else {
        ImGui::InvisibleButton("topBar", ImVec2(buttonWidth, kRowHeight));
        const bool topBarHovered = ImGui::IsItemHovered();
        // The child takes the height left after the top bar, the scrollbar and an 8-pixel margin,
        // and is at least 1 pixel tall.
        const float childHeight = std::max(h - 8.0f - kRowHeight - kScrollBarHeight, 1.0f);
        ImGuiWindowFlags childFlags = ImGuiWindowFlags_NoBackground;
        // With Ctrl held the child does not scroll on the wheel, which leaves the wheel to the
        // zoom at the end.
        if (io.KeyCtrl)
            childFlags |= ImGuiWindowFlags_NoScrollWithMouse;
        // EndChildFrame below runs whether this returns true or not.
        const bool childVisible = ImGui::BeginChildFrame(kContentChildId, ImVec2(buttonWidth, childHeight), childFlags);
        const ImRect childRect(ImGui::GetWindowPos(), ImGui::GetWindowPos() + ImGui::GetWindowSize());
        // An item as tall as all the rows gives the child its scroll range; contentMin follows the
        // scroll position.
        ImGui::InvisibleButton("contentBar", ImVec2(buttonWidth, contentHeight));
        const ImVec2 contentMin = ImGui::GetItemRectMin();
        const ImVec2 contentMax = ImGui::GetItemRectMax();
        contentHovered = childVisible && ImGui::IsItemHovered();
        drawList->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), kBackgroundColour);

        // ---- Scrubbing ----
        if (topBarHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && st.dragRow < 0 && !st.thumbDragging &&
            currentFrame && *currentFrame >= 0 &&
            ImRect(x + kLegendWidth, y, x + w, y + kRowHeight).Contains(mouse))
            st.scrubbing = true;
        if (st.scrubbing) {
            if (currentFrame && maxFrame != minFrame) {
                // Example: at 2 pixels per frame, with the mouse 51 pixels right of the legend and
                // first 100, 25.5 truncates to 25 and gives frame 125, kept within
                // minFrame..maxFrame. A zero-length timeline is left alone.
                int64_t frame = truncated((mouse.x - (x + kLegendWidth)) / fpw) + first;
                *currentFrame = clampedInt(keptWithin(frame, minFrame, maxFrame));
            }
            // Scrubbing stops on release, after one last update in that frame.
            if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
                st.scrubbing = false;
        }

        // ---- Top bar and ruler ----
        drawList->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + kRowHeight), kTopBarColour);
        ruler.forEachMark([&](int64_t frame) { drawRulerMark(drawList, ruler, frame, x, y, w); });

        // The requests are rebuilt every frame; nothing is kept once drawn.
        st.details.clear();
        st.summaries.clear();
        if (childVisible) {
            // Drawing stays inside the child window until this clip is popped, once the row
            // content is drawn.
            drawList->PushClipRect(childRect.Min, childRect.Max, true);

            // ---- Legend ----
            for (int i = 0; i < rowCount; ++i) {
                // A component row takes over its project's ranges here.
                if (sequence->ClipCount(i) > 0) {
                    int type = 0;
                    sequence->GetClip(i, 0, nullptr, nullptr, &type, nullptr);
                }
                const ImU32 colour = sequence->RowLabelColour(i);
                const char* label = sequence->RowLabel(i);
                // A label is drawn only with a non-zero alpha and non-empty text, indented 8
                // pixels per level.
                if ((colour & IM_COL32_A_MASK) != 0 && label && label[0])
                    drawList->AddText(ImVec2(contentMin.x + 3.0f + 8.0f * float(sequence->RowIndent(i)),
                                             contentMin.y + kRowHeight * float(i) + 2.0f + above(i)),
                                      colour, label);
            }

            // ---- Row backgrounds ----
            for (int i = 0; i < rowCount; ++i) {
                const float extra = float(st.extra[size_t(i)]);
                const float rowTop = contentMin.y + kRowHeight * float(i) + above(i);
                ImVec2 fillMin(contentMin.x + kLegendWidth, rowTop + 1.0f);
                const ImVec2 fillMax(x + w, rowTop + 1.0f + 19.0f + extra);
                ImU32 colour = kRowColour[i & 1];
                // While no clip is dragged, a hovered row is highlighted and its fill is widened
                // into the legend.
                if (st.dragRow < 0 && contentHovered && float(mouseY) >= rowTop &&
                    float(mouseY) < rowTop + kRowHeight + extra && float(mouseX) > contentMin.x &&
                    float(mouseX) < contentMin.x + w) {
                    colour = kRowHoveredColour[i & 1];
                    fillMin.x = contentMin.x;
                }
                drawList->AddRectFilled(fillMin, fillMax, colour);
            }

            // ---- Frame grid, right of the legend ----
            drawList->PushClipRect(ImVec2(childRect.Min.x + kLegendWidth, childRect.Min.y), childRect.Max, true);
            ruler.forEachMark([&](int64_t frame) {
                const float px = float(ruler.markX(frame));
                if (px >= x + kLegendWidth && px <= x + w)
                    drawList->AddLine(ImVec2(px, contentMin.y), ImVec2(px, contentMax.y), kGridColour, 1.0f);
            });

            if (selection && selection->row >= 0) {
                // Only the row's first 20 pixels are highlighted, not its extra height.
                const float top = contentMin.y + kRowHeight * float(selection->row) + above(selection->row);
                drawList->AddRectFilled(ImVec2(contentMin.x, top), ImVec2(contentMin.x + w, top + kRowHeight),
                                        kSelectedRowColour, 1.0f);
            }

            // ---- Clips ----
            const bool anyRowSelected = selection && selection->row >= 0;
            // frameLeft and frameRight are offsets from the widget's left edge. They lie half a
            // frame into minFrame and one and a half frames past maxFrame's left edge, and they
            // bound the clip rectangle handed to the row content.
            const float firstOffset = float(int64_t(first) - minFrame);
            const float frameLeft = kLegendWidth - (firstOffset - 0.5f) * fpw;
            const float frameRight = kLegendWidth + (float(int64_t(maxFrame) - first) - 0.5f + 2.0f) * fpw;
            for (int i = 0; i < rowCount; ++i) {
                const float extra = float(st.extra[size_t(i)]);
                const int clipCount = sequence->ClipCount(i);
                for (int j = 0; j < clipCount; ++j) {
                    int start = 0;
                    int end = 0;
                    ImU32 colour = 0;
                    sequence->GetClip(i, j, &start, &end, nullptr, &colour);
                    // ox is the screen x of frame 0. The bar covers start to end inclusive: at 4
                    // pixels per frame with first 10, a clip 12..14 spans 8 to 20 pixels right of
                    // the legend, three frames.
                    const float ox = contentMin.x + kLegendWidth - float(first) * fpw;
                    const float oy = contentMin.y + kRowHeight * float(i) + 1.0f + above(i);
                    const ImVec2 p1(ox + float(start) * fpw, oy + 1.0f);
                    const ImVec2 p2(ox + float(end) * fpw + fpw, oy + 17.0f);
                    // p3 extends the bar down over the row's extra height, where it is drawn as a
                    // faint lane.
                    const ImVec2 p3(p2.x, oy + 18.0f + extra);
                    const bool rowSelected = selection && selection->row == i;
                    // The selected clip is opaque and the others are at about half alpha; every
                    // clip in the selected row gets green added.
                    const ImU32 alpha = rowSelected && selection->clip == j ? 0xFF000000 : 0x88000000;
                    ImU32 barColour = (colour & ~IM_COL32_A_MASK) | alpha;
                    if (rowSelected)
                        barColour |= 0x0000CC00;
                    const ImU32 laneColour = (colour & ~IM_COL32_A_MASK) | 0x40000000;
                    // Clips wholly outside the clip area are not drawn, but they still take clicks
                    // and still queue row content.
                    if (p1.x <= contentMin.x + w && p2.x >= contentMin.x + kLegendWidth) {
                        drawList->AddRectFilled(p1, p3, laneColour);
                        drawList->AddRectFilled(p1, p2, barColour);
                        drawList->AddRect(p1, p2, kClipOutlineColour, 0.0f, 0, 2.0f);
                        if (p2.x - p1.x > kMinLabelSpacing) {
                            char text[64];
                            std::snprintf(text, sizeof(text), "%d - %d", start, end);
                            drawList->AddText(ImVec2((p1.x + p2.x) * 0.5f, p1.y), kClipOutlineColour, text);
                        }
                    }
                    const ImRect bar(p1, p2);
                    // A double-click on any clip of a row toggles that row's expansion.
                    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && bar.Contains(mouse))
                        sequence->ToggleRowExpanded(i);

                    // Handles: a third of the bar at most, half a frame wide when it fits.
                    const float third = (p2.x - p1.x) / 3.0f;
                    // Example: a 30-pixel bar at 4 pixels per frame has a third of 10, so the
                    // handle is 10; a 90-pixel bar at 40 pixels per frame has a third of 30, so
                    // the handle is 20.
                    const float handle = ImClamp(fpw * 0.5f, std::min(10.0f, third), third);
                    const ImRect areas[3] = {
                        ImRect(p1.x, p1.y, p1.x + handle, p2.y),  // start
                        ImRect(p2.x - handle, p1.y, p2.x, p2.y),  // end
                        bar,                                      // whole
                    };
                    if (st.dragRow < 0 && contentHovered) {
                        if (bar.Contains(mouse))
                            drawList->AddRectFilled(bar.Min, bar.Max, anyRowSelected ? barColour : barColour + 0x202020,
                                                    2.0f);
                        // The end handle is drawn before the start handle, so the start handle
                        // shows on top where they overlap.
                        for (int a : {1, 0}) {
                            if (areas[a].Contains(mouse))
                                drawList->AddRectFilled(areas[a].Min, areas[a].Max, kWhite, 2.0f);
                        }
                        // Areas are tested in the order start, end, whole, and the first one
                        // holding the mouse wins: a handle beats the bar, and the start handle
                        // beats the end. Starting a drag needs a selection pointer and no thumb
                        // drag or scrub.
                        for (int a = 0; a < 3; ++a) {
                            if (!areas[a].Contains(mouse) || !childRect.Contains(mouse))
                                continue;
                            if (selection && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !st.thumbDragging &&
                                !st.scrubbing) {
                                st.dragRow = i;
                                st.dragClip = j;
                                st.dragPart = a + 1;
                                st.dragX = mouseX;
                                st.dragMoved = false;
                                sequence->BeginClipEdit(i, j);
                            }
                            break;
                        }
                    }

                    // The row's inner content is drawn after the clips.
                    if (j != 0)
                        continue;
                    // Only the first clip queues the row, so a row without clips gets no row
                    // content drawn.
                    const ImVec2 rp(x, oy);
                    // Rows with extra height get the details call with its legend rectangles; the
                    // others get the one-line summary.
                    if (extra > 0.0f) {
                        st.details.push_back({
                            i,
                            ImRect(rp.x + frameLeft, rp.y + kRowHeight, rp.x + frameRight, rp.y + extra + kRowHeight),
                            ImRect(rp.x, rp.y + kRowHeight, rp.x + kLegendWidth, rp.y + extra),
                            ImRect(rp.x + kLegendWidth, rp.y + kRowHeight, rp.x + w, rp.y + extra + kRowHeight),
                            ImRect(rp.x, rp.y + kRowHeight, rp.x + kLegendWidth, rp.y + extra + kRowHeight),
                        });
                    } else {
                        st.summaries.push_back({
                            i,
                            ImRect(rp.x + frameLeft, rp.y, rp.x + frameRight, rp.y + kRowHeight),
                            ImRect(rp.x + kLegendWidth, rp.y, rp.x + w, rp.y + kRowHeight),
                        });
                    }
                }
            }
        }

        // ---- Clip dragging ----
        if (st.dragRow >= 0) {
            // Keeps the mouse from reaching the application while a clip is dragged.
            ImGui::CaptureMouseFromApp();
            // Whole frames moved since the last applied step. dragX then restarts at the current
            // mouse, so at 4 pixels per frame a 10-pixel move applies 2 frames and the next step
            // is counted from there.
            const int diff = clampedInt(truncated(float(mouseX - st.dragX) / fpw));
            st.dragMoved = st.dragMoved || diff != 0;
            // Edits apply only when the dragged clip's row is the selected row. A drag in another
            // row changes nothing, but a full-frame move still rules out its click.
            if (selection && st.dragRow == selection->row && diff != 0) {
                int start = 0;
                int end = 0;
                sequence->GetClip(st.dragRow, st.dragClip, &start, &end, nullptr, nullptr);
                *selection = {st.dragRow, st.dragClip};
                int64_t s = start;
                int64_t e = end;
                if (st.dragPart == kPartStart || st.dragPart == kPartWhole)
                    s += diff;
                if (st.dragPart == kPartEnd || st.dragPart == kPartWhole)
                    e += diff;
                // Example: a whole clip 3..8 moved by -5 becomes -2..3 and is then shifted to
                // 0..5.
                if (s < 0) {
                    // A whole clip keeps its length at frame 0.
                    if (st.dragPart == kPartEnd || st.dragPart == kPartWhole)
                        e -= s;
                    s = 0;
                }
                // Start never passes end, and end never falls below start: dragging the start of
                // 3..8 by +7 stops it at 8.
                if (st.dragPart == kPartStart || st.dragPart == kPartWhole)
                    s = std::min(s, e);
                if (st.dragPart == kPartEnd || st.dragPart == kPartWhole)
                    e = std::max(e, s);
                // Each applied step calls SetClipStart, then SetClipEnd, then OnClipMoved with the
                // frame step.
                sequence->SetClipStart(st.dragRow, st.dragClip, clampedInt(s));
                sequence->SetClipEnd(st.dragRow, st.dragClip, clampedInt(e));
                sequence->OnClipMoved(st.dragRow, st.dragClip, diff);
                st.dragX = mouseX;
            }
            // On release, a press that never moved a whole frame counts as a click and selects its
            // clip. EndClipEdit closes the BeginClipEdit made at the press.
            if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
                if (!st.dragMoved && st.dragPart != kPartNone) {
                    if (selection)
                        *selection = {st.dragRow, st.dragClip};
                    clicked = true;
                }
                st.dragRow = -1;
                st.dragPart = kPartNone;
                sequence->EndClipEdit();
            }
        }

        if (childVisible) {
            // ---- Cursor ----
            if (currentFrame && firstFrame && first <= *currentFrame && *currentFrame <= maxFrame) {
                const float cx =
                    contentMin.x + kLegendWidth + float(int64_t(*currentFrame) - first) * fpw + fpw * 0.5f - 1.0f;
                drawList->AddLine(ImVec2(cx, y), ImVec2(cx, contentMax.y), kCursorColour, 2.0f);
                char text[16];
                std::snprintf(text, sizeof(text), "%d", *currentFrame);
                drawList->AddText(ImVec2(cx + 10.0f, y + 2.0f), kCursorTextColour, text);
            }

            // ---- Row content ----
            drawList->PopClipRect();
            for (const DetailsRequest& r : st.details)
                sequence->DrawRowDetails(r.row, drawList, r.clipRect, r.legendRect, r.clippingRect,
                                         r.legendClippingRect, contentHovered);
            for (const SummaryRequest& r : st.summaries)
                sequence->DrawRowSummary(r.row, drawList, r.clipRect, r.clippingRect, contentHovered);
            drawList->PopClipRect();
        }
        ImGui::EndChildFrame();

        // ---- Scrollbar: the thumb pans, its ends zoom ----
        ImGui::InvisibleButton("scrollBar", ImVec2(buttonWidth, kScrollBarHeight));
        const ImVec2 barMin = ImGui::GetItemRectMin();
        const ImVec2 barMax = ImGui::GetItemRectMax();
        const bool scrollHovered = ImGui::IsItemHovered();
        // Thumb offset is the first frame's share of the timeline. Example: first 250 of 1000
        // frames over 600 pixels starts the thumb 150 pixels right of the legend.
        const float offset = float(int64_t(first) - minFrame) / float(frameCount) * clipAreaWidth;
        const ImRect track(barMin.x + kLegendWidth, barMin.y - 2.0f, barMin.x + w, barMax.y - 1.0f);
        drawList->AddRectFilled(track.Min, track.Max, kTrackColour, 0.0f);
        drawList->AddRectFilled(track.Min, track.Max, kTrackInsideColour, 8.0f);
        const ImRect thumb(barMin.x + kLegendWidth + offset, barMin.y, barMin.x + kLegendWidth + offset + thumbWidth,
                           barMax.y - 2.0f);
        const bool thumbHot = (track.Contains(mouse) && scrollHovered) || st.thumbDragging;
        drawList->AddRectFilled(thumb.Min, thumb.Max, thumbHot ? kThumbHotColour : kThumbColour, 6.0f);
        // The end grips are the outer 14 pixels of the thumb; dragging one resizes the thumb to
        // zoom.
        const ImRect leftEnd(thumb.Min, ImVec2(thumb.Min.x + kThumbEndWidth, thumb.Max.y));
        const ImRect rightEnd(ImVec2(thumb.Max.x - kThumbEndWidth, thumb.Min.y), thumb.Max);
        const bool leftHot = (leftEnd.Contains(mouse) && scrollHovered) || st.sizingLeft;
        const bool rightHot = (rightEnd.Contains(mouse) && scrollHovered) || st.sizingRight;
        drawList->AddRectFilled(leftEnd.Min, leftEnd.Max, leftHot ? kThumbEndHotColour : kThumbEndColour, 6.0f);
        drawList->AddRectFilled(rightEnd.Min, rightEnd.Max, rightHot ? kThumbEndHotColour : kThumbEndColour, 6.0f);

        // Releasing the left button ends any scrollbar gesture.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
            st.thumbDragging = st.sizingLeft = st.sizingRight = false;
        // The largest first frame that keeps the view inside the timeline, never below minFrame.
        const int64_t lastFirst = std::max<int64_t>(int64_t(maxFrame) - visible, minFrame);
        // A wider thumb means fewer pixels per frame. Example: at 2 pixels per frame, a 180-pixel
        // thumb pulled 20 pixels right gives 2 / (200 / 180) = 1.8. Width and target are set
        // together, so there is no easing. If the view would pass maxFrame, the zoom is set so
        // that maxFrame lands on the right edge.
        if (st.sizingRight) {
            if (thumbWidth > 0.0f) {
                const float newWidth = std::max(thumbWidth + io.MouseDelta.x, kMinThumbWidth);
                st.frameWidth = st.frameWidthTarget = fpw / (newWidth / thumbWidth);
                if (maxFrame > first && first + truncated(clipAreaWidth / st.frameWidth) > maxFrame)
                    st.frameWidth = st.frameWidthTarget = clipAreaWidth / float(int64_t(maxFrame) - first);
            }
        } else if (st.sizingLeft) {
            // Moving the left grip keeps the right edge roughly in place by shifting the first
            // frame. Example: with 300 frames visible and a ratio of 1.2, first moves by 250 - 300
            // = -50. If the clamped first frame cannot move, the zoom returns to the previous
            // target.
            if (std::fabs(io.MouseDelta.x) > FLT_EPSILON && thumbWidth > 0.0f) {
                const float newWidth = std::max(thumbWidth - io.MouseDelta.x, kMinThumbWidth);
                const float ratio = newWidth / thumbWidth;
                const float previousTarget = st.frameWidthTarget;
                st.frameWidth = st.frameWidthTarget = fpw / ratio;
                int64_t newFirst = first + truncated(float(visible) / ratio) - visible;
                newFirst = keptWithin(newFirst, minFrame, lastFirst);
                if (newFirst == first)
                    st.frameWidth = st.frameWidthTarget = previousTarget;
                else if (firstFrame)
                    *firstFrame = clampedInt(newFirst);
            }
        } else if (st.thumbDragging) {
            // Thumb pixels map to frames at thumbWidth / visible pixels each: a 180-pixel thumb
            // over 300 frames turns 30 pixels of drag into 50 frames, measured from where the drag
            // began.
            if (firstFrame && visible > 0 && thumbWidth > 0.0f) {
                const int64_t moved = truncated((mouse.x - st.originMouse.x) / (thumbWidth / float(visible)));
                *firstFrame = clampedInt(keptWithin(st.originFirst + moved, minFrame, lastFirst));
            }
        } else if (scrollHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            // A press on the thumb starts a drag, and a press on a grip also starts a resize,
            // which the branches above handle before plain dragging. A thumb under 28 pixels has
            // overlapping grips, and the right one then wins.
            if (thumb.Contains(mouse) && firstFrame && !st.scrubbing && st.dragRow < 0) {
                st.thumbDragging = true;
                st.originMouse = mouse;
                st.originFirst = first;
                if (rightEnd.Contains(mouse))
                    st.sizingRight = true;
                if (leftEnd.Contains(mouse))
                    st.sizingLeft = true;
            }
        }
    }
    ImGui::EndGroup();

    // ---- Ctrl + wheel zooms around the frame under the mouse ----
    if (contentHovered && io.KeyCtrl && firstFrame && clipAreaWidth > 0.0f) {
        int64_t newFirst = *firstFrame;
        const int64_t over = newFirst + truncated(float(visible) * (mouse.x - kLegendWidth - x) / clipAreaWidth);
        if (io.MouseWheel < -FLT_EPSILON) {
            newFirst = over + truncated(float(newFirst - over) * 1.1f);
            st.frameWidth *= 0.9f;
            st.frameWidthTarget *= 0.9f;
        } else if (io.MouseWheel > FLT_EPSILON) {
            newFirst = over + truncated(float(newFirst - over) * 0.9f);
            st.frameWidth *= 1.1f;
            st.frameWidthTarget *= 1.1f;
        }
        // The first frame is kept at 0 or above, and if the view would reach maxFrame the zoom is
        // set to fit it exactly.
        newFirst = std::max<int64_t>(newFirst, 0);
        const float span = float(truncated(clipAreaWidth));
        if (maxFrame > newFirst && truncated(span / st.frameWidth + float(newFirst)) >= maxFrame)
            st.frameWidth = st.frameWidthTarget = span / float(int64_t(maxFrame) - newFirst);
        *firstFrame = clampedInt(newFirst);
    }

    // ---- Expand box ----
    if (expanded) {
        // A 16-pixel box at the widget's top-left, showing a minus when expanded and a plus when
        // collapsed. A release over it toggles the state, judged by mouse position alone.
        const ImRect box(x + 2.0f, y + 2.0f, x + 18.0f, y + 18.0f);
        const bool hot = box.Contains(mouse);
        const ImU32 colour = hot ? kExpandBoxHotColour : kExpandBoxColour;
        drawList->AddRect(box.Min, box.Max, colour, 4.0f, 0, 1.0f);
        drawList->AddLine(ImVec2(x + 5.0f, y + 9.5f), ImVec2(x + 15.0f, y + 9.5f), colour, 2.0f);
        if (!*expanded)
            drawList->AddLine(ImVec2(x + 9.5f, y + 5.0f), ImVec2(x + 9.5f, y + 15.0f), colour, 2.0f);
        if (hot && ImGui::IsMouseReleased(ImGuiMouseButton_Left))
            *expanded = !*expanded;
    }
    return clicked;
}

}  // namespace ImSequencer
