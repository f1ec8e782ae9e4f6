// Shader building costs.
//
// 1. SPIR-V path alone: 50 small compute stages through spirvCompileCompute,
//    first with an empty cache folder (cold: every text compiled and written),
//    then with the folder filled (warm: both compiles served from disk,
//    SPIRV-Cross still runs).
// 2. Programs (needs a GL context; run under Xvfb without a display):
//    - 50 vertex/fragment programs from files, built cold, then built again in
//      the same process while the first ones live (stages from the stage
//      cache: no GL compile, only the link);
//    - 50 compute programs built cold (empty disk cache), then in a fresh
//      process with the disk cache filled, the way the next run starts.
// Prints medians of several rounds, per stage or program, and the ratios.

#include "bench/support/bench_work.h"
#include "bench/support/bench_timing.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/spirv_cache.h"
#include "support/hidden_gl_context.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kStages = 50;
constexpr int kRounds = 5;
// Fewer rounds for the compute programs, since each of their rounds starts a whole new process.
constexpr int kProcessRounds = 3;

double millisecondsSince(double start)
{
    return benchWallMs() - start;
}

// Computed once per process and the same for every text it writes. The child started by runChild
// reads texts the parent already wrote, so they carry the parent's id.
const std::string& runSalt()
{
    static const std::string salt = std::to_string(getpid());
    return salt;
}

// `salt` makes every round's texts new to the stage cache; the process id
// makes them new to the driver's own shader cache, which outlives the process.
std::string computeText(int index, int salt)
{
    // {0} (index + 1) sets both the loop length and the texture divisor, {1} is the round salt and
    // {2} the process id. Doubled braces are literal braces for fmt.
    return fmt::format(
        "#version 460\n"
        "#define GROUP_SIZE {0}\n"
        "#define ROUND {1}\n"
        "// run {2}\n"
        "layout(local_size_x = 64) in;\n"
        "uniform float scale;\n"
        "layout(rgba16f) uniform writeonly image2D imDest;\n"
        "uniform sampler2D sSource;\n"
        "layout(std430) readonly buffer InputParamsBuffer {{ vec4 values[]; }};\n"
        "layout(std140) uniform BlurParamsBuffer {{ vec4 weights; }};\n"
        "void main() {{\n"
        "    uint i = gl_GlobalInvocationID.x;\n"
        "    vec4 sum = vec4(0.0);\n"
        "    for (int k = 0; k < GROUP_SIZE; ++k)\n"
        "        sum += values[i + uint(k)] * weights;\n"
        "    sum += texture(sSource, vec2(float(i) / {0}.0, 0.5));\n"
        "    imageStore(imDest, ivec2(int(i), 0), sum * scale);\n"
        "}}\n",
        index + 1, salt, runSalt());
}

std::string vertexText(int index, int salt)
{
    // {0} scales the coordinates and {1} is the round salt, added as a float so it changes the
    // text but stays valid GLSL.
    return fmt::format(
        "#version 460\n"
        "uniform mat4 mModelview;\n"
        "uniform mat4 mProjection;\n"
        "layout(std430) readonly buffer VTXCoords {{ vec4 coords[]; }};\n"
        "out vec2 uv;\n"
        "// run {2}\n"
        "void main() {{\n"
        "    vec4 p = coords[gl_VertexID] * {0}.0 + float({1});\n"
        "    uv = p.xy * 0.5 + 0.5;\n"
        "    gl_Position = mProjection * mModelview * p;\n"
        "}}\n",
        index + 1, salt, runSalt());
}

std::string fragmentText(int index, int salt)
{
    // {0}/{1} gives each program a different light factor (index + 1 over kStages), and {2} is the
    // round salt.
    return fmt::format(
        "#version 460\n"
        "uniform sampler2D sAlbedo;\n"
        "uniform sampler2D sNormal;\n"
        "uniform vec4 tint;\n"
        "layout(std140) uniform MaterialParamsBuffer {{ vec4 params[4]; }};\n"
        "in vec2 uv;\n"
        "out vec4 colour;\n"
        "// run {3}\n"
        "void main() {{\n"
        "    vec4 albedo = texture(sAlbedo, uv) * tint;\n"
        "    vec3 n = normalize(texture(sNormal, uv).xyz * 2.0 - 1.0);\n"
        "    float light = max(dot(n, normalize(params[0].xyz)), 0.0) * {0}.0 / {1}.0;\n"
        "    colour = vec4(albedo.rgb * light + params[1].rgb, albedo.a) + float({2});\n"
        "}}\n",
        index + 1, kStages, salt, runSalt());
}

