#pragma once
// The editor's layout files in the working folder: "imgui.ini" (Dear ImGui's
// settings, which the program reads and writes for the library) and three
// presets. With Shift, F9, F10 and F11 save the current settings to
// "imgui.ini" and to preset 0, 1 or 2; without it they choose a preset to
// load at the start of the next frame (F11 over F10 over F9). The settings
// text carries the dock layout too.

constexpr const char* kLayoutSettingsFile = "imgui.ini";
constexpr const char* kLayoutPresetFiles[3] = {"imgui_preset_0.ini", "imgui_preset_1.ini", "imgui_preset_2.ini"};

// Before the library's new frame: loads the preset chosen last frame, if any
// (a file that cannot be read changes nothing), and forgets the choice.
void layoutPresetApplyPending();
// Inside the frame: the preset keys, with Dear ImGui's key repeat.
void layoutPresetHandleKeys();
// The preset to load next frame, or null.
const char* layoutPresetPending();
// Writes the library's settings text to the file, replacing it; false after a
// logged error, counted as a failed write. A named pipe, a socket or a device
// in the file's place is left as it is (a failed write, "it is a named pipe").
bool layoutSaveSettings(const char* path);
// The library's settings file of this run ("imgui.ini" in the editor), or
// null for none. The program reads and writes it alone: the library's own file
// name is set null for good, since the library would open the file plainly
// and a pipe put at the name would hold the frame or the close for ever.
void layoutUseSettingsFile(const char* path);
// Before the context's first frame, where the library would read its settings
// file: reads it with the program's checked reader and hands the text to the
// library. A named pipe, a socket or a device of that name is neither read
// nor written in this run (logged); the library starts from its defaults.
void layoutLoadSettingsFile();
// After the library's new frame: when it asks for its timed save (its
// settings changed some seconds of its clock ago), the settings file is
// written by layoutSaveSettings, and the request is cleared.
void layoutSaveSettingsWhenAsked();
// The settings file of this run, also when it was refused; null when it has
// none.
const char* layoutSettingsFile();
