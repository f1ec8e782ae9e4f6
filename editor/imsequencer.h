#pragma once
// The timeline widget: a legend column, one row per timeline row with its
// clips as bars on a frame ruler, the current-frame cursor and a scrollbar
// whose ends zoom. It scrubs, selects and drags clips, pans and zooms, and
// leaves the inside of each row to the sequence (DrawRowDetails,
// DrawRowSummary). Drawn with Dear ImGui into the calling window.

#include "app/sequencer_interface.h"

namespace ImSequencer {

struct ClipSelection {
    int row = -1;
    int clip = -1;
};

// Every argument but the sequence may be null; what needs it is then left
// out. The zoom (pixels per frame) is read on the first call only and gets
// the widget's target zoom back on every call. True on the call in which a
// clip was clicked (pressed and released without moving by a whole frame).
bool SequencerWidget(SequenceInterface* sequence, int* currentFrame, bool* expanded, ClipSelection* selection,
                     int* firstFrame, float* zoom);

}  // namespace ImSequencer
