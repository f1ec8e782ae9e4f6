#pragma once
// The program's start-up, frame loop and shutdown sequence.

int demotoolMain(int argc, char** argv);

// Memory freed back to the allocator stays with the process instead of going
// back to the system: what loading and the prewarm touched is not first
// touched again by a later frame (each first touch is a page fault).
void KeepTouchedMemory();

// Creates the "global" project and the projects of the command line (or the
// built-in list) in order; the last one added is current. Fatal (exit 10) for
// a "-project" without a value or a name that is not one folder of its own.
void CreateProjectsFromCommandLine();

// Every project rendered behind the loading bar, in list order, at 1 s and
// 10 s past the start of its first timeline range; from then on the time
// and the keyframes come from the timeline and hot reload is off.
void Prewarm();

// The nine projects loaded when the command line names none.
extern const char* const kBuiltInProjects[9];
