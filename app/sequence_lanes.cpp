// The inside of the timeline's component rows: one lane per keyed parameter
// with its name, its two toggle boxes and its value on the left and a mark per
// key on the right; keys are selected, deleted and dragged here. A closed row
// shows the marks of the keys inside its clips.

#include "app/keyframes.h"
#include "app/sequence.h"
#include "graph/component.h"
#include "graph/cvar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// The lane pitch for both the legend and the key area: lane n starts n × 14 pixels below the top
// of its rectangle.
constexpr float kLaneHeight = 14.0f;
// Used as the thickness of a key mark and in the visibility and hit tests.
constexpr float kKeyWidth = 4.0f;
// Room to the right of each name for the two boxes and the value text.
constexpr float kNameRightMargin = 120.0f;
constexpr float kNameMaxWidth = 1024.0f;

constexpr ImU32 kNameColour = 0xFFFFFFFF;
// The same white as kNameColour at about half opacity, used for tracks that are not highlighted.
constexpr ImU32 kNameDimColour = 0x80FFFFFF;
constexpr ImU32 kBoxColour = 0xFFFFFFFF;
constexpr ImU32 kInterpolatedColour = 0xFF00FF00;
constexpr ImU32 kLinearColour = 0xFF0000FF;
constexpr ImU32 kKeyColour = 0xC8000000;
constexpr ImU32 kKeySelectedColour = 0xFF64C8FF;
constexpr ImU32 kSummaryKeyColour = 0xAA000000;

// Where frames lie in a rectangle: its left edge is FirstFrame, its right
// edge LastFrame. A timeline of no length still maps (onto the left edge).
struct FrameScale {
    float left;
    float width;
    int32_t first;
    float span;

    // The span is worked out in 64 bits and is at least 1, so a timeline with first equal to last
    // never divides by zero. With frames 0 to 300 over 600 pixels, frame 150 lies at left + 300.
    FrameScale(const ImRect& rect, int32_t firstFrame, int32_t lastFrame)
        : left(rect.Min.x), width(rect.GetWidth()), first(firstFrame),
          span(float(std::max<int64_t>(int64_t(lastFrame) - firstFrame, 1)))
    {
    }

    // The frame offset is taken in 64 bits before the conversion to float, so large or negative
    // frames do not overflow int32.
    float x(int32_t frame) const { return left + width * float(int64_t(frame) - first) / span; }
};

std::vector<Cvar*> keyedParameters(EngineComponent* component)
{
    std::vector<Cvar*> parameters;
    CvarTreeCollect(parameters, component->GetParameterTree(), -1);
    // Keeps tree order, which fixes each parameter's lane index for both the legend and the key
    // marks.
    std::erase_if(parameters, [](const Cvar* parameter) { return !HasKeyframes(parameter); });
    return parameters;
}

ImRect intersection(const ImRect& a, const ImRect& b)
{
    // When the two rectangles do not overlap, the result is inverted and Contains fails for every
    // point.
    return ImRect(ImMax(a.Min, b.Min), ImMin(a.Max, b.Max));
}

// What the draw list will show of a rectangle pushed on it.
ImRect visibleArea(ImDrawList* drawList, const ImRect& rect)
{
    // The draw list's current clip includes the rectangle just pushed, intersected with the outer
    // clips, so hidden parts take no clicks.
    return intersection(rect, ImRect(drawList->GetClipRectMin(), drawList->GetClipRectMax()));
}

bool overlapsVertically(const ImRect& area, float top, float bottom)
{
    // Edges that only touch still count as an overlap.
    return bottom >= area.Min.y && top <= area.Max.y;
}

bool markVisible(const ImRect& area, float x)
{
    // A mark counts as visible when any part of its width, centred on x, falls inside the area.
    return x + kKeyWidth * 0.5f >= area.Min.x && x - kKeyWidth * 0.5f <= area.Max.x;
}

// step -> cubic -> linear -> step
void stepInterpolation(KeyframeTrack& track)
{
    // A track with both flags set counts as cubic and leaves as linear.
    if (track.interpolated) {
        track.interpolated = 0;
        track.linear = 1;
    } else if (track.linear) {
        track.linear = 0;
    } else {
        track.interpolated = 1;
    }
}

