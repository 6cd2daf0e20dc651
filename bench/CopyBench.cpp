// SPDX-License-Identifier: BSD-2-Clause-Patent
// CopyBytes against the C library's memmove on the module's two large
// copies, the 16 MB flash image and the 0x680000-byte layout image, between
// ordinary host buffers. The repetitions of both run interleaved in random
// order, so that a busy machine slows both alike; afterwards it prints, per
// size, how many times longer CopyBytes took than memmove (medians).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MedianRatio.h"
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
  Bench->Arg(FLASH_IMAGE_SIZE)->Arg(LAYOUT_IMAGE_SIZE)->Apply(bench::TenRepetitions)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Copy<true>)->Name("CopyBytes")->Apply(Sizes);
BENCHMARK(Copy<false>)->Name("memmove")->Apply(Sizes);

}  // namespace

int main(int argc, char **argv) {
  bench::MedianReporter Reporter;
  if (!bench::RunInterleaved(argc, argv, Reporter)) {
    return 1;
  }
  Reporter.ForEachRatio("CopyBytes", "memmove", [](const std::string &Size, double Ratio) {
    std::printf("CopyBytes/memmove (%s bytes): %.2fx\n", Size.c_str(), Ratio);
  });
  return 0;
}