void writeFile(const fs::path& path, const std::string& text)
{
    // Creates the folders on the way, and truncates, so a file from an earlier write is replaced
    // whole.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Builds every compute program of the folder; answers the milliseconds, or a
// negative figure when a program failed.
double buildComputePrograms(const std::vector<std::string>& paths)
{
    // Timing covers the builds and the glFinish that follows them, so GL work still queued by the
    // builds is counted. Programs are released only after the clock stops.
    std::vector<ShaderProgram*> programs;
    double start = benchWallMs();
    for (const std::string& path : paths)
        programs.push_back(shaderBuildProgramComputeFromFile(path, {}));
    gl::glFinish();
    double ms = millisecondsSince(start);
    bool failed = false;
    for (ShaderProgram* program : programs) {
        // failed is sticky, but the release still runs for every program, so a failure leaks none.
        failed = failed || program->error != 0;
        shaderProgramRelease(program);
    }
    return failed ? -1.0 : ms;
}

std::vector<std::string> computePaths()
{
    std::vector<std::string> paths;
    for (int i = 0; i < kStages; ++i)
        paths.push_back(fmt::format("shaders/compute_{0}.csh", i));
    return paths;
}

// The fresh-process half: "--compute-warm <assets folder>" prints "<ms> <compiles>".
int runComputeWarmChild(const char* assets)
{
    // Exit code 2 means no GL context and 1 a failed build. spirvCompileCount in this fresh
    // process counts only its own compiles, so 0 means every stage came from the disk cache.
    logSetConsole(false);
    if (!openHiddenGLContext("bench"))
        return 2;
    dataSetBasePath(assets);
    double ms = buildComputePrograms(computePaths());
    std::printf("%f %u\n", ms, spirvCompileCount());
    return ms < 0 ? 1 : 0;
}

bool runChild(const std::string& assets, double* ms, unsigned* compiles)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // The child runs this same executable, found through the Linux /proc link.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    pid_t child = fork();
    if (child == 0) {
        // The child's standard output becomes the pipe's write end; both original descriptors are
        // closed once duplicated.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const char* argv[] = {self.c_str(), "--compute-warm", assets.c_str(), nullptr};
        execv(self.c_str(), const_cast<char* const*>(argv));
        // Reached only when execv fails. _exit leaves the forked copy without running the parent's
        // exit handlers or flushing its buffers.
        _exit(127);
    }
    // The parent closes its write end so that read sees end-of-file once the child exits.
    close(fds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Success needs a normal exit with status 0 and both fields parsed from the child's output.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(output.c_str(), "%lf %u", ms, compiles) == 2;
}

// ---- 1. SPIR-V path ----

double compileAll(const std::vector<std::string>& stages, size_t* wordCount)
{
    // wordCount is added to and never reset, so across rounds it only shows that some SPIR-V was
    // produced.
    double start = benchWallMs();
    for (const std::string& stage : stages) {
        SpirvReflection reflection = spirvCompileCompute("", stage);
        *wordCount += reflection.words.size();
    }
    return millisecondsSince(start);
}

bool benchSpirvPath(const fs::path& root)
{
    std::vector<std::string> stages;
    for (int i = 0; i < kStages; ++i)
        stages.push_back(computeText(i, 0));
    // One throwaway compile before any round, so a first-use cost of the compiler falls outside
    // the timed figures.
    spirvCompileGlsl("", "#version 460\nlayout(local_size_x = 1) in;\nvoid main() {}\n");

    std::vector<double> cold, warm;
    size_t words = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A new folder per round gives the cold pass an empty cache. The warm pass then reads what
        // the cold pass wrote there.
        fs::path base = root / fmt::format("spirv{0}", round);
        fs::create_directories(base);
        dataSetBasePath(base.string() + "/");
        uint32_t before = spirvCompileCount();
        cold.push_back(compileAll(stages, &words));
        uint32_t coldCompiles = spirvCompileCount() - before;
        warm.push_back(compileAll(stages, &words));
        uint32_t warmCompiles = spirvCompileCount() - before - coldCompiles;
        // Cold must compile twice per stage (100 for 50 stages) and warm not at all. Any other
        // count stops the whole bench.
        if (coldCompiles != 2 * kStages || warmCompiles != 0 || words == 0) {
            std::fprintf(stderr, "unexpected compile counts: cold %u, warm %u\n", coldCompiles, warmCompiles);
            return false;
        }
    }
    double coldMs = benchMedian(cold);
    double warmMs = benchMedian(warm);
    std::printf("SPIR-V path: %d compute stages, median of %d rounds\n", kStages, kRounds);
    std::printf("  cold (empty cache):  %8.2f ms  (%.3f ms per stage)\n", coldMs, coldMs / kStages);
    std::printf("  warm (cache filled): %8.2f ms  (%.3f ms per stage)\n", warmMs, warmMs / kStages);
    std::printf("  ratio cold / warm:   %8.1fx\n", coldMs / warmMs);
    return true;
}

// ---- 2. Programs ----

