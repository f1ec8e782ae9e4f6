// What the nesting check costs every reader of a JSON file: a project file
// parsed through jsonParseDocument (the check, then the parse) against the
// library's parse of the same text alone, interleaved, in processor time.
// The texts are the largest the program reads: a timeline of 200,000 keys
// and a parameter tree of 20,000 parameters, each as the program writes it.
// Then the timeline with one value beyond the double range, which the
// library refuses and jsonParseDocument reads again at the range's end,
// against the library's parse of the text with 1e308 in its place.

#include "bench/support/bench_timing.h"
#include "graph/json_text.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

std::string timelineText()
{
    nlohmann::json keys = nlohmann::json::array();
    for (int k = 0; k < 200000; ++k)
        keys.push_back({{"frame", k}, {"v0", k * 0.37}, {"v1", 0.0}, {"v2", 1.5}, {"v3", -2.25}});
    const nlohmann::json cvar = {{"active", true}, {"interpolated", true}, {"keyframes", keys}, {"linear", false},
                                 {"uuid", 1311768467294899695u}};
    return nlohmann::json{{"components", {{{"cvars", {cvar}}, {"uuid", 1001}}}}}.dump(2);
}

std::string parametersText()
{
    nlohmann::json variables = nlohmann::json::array();
    for (int i = 0; i < 20000; ++i)
        variables.push_back({{"name", "Parameter" + std::to_string(i)}, {"type", 4}, {"uuid", 1000 + i},
                             {"value", {{"r", 0.25}, {"g", 0.5}, {"b", 1.0}, {"a", 1.0}}}});
    return nlohmann::json{{"branch_name", ""}, {"color", "#00000000"}, {"open", true}, {"variables", variables}}
        .dump(4);
}

void measure(const char* what, const std::string& text, int rounds, const std::string& floorText = {})
{
    BenchSeries series;
    size_t sink = 0;
    const std::string& parsedAlone = floorText.empty() ? text : floorText;
    auto plain = [&] { sink += nlohmann::json::parse(parsedAlone).size(); };
    auto checked = [&] {
        nlohmann::json document;
        std::string error;
        sink += jsonParseDocument(text, &document, &error) ? document.size() : 0;
    };
    plain();
    checked();
    for (int round = 0; round < rounds; ++round) {
        series.add("floor", benchTime(plain));
        series.add("pass", benchTime(checked));
    }
    char label[160];
    std::snprintf(label, sizeof label, "%s, %.1f MB", what, double(text.size()) / 1e6);
    benchPrintRatio(label, series.median("pass"), series.median("floor"), "the parse alone");
    if (sink == 0)
        std::printf("  (nothing parsed)\n");
}

}  // namespace

int main()
{
    const int rounds = benchRounds(15);
    benchPrintHeading("Nesting check and parse against the parse alone", rounds);
    const std::string timeline = timelineText();
    measure("timeline of 200,000 keys", timeline, rounds);
    measure("parameter tree of 20,000 colours", parametersText(), rounds);
    // The last key's "v3", -2.25, written as a number of the same length.
    std::string far = timeline;
    const size_t last = far.rfind("-2.25");
    measure("the timeline, a value beyond the double range", far.replace(last, 5, "1e400"), rounds,
            std::string(timeline).replace(last, 5, "1e308"));
    return 0;
}