void drawValue(ImDrawList* drawList, ImVec2 position, ImU32 colour, const Cvar* parameter)
{
    char text[64];
    // Only float and bool parameters show a value; any other type draws nothing. A float of 1.5
    // shows [1.500]; a bool reads On above 0.5, so 0.7 shows [On].
    if (parameter->type == CvarType::Float)
        std::snprintf(text, sizeof(text), "[%.3f]", double(parameter->value[0]));
    else if (parameter->type == CvarType::Bool)
        std::snprintf(text, sizeof(text), "[%s]", parameter->value[0] > 0.5f ? "On" : "Off");
    else
        return;
    drawList->AddText(position, colour, text);
}

int32_t frameAtX(float x, const ImRect& rect, int32_t lastFrame)
{
    // Maps x back to a frame with the left edge at frame 0, as FirstFrame returns; the middle of a
    // 300-frame timeline gives 150. The clamp keeps the double within int32 before the cast
    // truncates it toward zero.
    double frame = double(x - rect.Min.x) / double(rect.GetWidth()) * double(lastFrame);
    return int32_t(std::clamp(frame, double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

}  // namespace

// ---- Key selection ----

Cvar* Sequence::findRowParameter(uint64_t uuid)
{
    // Searches only the component rows listed now, so a selection on a component that is no longer
    // shown resolves to null and is skipped.
    for (const SequenceItem* item : rows) {
        if (!item->component)
            continue;
        if (Cvar* parameter = CvarTreeFindByUuid(uuid, item->component->GetParameterTree()))
            return parameter;
    }
    return nullptr;
}

bool Sequence::isKeySelected(const Cvar* parameter, int32_t frame) const
{
    return std::any_of(keySelection.begin(), keySelection.end(), [&](const KeySelectionEntry& entry) {
        // Matches on unique id and frame, never on a pointer.
        return entry.frame == frame && entry.parameterUuid == parameter->uuid;
    });
}

void Sequence::deleteSelectedKeys()
{
    // Each entry looks up its parameter again, so a selection survives a parameter tree that was
    // rebuilt.
    for (const KeySelectionEntry& entry : keySelection) {
        Cvar* parameter = findRowParameter(entry.parameterUuid);
        KeyframeTrack* track = parameter ? FindKeyframeTrack(parameter) : nullptr;
        if (!track)
            continue;
        // Erasing keeps the others in frame order; the track stays when empty.
        auto found = std::find_if(track->keys.begin(), track->keys.end(),
                                  [&](const Keyframe& key) { return key.frame == entry.frame; });
        if (found != track->keys.end())
            track->keys.erase(found);
    }
    // The whole selection is cleared, including entries whose key was not found.
    keySelection.clear();
}

void Sequence::dragSelectedKeys(int32_t frameDelta)
{
    // An entry is updated only when its key moved, so a key that was blocked keeps its frame and
    // stays selected. Keys move in selection order, so a key can be blocked by one that has not
    // moved yet.
    for (KeySelectionEntry& entry : keySelection) {
        Cvar* parameter = findRowParameter(entry.parameterUuid);
        if (!parameter)
            continue;
        // Keys stop at the timeline's first frame, as clip moves stop them:
        // before it they could be neither seen nor picked again.
        int64_t moved = int64_t(entry.frame) + frameDelta;
        // Summed in 64 bits, so a large delta clamps to the range from FirstFrame to INT32_MAX
        // instead of wrapping; a key at 5 dragged by -20 lands at 0.
        auto target = int32_t(std::clamp<int64_t>(moved, FirstFrame(), std::numeric_limits<int32_t>::max()));
        // A key that is gone, or would land on another, stays. The move keeps
        // frame order.
        if (MoveKeyframe(parameter, entry.frame, target))
            entry.frame = target;
    }
}

// ---- Lanes ----

void Sequence::DrawRowDetails(int row, ImDrawList* drawList, const ImRect& clipRect, const ImRect& legendRect,
                              const ImRect& clippingRect, const ImRect& legendClippingRect, bool hovered)
{
    SequenceItem* item = rowItem(row);
    if (!item || !item->component)
        return;
    // Recomputed every frame; lane n of both the legend and the key area shows parameters[n].
    const std::vector<Cvar*> parameters = keyedParameters(item->component);
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    // A press counts only on the frame the left button goes down, and only while the widget
    // reports this row as hovered.
    const bool pressed = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    // A drag moves the selected keys from where it began, wherever that is,
    // never from where an earlier drag ended.
    if (pressed) {
        keyDragOrigin[0] = mouse.x;
        keyDragOrigin[1] = mouse.y;
    }

    // Legend: name, active box, interpolation box, value.
    drawList->PushClipRect(legendClippingRect.Min, legendClippingRect.Max, true);
    const ImRect legendVisible = visibleArea(drawList, legendClippingRect);
    for (size_t lane = 0; lane < parameters.size(); ++lane) {
        const float y = legendRect.Min.y + kLaneHeight * float(lane);
        // A lane scrolled fully out of view is skipped for both drawing and clicks.
        if (!overlapsVertically(legendVisible, y, y + kLaneHeight))
            continue;
        Cvar* parameter = parameters[lane];
        // keyedParameters kept only parameters with keyframes, and this dereference relies on
        // that.
        KeyframeTrack& track = *FindKeyframeTrack(parameter);
        const char* name = parameter->name.c_str();
        const float nameWidth = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), kNameMaxWidth, 0.0f, name).x;
        // Names are right-aligned so that each ends kNameRightMargin pixels before the legend's
        // right edge.
        const float x = legendRect.Max.x - kNameRightMargin - nameWidth;
        const ImU32 nameColour = track.highlighted ? kNameColour : kNameDimColour;
        drawList->AddText(ImVec2(x, y), nameColour, name);
        // The area for this hit test runs from the name to the legend's right edge and covers both
        // boxes, so clicking a box also toggles the highlight.
        if (pressed && ImRect(x, y, legendRect.Max.x, y + kLaneHeight).Contains(mouse))
            track.highlighted = track.highlighted ? 0 : 1;

        // The active box starts 10 pixels after the name, the mode box 15 pixels after that, and
        // the value 15 pixels further. A name ending at x = 200 puts the boxes at 210 to 220 and
        // 225 to 235, and the value at 240.
        const float bx = x + nameWidth + 10.0f;
        const ImRect activeBox(bx, y + 2.0f, bx + 10.0f, y + 12.0f);
        if (track.active)
            drawList->AddRectFilled(activeBox.Min, activeBox.Max, kBoxColour);
        else
            drawList->AddRect(activeBox.Min, activeBox.Max, kBoxColour);
        if (pressed && activeBox.Contains(mouse))
            track.active = track.active ? 0 : 1;

        const float ix = bx + 15.0f;
        const ImRect modeBox(ix, y + 2.0f, ix + 10.0f, y + 12.0f);
        // Green means cubic, red means linear, and an outline means step.
        if (track.interpolated)
            drawList->AddRectFilled(modeBox.Min, modeBox.Max, kInterpolatedColour);
        else if (track.linear)
            drawList->AddRectFilled(modeBox.Min, modeBox.Max, kLinearColour);
        else
            drawList->AddRect(modeBox.Min, modeBox.Max, kBoxColour);
        if (pressed && modeBox.Contains(mouse))
            stepInterpolation(track);

        // The value takes the name's colour, so it dims along with the name.
        drawValue(drawList, ImVec2(ix + 15.0f, y), nameColour, parameter);
    }
    drawList->PopClipRect();

    // Key marks. Only marks that can be seen take clicks: keys scrolled out of
    // view lie under the legend.
    const FrameScale scale(clipRect, FirstFrame(), LastFrame());
    drawList->PushClipRect(clippingRect.Min, clippingRect.Max, true);
    const ImRect keysVisible = visibleArea(drawList, clippingRect);
    const bool pressInView = pressed && keysVisible.Contains(mouse);
    for (size_t lane = 0; lane < parameters.size(); ++lane) {
        const float y0 = clipRect.Min.y + kLaneHeight * float(lane);
        const float y1 = y0 + kLaneHeight;
        if (!overlapsVertically(keysVisible, y0, y1))
            continue;
        Cvar* parameter = parameters[lane];
        // The lane test is half-open, so a press exactly on a boundary belongs only to the lane
        // below it.
        const bool pressInLane = pressInView && mouse.y >= y0 && mouse.y < y1;
        for (const Keyframe& key : FindKeyframeTrack(parameter)->keys) {
            const float x = scale.x(key.frame);
            if (!markVisible(keysVisible, x))
                continue;
            // Skips the search when nothing is selected.
            const bool selected = !keySelection.empty() && isKeySelected(parameter, key.frame);
            drawList->AddLine(ImVec2(x, y0), ImVec2(x, y1), selected ? kKeySelectedColour : kKeyColour, kKeyWidth);
            // The hit box runs from x to x + kKeyWidth.
            if (!pressInLane || !ImRect(x, y0, x + kKeyWidth, y1).Contains(mouse))
                continue;
            // Without Shift, the selection is cleared first, so the search below finds nothing and
            // the clicked key is added. With Shift held, the click toggles just this key.
            if (!io.KeyShift)
                keySelection.clear();
            auto found = std::find_if(keySelection.begin(), keySelection.end(), [&](const KeySelectionEntry& e) {
                return e.frame == key.frame && e.parameterUuid == parameter->uuid;
            });
            if (found != keySelection.end())
                keySelection.erase(found);
            else
                keySelection.push_back({parameter->uuid, key.frame});
            // Moves the drag origin to the click, so a drag that starts on a key is measured from
            // there.
            keyDragOrigin[0] = mouse.x;
            keyDragOrigin[1] = mouse.y;
        }
    }
    drawList->PopClipRect();

    ImGui::SetCursorScreenPos(clipRect.Min);

    // Delete acts only while the mouse is over this row's key area; repeat is off, so holding the
    // key deletes once.
    if (hovered && clipRect.Contains(mouse) && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false))
        deleteSelectedKeys();

    // Needs a selection, and a rectangle of positive width because frameAtX divides by that width.
    if (hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left) && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.1f) &&
        !keySelection.empty() && clipRect.GetWidth() > 0.0f) {
        // Moves by the whole-frame difference, then moves the origin only when the frames differ,
        // so motion smaller than a frame adds up. At 2 pixels per frame, three 1-pixel steps shift
        // the keys by one frame on the second step.
        const int32_t current = frameAtX(mouse.x, clipRect, LastFrame());
        const int32_t previous = frameAtX(keyDragOrigin[0], clipRect, LastFrame());
        if (current != previous) {
            dragSelectedKeys(current - previous);
            keyDragOrigin[0] = mouse.x;
            keyDragOrigin[1] = mouse.y;
        }
    }
}

