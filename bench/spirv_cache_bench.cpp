// Builds 50 small compute stages through the SPIR-V path, first with an empty
// cache folder (cold: every text compiled and written), then again with the
// folder filled (warm: both compiles served from disk, SPIRV-Cross still runs).
// The compiler is initialised before timing, so the cold figure holds no
// one-time start-up cost. Prints the median of several rounds and the ratio.
#include "engine/data.h"
#include "engine/log.h"
#include "engine/spirv_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kStages = 50;
constexpr int kRounds = 5;

std::string stageText(int index)
{
    return fmt::format(
        "#version 460\n"
        "#define GROUP_SIZE {0}\n"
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
        index + 1);
}

double buildAll(const std::vector<std::string>& stages, size_t* wordCount)
{
    auto start = std::chrono::steady_clock::now();
    for (const std::string& stage : stages) {
        SpirvReflection reflection = spirvCompileCompute("", stage);
        *wordCount += reflection.words.size();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    logSetConsole(false);
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / fmt::format("spirv-cache-bench-{0}", getpid());

    std::vector<std::string> stages;
    for (int i = 0; i < kStages; ++i)
        stages.push_back(stageText(i));
    spirvCompileGlsl("", "#version 460\nlayout(local_size_x = 1) in;\nvoid main() {}\n");

    std::vector<double> cold, warm;
    size_t words = 0;
    for (int round = 0; round < kRounds; ++round) {
        fs::path base = root / std::to_string(round);
        fs::create_directories(base);
        dataSetBasePath(base.string() + "/");
        uint32_t before = spirvCompileCount();
        cold.push_back(buildAll(stages, &words));
        uint32_t coldCompiles = spirvCompileCount() - before;
        warm.push_back(buildAll(stages, &words));
        uint32_t warmCompiles = spirvCompileCount() - before - coldCompiles;
        if (coldCompiles != 2 * kStages || warmCompiles != 0 || words == 0) {
            std::fprintf(stderr, "unexpected compile counts: cold %u, warm %u\n", coldCompiles, warmCompiles);
            return 1;
        }
    }
    fs::remove_all(root);

    double coldMs = median(cold);
    double warmMs = median(warm);
    std::printf("%d compute stages, median of %d rounds\n", kStages, kRounds);
    std::printf("cold (empty cache):  %8.2f ms  (%.3f ms per stage)\n", coldMs, coldMs / kStages);
    std::printf("warm (cache filled): %8.2f ms  (%.3f ms per stage)\n", warmMs, warmMs / kStages);
    std::printf("ratio cold / warm:   %8.1fx\n", coldMs / warmMs);
    return 0;
}
