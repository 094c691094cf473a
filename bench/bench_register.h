// Registration of the per-image benchmarks: each runs once per image kind, reports the
// throughput in unpacked image bytes and, with repetitions, also the fastest repetition ("min"),
// the figure least disturbed by other work on the machine.
#pragma once
#include <benchmark/benchmark.h>
#include <algorithm>
#include <functional>
#include <vector>
#include <string>
#include "images.h"

using ImageBenchmark = void (*)(benchmark::State&, ImageKind);

inline void registerImageBenchmark(const std::string& name, ImageBenchmark run, ImageKind kind) {
    benchmark::RegisterBenchmark(name.c_str(), [run, kind](benchmark::State& state) {
        run(state, kind);
        state.SetBytesProcessed(int64_t(state.iterations()) * kImageBytes);
    })
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// Runs a function while the program starts, before the benchmarks are listed.
struct Registration {
    explicit Registration(const std::function<void()>& f) { f(); }
};
