#pragma once
// "{0}/ui_state.json": the renderer's view switches (rendererViewSettings),
// one set for the program. Read once at start-up from the current project;
// written back by a shutdown callback, which runs once per project, into
// every project folder (and every backup folder).

// Reads the current project's file, then registers ui_save_cvar_status as a
// shutdown callback. A missing file keeps the current values; a file that is
// not valid JSON, or whose members have the wrong type, is ignored with a
// warning.
void ui_load_cvar_status();
// Writes the current project's file (indent 4, keys sorted, no final newline).
// A file that was there at start-up but could not be read is held
// (graph/held_files.h): left as it is until the settings change, then moved
// aside to "<file>.unreadable" before the new one is written.
void ui_save_cvar_status();
