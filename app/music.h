#pragma once
// The music: one stream of the timeline's track, started by the player at
// start-up (and by the editor's "Start" button).

// The audio library was initialised in this process.
extern bool audioInitialised;

// Initialises audio once (fatal when it fails: "Failed to init bass!", exit
// code 10; the editor first closes as usual, every project saved, and a
// later call does nothing), opens the track once and plays it. A track that
// cannot be opened leaves musicStarted false; a later call tries again.
void StartMusic();
