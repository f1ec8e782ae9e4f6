// 3D text: building a whole 100-character line, and the rebuild a keystroke
// in the inspector causes on a 20-character line (target: under 5 ms). The
// installed font the component's font is made from, at the default size.

#include "bench/support/bench_main.h"
#include "components/scene/textobjectfx.h"
#include "engine/data.h"
#include "scene/geometry.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kFont = "DejaVuSans-Bold.ttf";

std::string lineOf(size_t length)
{
    const std::string words = "The quick brown fox jumps over the lazy dog; SPHINX OF BLACK QUARTZ, JUDGE MY VOW! ";
    std::string line;
    while (line.size() < length)
        line += words;
    return line.substr(0, length);
}

void TextRebuild(benchmark::State& state)
{
    dataSetBasePath(kFontFolder);
    const std::string line = lineOf(size_t(state.range(0)));
    GeometryPtr geometry(textobjectfx::add_font(nullptr, line, kFont, 8.0f, 1.0f, 1.0f));
    for (auto _ : state) {
        textobjectfx::add_font(geometry.get(), line, kFont, 8.0f, 1.0f, 1.0f);
        float bounds[6] = {};
        geomComputeBounds(geometry.get(), bounds);
        benchmark::DoNotOptimize(bounds);
    }
    state.counters["vertices"] = double(geometry->vertexCount);
    state.counters["triangles"] = double(geometry->slots[0]->triangleCount + geometry->slots[1]->triangleCount);
}
BENCHMARK(TextRebuild)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

// Typing the 20-character line one character at a time: each keystroke
// rebuilds the text so far.
void TextTyping(benchmark::State& state)
{
    dataSetBasePath(kFontFolder);
    const std::string line = lineOf(20);
    GeometryPtr geometry(textobjectfx::add_font(nullptr, "", kFont, 8.0f, 1.0f, 1.0f));
    for (auto _ : state) {
        for (size_t length = 1; length <= line.size(); ++length)
            textobjectfx::add_font(geometry.get(), line.substr(0, length), kFont, 8.0f, 1.0f, 1.0f);
    }
    // Keystrokes per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(TextTyping)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return benchQuietMain(argc, argv);
}
