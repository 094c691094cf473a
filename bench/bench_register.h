// Registration of the per-image benchmarks: each runs once per image kind and reports the
// throughput in unpacked image bytes.
#pragma once
#include <benchmark/benchmark.h>
#include <functional>
#include <string>
#include "images.h"

using ImageBenchmark = void (*)(benchmark::State&, ImageKind);

inline void registerImageBenchmark(const std::string& name, ImageBenchmark run, ImageKind kind) {
    benchmark::RegisterBenchmark(name.c_str(), [run, kind](benchmark::State& state) {
        run(state, kind);
        state.SetBytesProcessed(int64_t(state.iterations()) * kImageBytes);
    })->Unit(benchmark::kMicrosecond);
}

// Runs a function while the program starts, before the benchmarks are listed.
struct Registration {
    explicit Registration(const std::function<void()>& f) { f(); }
};
