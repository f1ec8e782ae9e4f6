#pragma once
// "{0}/ui_state.json": the renderer's view switches (rendererViewSettings),
// one set for the program. Read once at start-up from the current project;
// written back by a shutdown callback into that project's folder (and its
// backups) only: another project's file keeps its own content.

// Reads the current project's file, then registers ui_save_cvar_status as a
// shutdown callback. A missing file keeps the current values; a file that is
// not valid JSON, or whose members have the wrong type, is ignored with a
// warning.
void ui_load_cvar_status();
// Writes the current project's file (indent 4, keys sorted, no final newline)
// when it is the project the settings were read from; nothing otherwise.
void ui_save_cvar_status();
