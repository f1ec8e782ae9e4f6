#pragma once
// Callbacks that write the project files, run in registration order once per
// project (with that project current) at exit and at every backup.

#include <functional>
#include <string>
#include <vector>

struct Project;

using ShutdownCallback = std::function<void()>;

extern std::vector<ShutdownCallback> ShutdownCallbacks;
void RegisterShutdownCallback(ShutdownCallback callback);
// For each project of ProjectList in order: make it current, run every
// callback. A project whose backup could not be read, or that start-up did
// not load, is left out. Answers
// the files that could not be written, each once, in order.
std::vector<std::string> RunShutdownCallbacks();
// Once every project is loaded and the callbacks registered, in the editor:
// runs the callbacks with nothing written, so that a project file that could
// not be read is written later only when the user changed its part.
void RecordUnchangedHeldFiles();

// The exit code of a run that could not write some of its files at exit,
// and of a fatal error.
constexpr int kExitCodeFilesNotSaved = 11;
constexpr int kExitCodeFatal = 10;
// Names every file the saves at exit did not write, in the log and on
// standard error; answers the process's exit code, 0 when there is none.
int ReportFilesNotSavedAtExit(const std::vector<std::string>& failed);
// Every callback once, for the current project, after making its folder and
// the global project's when they are missing. A file not written into a
// folder that could not be made is failed with the folder's reason.
void RunShutdownCallbacksForCurrentProject();
// Makes the project's folder under the assets base when it is missing (a
// project named on the command line may have none yet); logs a failure and
// answers its reason, empty when the folder is there.
std::string CreateProjectFolder(const Project* project);

// Writes "{0}/sequencer.json" of the current project.
void SaveSequencerCallback();
// Writes the whole process-wide parameter tree to "{0}/variables.json" of the
// current project: every project receives the same tree.
void SaveVariablesCallback();
void RegisterVariablesShutdownCallback();
