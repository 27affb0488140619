// Fixed-repetition runs of one benchmark case, for guest instruction counts.
//
// Wall-clock time under an emulator says little about a real core, so every benchmark program can also
// run one case a fixed number of times outside Google Benchmark:
//   <bench> --reps=N --case=NAME     run case NAME N times and print its work per repetition
//   <bench> --list                   print the cases and their work per repetition
// Counting two such runs (scripts/insn-figure does it) and dividing the difference of the counts by
// the difference of N removes the cost of start-up and set-up.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct FixedCase {
  std::string name;
  size_t work;                // elements (or frames) handled by one repetition
  std::function<void()> run;  // one repetition
};

// Handles --list and --reps/--case. Returns -1 when neither was given (run Google Benchmark), else the
// program's exit status.
inline int runFixedRepetitions(int argc, char** argv, const std::vector<FixedCase>& cases) {
  long reps = -1;
  const char* only = nullptr;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--list") == 0) {
      for (const FixedCase& c : cases) std::printf("%s %zu\n", c.name.c_str(), c.work);
      return 0;
    }
    if (std::strncmp(argv[a], "--reps=", 7) == 0) {
      char* end = nullptr;
      reps = std::strtol(argv[a] + 7, &end, 10);
      if (*end != '\0' || reps < 0) {
        std::fprintf(stderr, "bad %s\n", argv[a]);
        return 2;
      }
    }
    if (std::strncmp(argv[a], "--case=", 7) == 0) only = argv[a] + 7;
  }
  if (reps < 0 && only == nullptr) return -1;
  for (const FixedCase& c : cases) {
    if (only == nullptr || c.name != only) continue;
    for (long r = 0; r < reps; ++r) {
      c.run();
      benchmark::ClobberMemory();
    }
    std::printf("%s: %ld repetitions of %zu\n", c.name.c_str(), reps < 0 ? 0 : reps, c.work);
    return 0;
  }
  std::fprintf(stderr, "unknown case '%s' (--list shows the cases)\n", only ? only : "");
  return 2;
}

// Registers every case with Google Benchmark, with its work as items per iteration.
inline void registerCases(const std::vector<FixedCase>& cases) {
  for (const FixedCase& c : cases) {
    benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& state) {
      for (auto _ : state) {
        c.run();
        benchmark::ClobberMemory();
      }
      state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.work));
    });
  }
}

// The main of a benchmark program: a fixed-repetition run when asked for, else Google Benchmark over
// every case.
inline int benchmarkMain(int argc, char** argv, const std::vector<FixedCase>& cases) {
  const int status = runFixedRepetitions(argc, argv, cases);
  if (status >= 0) return status;
  registerCases(cases);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
