#pragma once
// "{0}/ui_state.json": the renderer's view switches (rendererViewSettings),
// kept in every project folder. Read once at start-up from the current
// project; written by a shutdown callback into each project folder in turn.

// Reads the current project's file, then registers ui_save_cvar_status as a
// shutdown callback. A missing file keeps the current values; a file that is
// not valid JSON, or whose members have the wrong type, is ignored with a
// warning.
void ui_load_cvar_status();
// Writes the current project's file (indent 4, keys sorted, no final newline).
void ui_save_cvar_status();
