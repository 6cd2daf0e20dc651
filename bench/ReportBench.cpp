// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tool's reports of an image with many ROM areas: inspect's text and
// JSON and check's JSON of the builder's default sample whose ROM layout
// header states N areas (its records, then whatever bytes follow them in
// the IBB), up to the 255 areas a ROM layout holds (past them the module
// refuses the layout, and the reports show the refusal alone), and one
// past. The time should stay near a run's fixed cost (the machine, the
// conversion) as N grows: every report is linear in the areas.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ImageBuilder.h"
#include "MedianRatio.h"
#include "SampleImage.h"
#include "Tool.h"

namespace {

namespace fs = std::filesystem;

constexpr char kLayoutSignature[] = "ROML";
constexpr size_t kEntryCountOffset = 12;  // in the ROM layout header

// The sample with its ROM layout's EntryCount set to Count, in a file.
std::string SampleWithAreas(uint32_t Count) {
  std::vector<uint8_t> Bytes =
      imagebuilder::BuildFlashImage(imagebuilder::DefaultSampleImage().Description).Bytes;
  auto At = std::search(Bytes.begin(), Bytes.end(), kLayoutSignature, kLayoutSignature + 4);
  std::memcpy(&*At + kEntryCountOffset, &Count, sizeof(Count));
  std::string Path =
      (fs::temp_directory_path() / ("capsuleprep-report-bench-" + std::to_string(getpid()) + "-" +
                                    std::to_string(Count) + ".bin"))
          .string();
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
  return Path;
}

void Report(benchmark::State &State, std::vector<std::string> Arguments) {
  uint32_t Count = static_cast<uint32_t>(State.range(0));
  std::string Path = SampleWithAreas(Count);
  Arguments.insert(Arguments.begin() + 1, Path);
  size_t Bytes = 0;
  for (auto _ : State) {
    std::ostringstream Out;
    std::ostringstream Err;
    capsuleprep::RunTool(Arguments, Out, Err);
    Bytes = Out.str().size();
    benchmark::DoNotOptimize(Bytes);
  }
  fs::remove(Path);
  State.counters["report_bytes"] = static_cast<double>(Bytes);
}

void InspectText(benchmark::State &State) { Report(State, {"inspect"}); }
void InspectJson(benchmark::State &State) { Report(State, {"inspect", "--json"}); }
void CheckJson(benchmark::State &State) { Report(State, {"check", "--json"}); }

BENCHMARK(InspectText)->Arg(11)->Arg(64)->Arg(255)->Arg(256)->Unit(benchmark::kMillisecond)->Apply(bench::OnceInASmokeRun);
BENCHMARK(InspectJson)->Arg(11)->Arg(64)->Arg(255)->Arg(256)->Unit(benchmark::kMillisecond)->Apply(bench::OnceInASmokeRun);
BENCHMARK(CheckJson)->Arg(11)->Arg(64)->Arg(255)->Arg(256)->Unit(benchmark::kMillisecond)->Apply(bench::OnceInASmokeRun);

}  // namespace

BENCHMARK_MAIN();
