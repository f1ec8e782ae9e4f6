#pragma once
// The main of a Google Benchmark program that logs: it works in a temporary
// folder of its own (benchWorkFolder) and keeps the log off the console.

#include "bench/support/bench_work.h"
#include "engine/log.h"

#include <benchmark/benchmark.h>

inline int benchQuietMain(int argc, char** argv)
{
    benchWorkFolder();
    logSetConsole(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
