// CopyBytes against the C library's memmove on the module's two large
// copies, the 16 MB flash image and the 0x680000-byte layout image, between
// ordinary host buffers. The repetitions of both run interleaved in random
// order, so that a busy machine slows both alike; afterwards it prints, per
// size, how many times longer CopyBytes took than memmove (medians).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MemoryBytes.h"
#include "ModuleRecords.h"

namespace {

template <bool Module>
void Copy(benchmark::State &State) {
  const uint32_t Length = static_cast<uint32_t>(State.range(0));
  std::vector<uint8_t> Source(Length, 0x5A), Destination(Length, 0);
  for (auto _ : State) {
    if constexpr (Module) {
      CopyBytes(Destination.data(), Source.data(), Length);
    } else {
      std::memmove(Destination.data(), Source.data(), Length);
    }
    benchmark::DoNotOptimize(Destination.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Length);
}

void Sizes(benchmark::internal::Benchmark *Bench) {
  Bench->Arg(FLASH_IMAGE_SIZE)->Arg(LAYOUT_IMAGE_SIZE)->Unit(benchmark::kMicrosecond);
  Bench->Repetitions(10)->ReportAggregatesOnly(true);
}

BENCHMARK(Copy<true>)->Name("CopyBytes")->Apply(Sizes);
BENCHMARK(Copy<false>)->Name("memmove")->Apply(Sizes);

// The console report, keeping the median time of each benchmark by size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const Run &R : Runs) {
      if (R.aggregate_name == "median") {
        Medians[R.run_name.args][R.run_name.function_name] = R.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  void PrintRatios() const {
    for (const auto &[Size, Times] : Medians) {
      auto Module = Times.find("CopyBytes"), Library = Times.find("memmove");
      if (Module != Times.end() && Library != Times.end() && Library->second > 0) {
        std::printf("CopyBytes/memmove (%s bytes): %.2fx\n", Size.c_str(), Module->second / Library->second);
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> Medians;  // args -> name -> time
};

}  // namespace

int main(int argc, char **argv) {
  // Interleaving first, so that a flag given on the command line overrides it.
  std::string Interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char *> Arguments(argv, argv + argc);
  Arguments.insert(Arguments.begin() + 1, Interleave.data());
  int Count = static_cast<int>(Arguments.size());
  benchmark::Initialize(&Count, Arguments.data());
  if (benchmark::ReportUnrecognizedArguments(Count, Arguments.data())) {
    return 1;
  }
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
