// The player's prewarm on the bundled production: every project rendered at
// 1 s and 10 s past the start of its first range, as start-up does it after
// loading, against the same renders repeated right after it. The second pass
// makes nothing new (programs, targets, buffers, first touches of memory):
// what the first costs beyond it is what the prewarm exists to make.
//
// Each round runs two processes of this program on one copy of the assets:
// "cold" without compute caches (no "shaders_cache_ogl", an empty shader
// cache of the driver), then "warm" with the caches the cold run left. Times
// are processor time of all threads (llvmpipe's workers included) and wall
// time, glFinish at both ends. Needs a GL context (run under Xvfb without a
// display). PREWARM_BENCH_PROJECTS takes a comma-separated project list
// instead of the nine; BENCH_ROUNDS sets the rounds (default 3).

#include "app/startup.h"
#include "bench/support/bench_gl.h"
#include "bench/support/bench_project.h"
#include "bench/support/bench_timing.h"
#include "bench/support/bench_work.h"
#include "engine/data.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> projectNames()
{
    const char* chosen = std::getenv("PREWARM_BENCH_PROJECTS");
    if (!chosen || !*chosen)
        return benchProductionNames();
    std::stringstream list(chosen);
    std::vector<std::string> names;
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

// One process: start-up's loading, then the prewarm twice.
int child(const std::string& assets)
{
    KeepTouchedMemory();
    if (!benchOpenGL("prewarm bench"))
        return 1;
    dataSetBasePath(assets);
    benchLoadProduction(projectNames());

    // The prewarm prints its progress on standard output: the figures go to
    // standard error.
    const BenchTime first = benchTimeFinished([] { Prewarm(); });
    const BenchTime second = benchTimeFinished([] { Prewarm(); });
    std::fprintf(stderr, "PREWARM %.1f %.1f %.1f %.1f\n", first.processor, first.wall, second.processor, second.wall);
    return 0;
}

struct Run {
    BenchTime first;
    BenchTime second;
};

bool runChild(const std::string& self, const std::string& folder, Run& run)
{
    const std::string command = "MESA_SHADER_CACHE_DIR='" + folder + "driver_cache' '" + self + "' --child '" +
                                folder + "assets/' 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char line[512];
    bool found = false;
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::sscanf(line, "PREWARM %lf %lf %lf %lf", &run.first.processor, &run.first.wall,
                        &run.second.processor, &run.second.wall) == 4)
            found = true;
    }
    return pclose(pipe) == 0 && found;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--child")
        return child(argv[2]);

    const int rounds = benchRounds(3);
    // Before the work folder becomes the working folder: a relative path to
    // this program would not hold there.
    const std::string self = fs::absolute(argv[0]).string();
    // The runs write their caches into the copy.
    const std::string folder = benchWorkFolder();
    benchAssetsCopy();

    BenchSeries series;
    for (int round = 0; round < rounds; ++round) {
        for (const char* kind : {"cold", "warm"}) {
            if (std::string(kind) == "cold") {
                fs::remove_all(folder + "assets/shaders_cache_ogl");
                fs::remove_all(folder + "driver_cache");
            }
            Run run;
            if (!runChild(self, folder, run)) {
                std::fprintf(stderr, "prewarm bench: the %s run failed\n", kind);
                return 1;
            }
            series.add(std::string(kind) + " first", run.first);
            series.add(std::string(kind) + " second", run.second);
            // Each round's own ratio: the spread beside the medians.
            std::printf("  round %d, %s caches: prewarm %8.0f, the same renders again %8.0f = %.2fx\n", round + 1,
                        kind, run.first.processor, run.second.processor, run.first.processor / run.second.processor);
            std::fflush(stdout);
        }
    }
    std::printf("Prewarm of %s (%zu projects), %d rounds; medians, processor ms of all threads (wall ms)\n",
                std::getenv("PREWARM_BENCH_PROJECTS") ? std::getenv("PREWARM_BENCH_PROJECTS") : "the production",
                projectNames().size(), rounds);
    for (const char* kind : {"cold", "warm"}) {
        const std::string first = std::string(kind) + " first";
        const std::string second = std::string(kind) + " second";
        std::printf("  %s caches: prewarm %8.0f (%6.0f wall), the same renders again %8.0f (%6.0f wall) = %.2fx\n",
                    kind, series.median(first), series.medianWall(first), series.median(second),
                    series.medianWall(second), series.median(first) / series.median(second));
    }
    return 0;
}