bool benchGraphicsPrograms(const fs::path& root)
{
    // Each round writes its texts with the round as salt, so the cold builds miss the stage cache.
    // The warm builds reuse the same paths while the cold programs are still alive and unreleased.
    std::vector<double> cold, warm;
    for (int round = 0; round < kRounds; ++round) {
        fs::path base = root / fmt::format("programs{0}", round);
        std::vector<std::pair<std::string, std::string>> paths;
        for (int i = 0; i < kStages; ++i) {
            paths.emplace_back(fmt::format("shaders/p{0}.vsh", i), fmt::format("shaders/p{0}.fsh", i));
            writeFile(base / paths.back().first, vertexText(i, round));
            writeFile(base / paths.back().second, fragmentText(i, round));
        }
        dataSetBasePath(base.string() + "/");
        std::vector<ShaderProgram*> programs;
        // Misses are counted from before the cold builds to the end, so the warm builds must add
        // none for the check below to pass.
        uint32_t misses = shaderStageCacheMisses;
        double start = benchWallMs();
        for (const auto& [vertex, fragment] : paths)
            programs.push_back(shaderBuildProgramVsFs(vertex, fragment, {}));
        gl::glFinish();
        cold.push_back(millisecondsSince(start));
        uint32_t hits = shaderStageCacheHits;
        start = benchWallMs();
        for (const auto& [vertex, fragment] : paths)
            programs.push_back(shaderBuildProgramVsFs(vertex, fragment, {}));
        gl::glFinish();
        warm.push_back(millisecondsSince(start));
        // Exactly 100 misses from the cold builds and 100 hits from the warm ones for 50 programs
        // of two stages each.
        bool failed = shaderStageCacheMisses - misses != 2 * kStages || shaderStageCacheHits - hits != 2 * kStages;
        for (ShaderProgram* program : programs) {
            failed = failed || program->error != 0;
            shaderProgramRelease(program);
        }
        if (failed) {
            std::fprintf(stderr, "vertex/fragment programs: a build failed or missed the stage cache\n");
            return false;
        }
    }
    double coldMs = benchMedian(cold);
    double warmMs = benchMedian(warm);
    std::printf("Vertex/fragment programs: %d programs from files, median of %d rounds\n", kStages, kRounds);
    std::printf("  cold (compile + link):   %8.2f ms  (%.3f ms per program)\n", coldMs, coldMs / kStages);
    std::printf("  stage cache (link only): %8.2f ms  (%.3f ms per program)\n", warmMs, warmMs / kStages);
    std::printf("  ratio cold / cached:     %8.1fx\n", coldMs / warmMs);
    return true;
}

bool benchComputePrograms(const fs::path& root)
{
    std::vector<double> cold, warm;
    for (int round = 0; round < kProcessRounds; ++round) {
        fs::path base = root / fmt::format("compute{0}", round);
        std::vector<std::string> paths = computePaths();
        for (int i = 0; i < kStages; ++i)
            writeFile(base / paths[size_t(i)], computeText(i, 1000 + round));
        dataSetBasePath(base.string() + "/");
        uint32_t before = spirvCompileCount();
        double coldMs = buildComputePrograms(paths);
        // The cold build must compile two stages per program, or the round fails.
        if (coldMs < 0 || spirvCompileCount() - before != 2 * kStages) {
            std::fprintf(stderr, "compute programs: cold build failed\n");
            return false;
        }
        double warmMs = 0;
        unsigned childCompiles = 0;
        // The child reads the folder the cold build just filled and must compile nothing.
        if (!runChild(base.string() + "/", &warmMs, &childCompiles) || childCompiles != 0) {
            std::fprintf(stderr, "compute programs: the fresh process failed or compiled (%u)\n", childCompiles);
            return false;
        }
        // Figures are kept only once both halves of the round succeeded.
        cold.push_back(coldMs);
        warm.push_back(warmMs);
    }
    double coldMs = benchMedian(cold);
    double warmMs = benchMedian(warm);
    std::printf("Compute programs: %d programs from files, median of %d rounds\n", kStages, kProcessRounds);
    std::printf("  cold (empty disk cache):            %8.2f ms  (%.3f ms per program)\n", coldMs, coldMs / kStages);
    std::printf("  fresh process, disk cache filled:   %8.2f ms  (%.3f ms per program)\n", warmMs, warmMs / kStages);
    std::printf("  ratio cold / warm:                  %8.1fx\n", coldMs / warmMs);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Child mode is handled before anything else, so the child makes no work folder and runs no
    // section of its own.
    if (argc == 3 && std::strcmp(argv[1], "--compute-warm") == 0)
        return runComputeWarmChild(argv[2]);

    logSetConsole(false);
    const fs::path root = benchWorkFolder();
    // The SPIR-V section needs no GL context; the context is opened only after it. && stops at the
    // first section that fails.
    bool ok = benchSpirvPath(root);
    if (ok) {
        if (!openHiddenGLContext("bench")) {
            std::fprintf(stderr, "no OpenGL context: run under a display or xvfb-run\n");
            ok = false;
        } else {
            ok = benchGraphicsPrograms(root) && benchComputePrograms(root);
        }
    }
    return ok ? 0 : 1;
}
