#include "app/startup.h"

#include "app/app_state.h"
#include "app/args.h"
#include "app/backup.h"
#include "app/compositor.h"
#include "app/music.h"
#include "app/project_loading.h"
#include "app/quit_signals.h"
#include "app/seams.h"
#include "app/sequence.h"
#include "app/sequencer_file.h"
#include "app/shutdown.h"
#include "app/window.h"
#include "components/instancing/instancing_components.h"
#include "components/particles/particle_components.h"
#include "components/post/post_components.h"
#include "components/texture/texture_components.h"
#include "components/scene/scene_components.h"
#include "graph/project.h"
#include "renderer/sceneplayer.h"
#include "renderer/deferred.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/spirv_cache.h"
#include "engine/timer.h"
#include "renderer/indirect_draw.h"
#include "scene/model_importer.h"
#include "scene/scene_access_impl.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <malloc.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

bool HotReloadEnabled = true;

const char* const kBuiltInProjects[9] = {
    "quorlin_5", "raymarching_mandelbulb", "image_instancing", "quorlin_3",   "quorlin_1",
    "image_instancing2", "quorlin_2", "quorlin_4", "quorlin_4_1",
};

namespace {

constexpr uint32_t kRenderWidth = 1920;
constexpr uint32_t kRenderHeight = 1080;
// Every run builds its programs from here.
constexpr const char* kShadersFolder = "shaders";

std::vector<std::string> chooseProjectNames()
{
    std::vector<std::string> names;
    if (!ArgPresent("-project")) {
        names.assign(std::begin(kBuiltInProjects), std::end(kBuiltInProjects));
        return names;
    }
    if (ArgValueIndex("-project") == 0) {
        LOG_ERROR_AT("main", "-project param requires a value");
        die();
    }
    for (int i = 1; i < ArgCount() - 1; ++i) {
        if (strcasecmp(ArgAt(i), "-project") == 0) {
            names.emplace_back(ArgAt(i + 1));
            ++i;
        }
    }
    return names;
}

// The longest folder name Linux takes.
constexpr size_t kMaxFolderNameBytes = NAME_MAX;

// A name as the log shows it: control characters written as escapes.
std::string printableName(std::string_view name)
{
    std::string text;
    for (unsigned char c : name) {
        if (c == '\n')
            text += "\\n";
        else if (c < 0x20 || c == 0x7f)
            text += fmt::format("\\x{:02x}", c);
        else
            text += char(c);
    }
    return text;
}

// Why a "-project" value cannot name a project's own folder, one of
// projects/ in the assets folder; empty when it can. Files of any other
// would go into projects/ itself, the global project's folder or out of the
// assets folder.
std::string projectNameFault(std::string_view name)
{
    if (name.empty())
        return "it is empty";
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return "it holds a control character";
    if (name.find('/') != std::string_view::npos)
        return "it holds a '/': a project is one folder of projects/";
    if (name == "." || name == "..")
        return "it names no folder of its own";
    if (name == "global")
        return "it is the folder of the global project";
    return {};
}

// The assets folder: "-assets", else the mode's default. Either must be an
// existing folder that holds the program's shaders: otherwise the run would
// show nothing and write its files wherever the path leads. It is given its
// final "/", since the base is a plain prefix of every path.
std::string chooseAssetsFolder(bool editor)
{
    const bool given = ArgPresent("-assets");
    // A final "-assets" has no value: the working folder is not an assets folder.
    if (given && ArgValueIndex("-assets") == 0) {
        LOG_ERROR_AT("main", "-assets param requires a value");
        die();
    }
    std::string folder = given ? ArgValue("-assets") : editor ? "../Halvendt/assets/" : "assets/";
    const char* const what = given ? "-assets folder" : "Default assets folder";
    const char* const hint = given ? "" : " (name the assets folder with -assets)";
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT)
            LOG_ERROR_AT("main", "%s <%s> does not exist%s", what, folder.c_str(), hint);
        else
            LOG_ERROR_AT("main", "%s <%s> cannot be used: %s%s", what, folder.c_str(), std::strerror(error), hint);
        die();
    }
    // A default ends with "/": only an "-assets" value gets this far.
    if (!S_ISDIR(status.st_mode)) {
        LOG_ERROR_AT("main", "-assets <%s> is not a folder", folder.c_str());
        die();
    }
    if (folder.back() != '/')
        folder += '/';
    // An empty folder, the working folder or a home folder: every program
    // would fail to build, and closing would write the projects' files there.
    if (stat((folder + kShadersFolder).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        LOG_ERROR_AT("main", "%s <%s> is not an assets folder: it has no %s/ folder%s", what, folder.c_str(),
                     kShadersFolder, hint);
        die();
    }
    return folder;
}

// Player and prewarm: keyframes and time come from the timeline and the music.
void enableTimelinePlayback()
{
    export_variables = true;
    syncToAudio = true;
    EnsureGlobalSequence()->export_time_to_global = 1;
    HotReloadEnabled = false;
}

}  // namespace

