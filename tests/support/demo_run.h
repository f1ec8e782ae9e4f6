#pragma once
// The bundled demo played by the whole program under Xvfb on a clock the
// caller sets: the player's time stands at the seconds written in a file of
// the run's folder (the fast_clock preload), and pictures of its window are
// taken at chosen times of the timeline.

#include "support/process.h"
#include "support/program_support.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <png.h>

#include <fstream>

// The projects of the bundled demo, in the order the README's player command
// loads them; the later one is shown where their ranges overlap.
inline const std::vector<std::string>& demoProjects()
{
    static const std::vector<std::string> projects = {"sample",    "sample_dusk", "signal", "occlusion", "particles",
                                                      "instancing", "models",     "raytrace", "voxels"};
    return projects;
}

inline std::vector<std::string> demoArguments(const std::string& assets = "assets/")
{
    std::vector<std::string> args = {"-assets", assets};
    for (const std::string& project : demoProjects()) {
        args.push_back("-project");
        args.push_back(project);
    }
    return args;
}

inline const std::vector<std::string>& programEnvironment()
{
    static const std::vector<std::string> environment = {"MESA_GL_VERSION_OVERRIDE=4.6",
                                                         "MESA_GLSL_VERSION_OVERRIDE=460", "SDL_AUDIODRIVER=dummy"};
    return environment;
}

// The player's clock stands at the seconds written in the file "clock" of the
// run's folder. Renamed into place, so the clock never reads half a number.
inline void setClock(const TempDir& dir, double seconds)
{
    std::filesystem::rename(dir.write("clock.new", fmt::format("{:.3f}", seconds)), dir.path() + "clock");
}

inline std::vector<std::string> heldClockEnvironment(const TempDir& dir)
{
    setClock(dir, 0);
    std::vector<std::string> environment = programEnvironment();
    environment.push_back("LD_PRELOAD=" FAST_CLOCK_LIBRARY);
    environment.push_back("FAST_CLOCK_FILE=" + dir.path() + "clock");
    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return environment;
}

// Waits until the run has reached its frame loop: the log says so.
inline bool frameLoopStarted(const TempDir& dir, const std::function<bool()>& ended)
{
    return waitFor([&] { return dir.read("app_log.txt").find("Created frame") != std::string::npos; }, ended,
                   kFrameLoopSeconds);
}

struct DemoPicture {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;

    bool take(int pid) { return windowImageOfProcess(pid, &pixels, &width, &height) && width > 0 && height > 0; }
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    int channel(int x, int y, int c) const { return int((at(x, y) >> (8 * c)) & 0xFFu); }

    // A rendered scene: not a clear colour, and not the loading screen, whose
    // white strip starts at the left edge 50 to 90 pixels above the bottom.
    bool rendered() const
    {
        if ((at(2, height - 70) & 0xFFFFFFu) == 0xFFFFFFu)
            return false;
        std::set<uint32_t> colours;
        for (int y = height / 4; y < height * 3 / 4; y += 4)
            for (int x = width / 4; x < width * 3 / 4; x += 4)
                colours.insert(at(x, y) & 0xFFFFFFu);
        return colours.size() > 500;
    }
    // Red minus blue over the lower half, where the ground is: the sample's
    // ground is blue-grey under white light, the dusk project's red under an
    // orange one.
    double warmth() const { return warmth(0.0, 0.5, 1.0, 1.0); }
    // Red minus blue over a part of the window, in fractions of its size.
    double warmth(double left, double top, double right, double bottom) const
    {
        double sum = 0.0;
        int count = 0;
        for (int y = int(height * top); y < int(height * bottom); y += 4) {
            for (int x = int(width * left); x < int(width * right); x += 4) {
                const uint32_t pixel = at(x, y);
                sum += double(pixel & 0xFFu) - double((pixel >> 16) & 0xFFu);
                ++count;
            }
        }
        return count ? sum / count : 0.0;
    }
};

// The voxels project's fog comes from its voxel grids: over the blue floor
// before the boxes it turns the picture grey (red minus blue near 0, about
// -20 without it).
inline bool voxelFogSeen(const DemoPicture& picture)
{
    return picture.warmth(0.05, 0.70, 0.35, 0.85) > -13.0;
}

// The share of pixels (on a grid of every eighth) that differ clearly
// between two pictures: by more than 32 in some channel.
inline double pictureDifference(const DemoPicture& a, const DemoPicture& b)
{
    if (a.pixels.empty() || a.width != b.width || a.height != b.height)
        return 0.0;
    int differing = 0;
    int count = 0;
    for (int y = 0; y < a.height; y += 8) {
        for (int x = 0; x < a.width; x += 8) {
            int largest = 0;
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(a.channel(x, y, c) - b.channel(x, y, c)));
            differing += largest > 32 ? 1 : 0;
            ++count;
        }
    }
    return count ? double(differing) / count : 0.0;
}