void Sequence::DrawRowSummary(int row, ImDrawList* drawList, const ImRect& clipRect, const ImRect& clippingRect,
                              bool)
{
    SequenceItem* item = rowItem(row);
    if (!item || !item->component)
        return;
    const FrameScale scale(clipRect, FirstFrame(), LastFrame());
    drawList->PushClipRect(clippingRect.Min, clippingRect.Max, true);
    const ImRect visible = visibleArea(drawList, clippingRect);
    // The whole row is skipped when its rectangle is scrolled out of view.
    if (overlapsVertically(visible, clipRect.Min.y, clipRect.Max.y)) {
        for (Cvar* parameter : keyedParameters(item->component)) {
            for (const Keyframe& key : FindKeyframeTrack(parameter)->keys) {
                // Only keys inside one of the row's clips are marked; for a component row, GetClip
                // copies those clips from its project.
                const bool inside = std::any_of(item->ranges.begin(), item->ranges.end(), [&](const FrameRange& r) {
                    return r.start <= key.frame && key.frame <= r.end;
                });
                const float x = scale.x(key.frame);
                if (inside && markVisible(visible, x))
                    drawList->AddLine(ImVec2(x, clipRect.Min.y + 6.0f), ImVec2(x, clipRect.Max.y - 4.0f),
                                      kSummaryKeyColour, kKeyWidth);
            }
        }
    }
    drawList->PopClipRect();
}
