/*
 * Keeps a process-wide list of save callbacks and runs it once per project, gathering the paths
 * that could not be written. RunShutdownCallbacks makes each eligible project of ProjectList
 * current in turn and hands over to RunShutdownCallbacksForCurrentProject, which makes the folders
 * first, runs the callbacks and then attaches any folder reason to the failures of its own pass.
 * Write failures are tracked by taking dataWriteFailureCount before writing and reading
 * dataWriteFailuresSince afterwards. ReportFilesNotSavedAtExit turns the gathered paths into log
 * and standard-error lines and an exit code.
 */
#include "app/shutdown.h"

#include "app/sequencer_file.h"
#include "engine/data.h"
#include "graph/cvar.h"
#include "graph/cvar_json.h"
#include "graph/held_files.h"
#include "graph/project.h"

#include "engine/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

std::vector<ShutdownCallback> ShutdownCallbacks;

void RegisterShutdownCallback(ShutdownCallback callback)
{
    ShutdownCallbacks.push_back(std::move(callback));
}

std::string CreateProjectFolder(const Project* project)
{
    // A null project answers no reason, so a missing current or global project is skipped here
    // rather than counted as a failure.
    if (!project)
        return {};
    const std::string folder = dataJoinPath(project->path);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories reports no error when the folder already exists, so an existing folder
    // also answers empty.
    if (!error)
        return {};
    LOG_ERROR("Failed to create project folder <%s>: %s", folder.c_str(), error.message().c_str());
    return fmt::format("its folder <{0}> could not be made: {1}", folder, error.message());
}

void RunShutdownCallbacksForCurrentProject()
{
    // Counting before any folder or callback work lets the reasons below reach only the failures
    // of this pass, not those of earlier projects.
    const uint64_t failures = dataWriteFailureCount();
    const Project* projects[] = {CurrentProject, GlobalProject};
    std::string why[2];
    for (int i = 0; i < 2; ++i)
        why[i] = CreateProjectFolder(projects[i]);
    for (const ShutdownCallback& callback : ShutdownCallbacks)
        callback();
    // "No such file or directory" alone does not say which folder, or why.
    for (int i = 0; i < 2; ++i) {
        // A non-empty reason only comes from a non-null project, so projects[i] can be
        // dereferenced here.
        if (!why[i].empty())
            dataGiveWriteFailuresReason(failures, dataJoinPath(projects[i]->path) + "/", why[i]);
    }
}

std::vector<std::string> RunShutdownCallbacks()
{
    const uint64_t failures = dataWriteFailureCount();
    for (Project* project : ProjectList) {
        if (project->keepFiles) {
            LOG_ERROR("Project <%s> is not saved: its backup could not be read", project->path.c_str());
            continue;
        }
        if (project->notLoaded)
            continue;
        MakeProjectCurrent(project);
        RunShutdownCallbacksForCurrentProject();
    }
    // The shared files are written once per project.
    std::vector<std::string> failed;
    // Failures keep their first position and later repeats are dropped; for example, failures a,
    // b, a give a, b.
    for (std::string& path : dataWriteFailuresSince(failures)) {
        if (std::find(failed.begin(), failed.end(), path) == failed.end())
            failed.push_back(std::move(path));
    }
    return failed;
}

void RecordUnchangedHeldFiles()
{
    if (!heldFilesAny())
        return;
    Project* current = CurrentProject;
    // RunShutdownCallbacks leaves the last project it processed current, so the project that was
    // current before is made current again afterwards.
    heldFilesRecordUnchanged([] { RunShutdownCallbacks(); });
    MakeProjectCurrent(current);
}

int ReportFilesNotSavedAtExit(const std::vector<std::string>& failed)
{
    if (failed.empty())
        return 0;
    for (const std::string& path : failed) {
        const std::string reason = dataWriteFailureReason(path);
        // An empty reason gives "Not saved at exit: <path>" with nothing appended; a reason
        // follows after ": ".
        const std::string line = reason.empty() ? "Not saved at exit: <" + path + ">"
                                                : "Not saved at exit: <" + path + ">: " + reason;
        LOG_ERROR("%s", line.c_str());
        // The log's console is standard output, and only the editor's: the
        // one who ran either mode hears it where errors go.
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return kExitCodeFilesNotSaved;
}

void SaveSequencerCallback()
{
    // CurrentProject is read without a check, so this callback may only run while some project is
    // current.
    SequencerManager::Save(dataJoinPath(fmt::format("{0}/sequencer.json", CurrentProject->path)));
}

void SaveVariablesCallback()
{
    if (CurrentProject)
        CvarTreeSave(&cvarTreeRoot, fmt::format("{0}/variables.json", CurrentProject->path));
}

void RegisterVariablesShutdownCallback()
{
    RegisterShutdownCallback(SaveVariablesCallback);
}
