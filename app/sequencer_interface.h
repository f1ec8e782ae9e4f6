#pragma once
// What the timeline widget asks of the sequence it draws: rows, their clips,
// labels and colours, and the clip edits it reports back. The drawing types
// are Dear ImGui's and only named here, so a sequence builds and is tested
// without a window.

#include <cstdint>

struct ImDrawList;
struct ImRect;

namespace ImSequencer {

class SequenceInterface {
public:
    virtual ~SequenceInterface() = default;

    // Operations in the widget's slot order. Row and clip indices passed by
    // the widget are valid.
    virtual int FirstFrame() = 0;
    virtual int LastFrame() = 0;
    virtual int RowCount() = 0;
    // The widget calls it when a clip drag starts.
    virtual void BeginClipEdit(int row, int clip);
    // After each step of a clip drag, with the frames the clip moved by.
    virtual void OnClipMoved(int row, int clip, int delta) = 0;
    virtual void SetClipStart(int row, int clip, int frame) = 0;
    virtual void SetClipEnd(int row, int clip, int frame) = 0;
    // The widget calls it when a clip drag ends.
    virtual void EndClipEdit();
    virtual int RowTypeCount() = 0;
    virtual const char* RowTypeName(int type) = 0;
    // Valid until the next call.
    virtual const char* RowLabel(int row) = 0;
    virtual int ClipCount(int row) = 0;
    virtual int RowIndent(int row) = 0;
    // Packed RGBA, red in the lowest byte; alpha 0 hides the label.
    virtual uint32_t RowLabelColour(int row) = 0;
    // Each out may be null.
    virtual void GetClip(int row, int clip, int* start, int* end, int* type, uint32_t* colour) = 0;
    // Never called by the widget.
    virtual void Reserved1();
    virtual void Reserved2();
    virtual void Reserved3();
    virtual void Reserved4();
    virtual void Reserved5();
    // Pixels drawn below the row's clip line by DrawRowDetails.
    virtual int RowExtraHeight(int row) = 0;
    // Answers the new state.
    virtual bool ToggleRowExpanded(int row) = 0;
    // For rows with extra height.
    virtual void DrawRowDetails(int row, ImDrawList* drawList, const ImRect& clipRect, const ImRect& legendRect,
                                const ImRect& clippingRect, const ImRect& legendClippingRect, bool hovered) = 0;
    // For rows with clips and no extra height.
    virtual void DrawRowSummary(int row, ImDrawList* drawList, const ImRect& clipRect, const ImRect& clippingRect,
                                bool hovered) = 0;
};

inline void SequenceInterface::BeginClipEdit(int, int) {}
inline void SequenceInterface::EndClipEdit() {}
inline void SequenceInterface::Reserved1() {}
inline void SequenceInterface::Reserved2() {}
inline void SequenceInterface::Reserved3() {}
inline void SequenceInterface::Reserved4() {}
inline void SequenceInterface::Reserved5() {}

}  // namespace ImSequencer