// A picture that stays as it was: the noise of the estimators that the
// temporal resolves average moves a few pixels by a level or two from frame
// to frame; a picture still converging moves many by more.
inline bool settledSince(const DemoPicture& previous, const DemoPicture& now)
{
    if (previous.pixels.empty() || previous.width != now.width || previous.height != now.height)
        return false;
    int moved = 0;
    int count = 0;
    for (int y = 0; y < now.height; y += 4) {
        for (int x = 0; x < now.width; x += 4) {
            for (int c = 0; c < 3; ++c) {
                if (std::abs(previous.channel(x, y, c) - now.channel(x, y, c)) > 3) {
                    ++moved;
                    break;
                }
            }
            ++count;
        }
    }
    return moved * 200 < count;
}

// How a time of the timeline is reached before its picture is taken.
struct DemoShot {
    double seconds = 0.0;
    // Stateful effects (particles, ribbons) need a history: the clock first
    // stands `lead` seconds earlier and then moves on in steps of `step`
    // seconds, a new picture each. Without a lead the clock jumps there.
    double lead = 0.0;
    double step = 0.1;
    // The lead's last `fine` seconds go in steps of `fineStep`, as a player
    // at a demo's frame rate would take them: trails sampled at most once a
    // frame (ribbons) are then drawn through points that close together.
    double fine = 0.0;
    double fineStep = 0.05;
    // Frames shown at the time before the picture may be taken: a temporal
    // resolve that keeps most of its history changes little from one frame
    // to the next long before its noise has averaged out.
    int frames = 0;
};

// Moves the running player's clock to `seconds` and waits until a whole
// frame has read it: the frame under way when the clock moves may have read
// it before. False when the program ended first.
inline bool moveDemoClock(int pid, const TempDir& dir, double seconds, WindowFrames& frames,
                          const std::function<bool()>& ended)
{
    frames.watch(pid);
    setClock(dir, seconds);
    const int start = frames.presented();
    return waitFor([&] { return frames.presented() >= start + 2; }, ended, 120);
}

// Shows the shot's time in the running player `pid`, whose presented frames
// `frames` counts, and answers its picture once it has settled (the same but
// for the resolves' noise after a further frame), empty when the
// program ended first. Shots are best taken from the latest time back: a
// jump back in time is a frame with no time step, so nothing stateful leaps.
inline DemoPicture showDemoTime(int pid, const TempDir& dir, const DemoShot& shot, WindowFrames& frames,
                                const std::function<bool()>& ended)
{
    auto moveClock = [&](double seconds) { return moveDemoClock(pid, dir, seconds, frames, ended); };
    if (shot.lead > 0.0) {
        const double start = shot.seconds - shot.lead;
        const double fine = std::clamp(shot.fine, 0.0, shot.lead);
        const double coarse = shot.lead - fine;
        moveClock(start);
        const int coarseSteps = coarse > 0.0 ? std::max(1, int(std::lround(coarse / shot.step))) : 0;
        for (int i = 1; i <= coarseSteps; ++i)
            moveClock(start + coarse * i / coarseSteps);
        const int fineSteps = fine > 0.0 ? std::max(1, int(std::lround(fine / shot.fineStep))) : 0;
        for (int i = 1; i <= fineSteps; ++i)
            moveClock(start + coarse + fine * i / fineSteps);
    } else {
        moveClock(shot.seconds);
    }
    const int held = frames.presented();
    if (!waitFor([&] { return frames.presented() >= held + shot.frames; }, ended, 600))
        return {};
    DemoPicture window;
    DemoPicture previous;
    // The estimators vary their noise every frame: a picture that never
    // settles is taken after a few frames at the time.
    for (int frame = 0; frame < 8; ++frame) {
        const int start = frames.presented();
        if (!waitFor([&] { return frames.presented() > start; }, ended, 120))
            return {};
        if (!window.take(pid) || !window.rendered())
            continue;
        if (settledSince(previous, window))
            return window;
        previous = window;
    }
    return window;
}

// The picture as an RGB PNG file, each pixel the mean of a scale x scale block.
inline void writeDemoPicture(const std::string& path, const DemoPicture& picture, int scale = 1)
{
    PngFixture png;
    png.width = uint32_t(picture.width / scale);
    png.height = uint32_t(picture.height / scale);
    png.colorType = PNG_COLOR_TYPE_RGB;
    for (uint32_t y = 0; y < png.height; ++y) {
        for (uint32_t x = 0; x < png.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        sum += picture.channel(int(x) * scale + dx, int(y) * scale + dy, c);
                png.samples.push_back(uint8_t((sum + scale * scale / 2) / (scale * scale)));
            }
        }
    }
    std::ofstream(path, std::ios::binary) << encodePng(png);
}

