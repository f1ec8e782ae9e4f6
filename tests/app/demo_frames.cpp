// Pictures of the bundled demo at chosen times, as the player shows them:
// the program runs on a copy of the assets under the display it finds
// (xvfb-run without one), its clock held at each time in turn, and each
// settled window is written as a PNG file.
//
//   demo_frames <output folder> [-assets <folder>] [-project <name> ...] [-scale <n>] <seconds>[+<lead>] ...
//
// Without "-project" the demo's projects are played. "+<lead>" lets stateful effects build up: the clock stands that many
// seconds earlier and moves on in sixteen steps (a tenth at least), its last second and a half in steps of 0.05 s. A
// picture is taken after 30 frames at its time, once it has settled. "-scale n" writes every n-th pixel
// of an n x n box mean (a smaller picture).

#include "support/demo_run.h"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>


// The end of a lead played at 20 frames a second: longer than the bundled
// ribbons' trail (24 snapshots 0.05 s apart).
constexpr double kFineSeconds = 1.5;
// A held picture is taken after three time constants of the slowest
// temporal resolve of the bundled projects (a tenth of each new frame).
constexpr int kHeldFrames = 30;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: demo_frames <output folder> [-assets <folder>] [-project <name> ...] [-scale <n>] <seconds>[+<lead>] ...\n");
        return 2;
    }
    const std::string output = argv[1];
    std::string source = DEMOTOOL_SOURCE_DIR "/assets";
    int scale = 1;
    std::vector<std::string> projects;
    std::vector<DemoShot> shots;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-assets" && i + 1 < argc) {
            source = argv[++i];
        } else if (arg == "-project" && i + 1 < argc) {
            projects.push_back(argv[++i]);
        } else if (arg == "-scale" && i + 1 < argc) {
            scale = std::max(1, std::atoi(argv[++i]));
        } else {
            DemoShot shot;
            shot.frames = kHeldFrames;
            const size_t plus = arg.find('+');
            shot.seconds = std::atof(arg.substr(0, plus).c_str());
            if (plus != std::string::npos) {
                shot.lead = std::atof(arg.substr(plus + 1).c_str());
                shot.step = std::max(0.1, shot.lead / 16.0);
                shot.fine = std::min(shot.lead, kFineSeconds);
            }
            shots.push_back(shot);
        }
    }
    // Latest first: every jump goes back in time.
    std::sort(shots.begin(), shots.end(), [](const DemoShot& a, const DemoShot& b) { return a.seconds > b.seconds; });
    std::filesystem::create_directories(output);

    TempDir dir;
    copyBundledAssets(dir.path(), source);
    int written = 0;
    std::vector<std::string> args = demoArguments();
    if (!projects.empty()) {
        args = {"-assets", "assets/"};
        for (const std::string& project : projects) {
            args.push_back("-project");
            args.push_back(project);
        }
    }
    ProcessResult result = runProcessWhile(
        DEMOTOOL_EXECUTABLE, args, dir.path(), heldClockEnvironment(dir),
        [&](int pid, const std::function<bool()>& ended) {
            if (frameLoopStarted(dir, ended)) {
                WindowFrames frames;
                showDemoTime(pid, dir, DemoShot{309.9}, frames, ended);
                for (const DemoShot& shot : shots) {
                    const DemoPicture picture = showDemoTime(pid, dir, shot, frames, ended);
                    if (picture.pixels.empty()) {
                        std::fprintf(stderr, "no settled picture at %.2f s\n", shot.seconds);
                        continue;
                    }
                    const std::string path = fmt::format("{}/demo_at_{:.2f}s.png", output, shot.seconds);
                    writeDemoPicture(path, picture, scale);
                    // A run takes minutes a picture: its output may be a file.
                    std::printf("%s\n", path.c_str());
                    std::fflush(stdout);
                    ++written;
                }
            }
            kill(pid, SIGINT);
            if (!waitFor(ended, [] { return false; }, 120))
                kill(pid, SIGKILL);
        });
    if (result.exitCode != 0)
        std::fprintf(stderr, "%s\nthe program ended with %d\n", dir.read("app_log.txt").c_str(), result.exitCode);
    return written == int(shots.size()) ? 0 : 1;
}
