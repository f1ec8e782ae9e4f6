#pragma once
// The "Sequencer" window: saves the timeline files, edits the timeline
// settings, the selected project's ranges and the playback loop, starts and
// pauses the music, hosts the timeline widget, applies the keyframes at the
// editing frame, keeps that frame in step with the music, publishes it as
// editFrame and makes the project under it current.

// Draws the window for globalSequence (made when there is none). The editor
// frame calls it once per frame with the editing project current.
void SequencerWindow();

// What the window asks of the music. The editor plays the audio layer's one
// stream; tests put a clock of their own here.
struct SequencerMusic {
    void (*start)();
    double (*position)();  // seconds
    void (*seek)(double seconds);
    void (*pause)();
    void (*resume)();
};
extern SequencerMusic sequencerMusic;