void KeepTouchedMemory()
{
    // glibc gives the top of its heaps back as soon as a free leaves more than
    // the trim threshold there, and maps every block above the mmap threshold
    // on its own; both thresholds move with what was freed last, so which
    // frame gets its memory back changes from run to run. Fixed thresholds:
    // blocks up to 32 MiB (the most glibc allows) come from the heaps, which
    // are never trimmed.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

void Prewarm()
{
    std::vector<Project*> projects = ProjectList;
    std::vector<int32_t> startFrames;
    for (Project* project : projects) {
        // Only an edited timeline file can leave a project without a range.
        const SequenceItem& item = Sequencer::GetSequenceItemForProject(project);
        startFrames.push_back(item.ranges.empty() ? 0 : item.ranges.front().start);
    }

    enableTimelinePlayback();

    std::printf("Prewarming fx. %d frames....\n", int(projects.size()));
    for (int32_t frame : startFrames)
        std::printf("  . %d\n", frame);

    // A quit ends the prewarm between two renders.
    const auto quit = [&](size_t i) {
        if (!PollQuitRequestWhileBusy())
            return false;
        LOG_INFO_AT("Prewarm", "Closing during the prewarm of project %zu of %zu", i + 1, projects.size());
        return true;
    };
    for (size_t i = 0; i < projects.size(); ++i) {
        if (quit(i))
            break;
        PresentLoadingScreen(float(i) / float(projects.size()));
        std::printf("Prewarming fx.... %d\n", startFrames[i]);
        const float start = float(startFrames[i]) / 100.0f;
        RenderFrame(start + 1.0f);
        if (quit(i))
            break;
        RenderFrame(start + 10.0f);
    }
    std::fflush(stdout);
}

namespace {

// Where this program writes, and what: the working folder (the layout
// files), the assets folder, the shader cache, the global project's and
// every project's.
void removeStaleTemporaries()
{
    RemoveStaleTemporaries(".", ui_layout_files());
    RemoveStaleTemporaries(dataJoinPath(""), {"materials.json"});
    RemoveStaleTemporaries(spirvCacheFolder(), spirvIsCacheFileName);
    RemoveStaleTemporaries(dataJoinPath(GlobalProject->path), {"resources.json"});
    for (const Project* project : ProjectList)
        RemoveStaleTemporaries(dataJoinPath(project->path), kProjectFiles, true);
}

}  // namespace

void CreateProjectsFromCommandLine()
{
    GlobalProject = CreateProject("global");
    for (const std::string& name : chooseProjectNames()) {
        // Too long to name a folder: nothing of it could be read or written.
        if (name.size() > kMaxFolderNameBytes) {
            LOG_ERROR_AT("main", "-project name of %zu bytes is too long: a folder name holds at most %zu bytes",
                         name.size(), kMaxFolderNameBytes);
            die();
        }
        if (const std::string fault = projectNameFault(name); !fault.empty()) {
            LOG_ERROR_AT("main", "-project name <%s> cannot be used: %s", printableName(name).c_str(), fault.c_str());
            die();
        }
        Project* project = CreateProject(name);
        ProjectList.push_back(project);
        MakeProjectCurrent(project);
    }
}

int demotoolMain(int argc, char** argv)
{
    KeepTouchedMemory();
    ArgsStore(argc, argv);
    QuitSignalsInstall();
    sceneComponentsRegister();
    instancingComponentsRegister();
    particleComponentsRegister();
    rendererComponentsRegister();
    const bool editor = ArgPresent("-ui");
    if (!editor)
        logSetConsole(false);

    // Before the first project: its layer image buffer embeds a camera.
    sceneLayerAccessInstall();
    CreateProjectsFromCommandLine();

    dataSetBasePath(chooseAssetsFolder(editor));

    removeStaleTemporaries();

    WindowSize windowSize;
    SetupWindow(windowSize);
    // A quit request ends an import that does not answer, instead of waiting
    // for the importer's time limit.
    modelImporterSettings().abandon = PollQuitRequestWhileBusy;
    SequencerLoadStop = PollQuitRequestWhileBusy;
    deferredInit();
    indirectBuildersInit();
    LOG_INFO_AT("main", "Initialize demosystem...");
    postComponentsRegister();
    textureComponentsRegister();

    setup_global_ctx(kRenderWidth, kRenderHeight);
    SetFrameContext(fx_setup_ctx(kRenderWidth, kRenderHeight));
    timerReset();

    // A quit during loading or the prewarm ends start-up there: no frame is
    // run, and what was loaded is saved as at any close.
    if ((!editor || ArgPresent("-prewarm")) && !PollQuitRequestWhileBusy())
        Prewarm();
    const bool quitting = PollQuitRequestWhileBusy();

    gl::glDisable(gl::GL_SCISSOR_TEST);
    gl::glDisable(gl::GL_DEBUG_OUTPUT);
    RegisterVariablesShutdownCallback();
    // The player changes nothing: what it could not read is never written.
    if (editor)
        RecordUnchangedHeldFiles();
    if (!quitting) {
        if (!editor) {
            enableTimelinePlayback();
            StartMusic();
        }
        RunFrameLoop();
    }
    std::vector<std::string> notSaved = RunShutdownCallbacks();
    if (editor) {
        const uint64_t failures = dataWriteFailureCount();
        ui_save_layout_at_exit();
        for (std::string& path : dataWriteFailuresSince(failures))
            notSaved.push_back(std::move(path));
    }
    const int exitCode = ReportFilesNotSavedAtExit(notSaved);
    return QuitForFatalErrorRequested() ? kExitCodeFatal : exitCode;
}
