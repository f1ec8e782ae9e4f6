#pragma once
// "{0}/sequencer.json": the timeline as seen from one project: the shared
// timeline settings, every project's frame ranges and the keyframes of the
// project's own components, keyed by unique ids.

#include <string>

class SequencerManager {
public:
    // Writes the file of CurrentProject whole to the path (already joined to
    // the assets folder). What its last load kept as read (tracks of
    // components or parameters not found) is written back.
    // False after a logged error; a file whose load failed as malformed in
    // this run is not overwritten.
    static bool Save(const std::string& path);
    // Reads the file at the path (relative to the assets folder) into the
    // global timeline for CurrentProject, making the timeline first when
    // there is none. False when the file cannot be read or is malformed; a
    // malformed file changes nothing.
    static bool Load(const std::string& path);
    // The last Load was ended by a quit request (and changed nothing).
    static bool LoadStopped();
};

// Asked now and then while a timeline file is read, when set: true ends the
// reading with nothing changed. The program asks for a quit request (the
// window's close, Ctrl+C, SIGTERM).
using SequencerLoadStopQuery = bool (*)();
extern SequencerLoadStopQuery SequencerLoadStop;
