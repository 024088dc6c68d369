// The start of a benchmark program that prints a summary of its own after
// the runs.
#pragma once

#include <benchmark/benchmark.h>

namespace BenchMain {

// Runs the benchmarks the command line selects. False for arguments it does
// not know.
inline bool runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

} // namespace BenchMain
