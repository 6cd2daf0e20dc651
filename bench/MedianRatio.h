// SPDX-License-Identifier: BSD-2-Clause-Patent
// What every benchmark program here shares: the benchmarks run with their
// repetitions interleaved at random (so the machine's drift falls on both
// sides of a ratio alike), a console report that keeps each benchmark's
// median time by its arguments, and the ratio of two of them printed after.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const Run &R : Runs) {
      if (R.aggregate_name == "median") {
        Medians[R.run_name.args][R.run_name.function_name] = R.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  // Calls Print(args, ratio) for every argument set that has both medians.
  void ForEachRatio(const std::string &Numerator, const std::string &Denominator,
                    const std::function<void(const std::string &, double)> &Print) const {
    for (const auto &[Arguments, Times] : Medians) {
      auto Top = Times.find(Numerator), Bottom = Times.find(Denominator);
      if (Top != Times.end() && Bottom != Times.end() && Bottom->second > 0) {
        Print(Arguments, Top->second / Bottom->second);
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> Medians;  // args -> name -> time
};

// Whether this is a smoke run (BENCH_SMOKE=1 in the environment, as make
// test runs every benchmark program): each benchmark runs one iteration
// once, so that the program shows it starts, sets up its machines and
// finishes, and prints no figure.
inline bool SmokeRun() {
  const char *Value = std::getenv("BENCH_SMOKE");
  return Value != nullptr && std::strcmp(Value, "1") == 0;
}

// Ten repetitions in milliseconds, reported as their aggregates: how a path
// and its memmove floor are each measured; one iteration in a smoke run.
inline void TenRepetitions(benchmark::internal::Benchmark *Bench) {
  Bench->Unit(benchmark::kMillisecond);
  if (SmokeRun()) {
    Bench->Iterations(1)->Repetitions(1);
  } else {
    Bench->Repetitions(10)->ReportAggregatesOnly(true);
  }
}

// Ten repetitions as above, each of them short (at least MinSeconds of
// iterations, where the library's default is half a second): for a program
// of many benchmarks whose setup, repeated for every repetition, is itself
// costly. A median of ten short runs is as steady as of ten long ones where
// each iteration takes a millisecond or more.
inline void TenShortRepetitions(benchmark::internal::Benchmark *Bench) {
  TenRepetitions(Bench);
  if (!SmokeRun()) {
    Bench->MinTime(0.05);
  }
}

// For a benchmark measured as the library decides: one iteration in a
// smoke run, as the library decides otherwise.
inline void OnceInASmokeRun(benchmark::internal::Benchmark *Bench) {
  if (SmokeRun()) {
    Bench->Iterations(1);
  }
}

// Runs the registered benchmarks into Reporter; false for a bad command line.
inline bool RunInterleaved(int argc, char **argv, MedianReporter &Reporter) {
  // Interleaving first, so that a flag given on the command line overrides it.
  std::string Interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char *> Arguments(argv, argv + argc);
  Arguments.insert(Arguments.begin() + 1, Interleave.data());
  int Count = static_cast<int>(Arguments.size());
  benchmark::Initialize(&Count, Arguments.data());
  if (benchmark::ReportUnrecognizedArguments(Count, Arguments.data())) {
    return false;
  }
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return true;
}

// The main of a program that measures a path beside one or more floors:
// runs them interleaved and calls Print(args, floor, ratio) with the ratio
// of the path's median to each floor's, for every argument set measured.
// Returns the program's exit status.
inline int RunAgainstFloors(int argc, char **argv, const std::string &Path, const std::vector<std::string> &Floors,
                            const std::function<void(const std::string &, const std::string &, double)> &Print) {
  MedianReporter Reporter;
  if (!RunInterleaved(argc, argv, Reporter)) {
    return 1;
  }
  for (const std::string &Floor : Floors) {
    Reporter.ForEachRatio(Path, Floor, [&](const std::string &Arguments, double Ratio) {
      Print(Arguments, Floor, Ratio);
    });
  }
  return 0;
}

// The same for a path beside its "memmove floor" alone: Print(ratio).
inline int RunAgainstFloor(int argc, char **argv, const std::string &Path, const std::function<void(double)> &Print) {
  return RunAgainstFloors(argc, argv, Path, {"memmove floor"},
                          [&](const std::string &, const std::string &, double Ratio) { Print(Ratio); });
}

// The read pass of a floor: the fastest scan the C library has over
// Length bytes, a search for a byte that Bytes must not hold.
inline void ReadPass(const uint8_t *Bytes, size_t Length, uint8_t Absent) {
  const void *Found = std::memchr(Bytes, Absent, Length);
  benchmark::DoNotOptimize(Found);
}

}  // namespace bench
