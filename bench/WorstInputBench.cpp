// SPDX-License-Identifier: BSD-2-Clause-Patent
// The conversion (ConvertFlashImage) of the heaviest inputs the image builder
// describes (imagebuilder/WorstImages.h), each beside the conversion of the
// builder's default sample, in one run; afterwards it prints how many times
// longer each took than the sample (medians). Every input is refused or
// bounded by the ROM layout's 255 areas and the component table's 2729
// entries, so each ratio is a constant the module's limits set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ConversionScenario.h"
#include "ConvertFlashImage.h"
#include "Guids.h"
#include "MedianRatio.h"
#include "ModuleRecords.h"
#include "PiFirmware.h"
#include "SampleImage.h"
#include "WorstImages.h"

namespace {

namespace ib = imagebuilder;

constexpr uint32_t HeaderSize = 0x20;
constexpr uint32_t HobAreaSize = 0x100000;
constexpr const char *SampleName = "sample";

struct Input {
  std::string Name;
  std::vector<uint8_t> Bytes;
  host::ConversionPlatform Settings;
};

const std::vector<Input> &Inputs() {
  static const std::vector<Input> Value = [] {
    const ib::SampleImage Sample = ib::DefaultSampleImage();
    std::vector<Input> List = {{SampleName, ib::BuildFlashImage(Sample.Description).Bytes,
                                {Sample.BiosRegionRegister, true}}};
    for (const ib::WorstImage &W : ib::WorstImages()) {
      List.push_back(
          {W.Name, ib::BuildFlashImage(W.Image.Description).Bytes, {W.Image.BiosRegionRegister, W.FullFlashImagePpi}});
    }
    return List;
  }();
  return Value;
}

// The conversion scenario of one input: memory installed, the image placed,
// the capsule's pages allocated. Each conversion publishes a component
// table, so a machine serves as many as its HOB area holds.
struct Platform {
  explicit Platform(const Input &In) : S(In.Bytes, In.Settings, std::nullopt, Config()) {
    S.AllocateCapsule(HeaderSize + COMBINED_BODY_SIZE);
    EFI_CAPSULE_HEADER Header = {FlashImageCapsuleGuid, HeaderSize, 0, HeaderSize + FLASH_IMAGE_SIZE};
    S.WriteCapsule({reinterpret_cast<const uint8_t *>(&Header), sizeof(Header)});
  }

  static host::MachineConfig Config() {
    host::MachineConfig C;
    C.Core.HobAreaSize = HobAreaSize;
    return C;
  }

  // How many conversions fit, from the first one's table (not timed).
  uint32_t Capacity() {
    if (ConvertFlashImage(S.Capsule, S.Image) != EFI_SUCCESS) return 0;
    const uint64_t Table = S.PublishedTables().front().size() + sizeof(EFI_HOB_GUID_TYPE) + 8;
    return static_cast<uint32_t>((HobAreaSize - 0x4000) / Table) - 1;
  }

  host::ConversionScenario S;
};

void Conversion(benchmark::State &State, const Input *In) {
  auto P = std::make_unique<Platform>(*In);
  const uint32_t Capacity = P->Capacity();
  if (Capacity == 0) {
    State.SkipWithError("the conversion failed");
    return;
  }
  uint32_t Done = 0;
  for (auto _ : State) {
    if (Done++ == Capacity) {
      State.PauseTiming();
      P.reset();
      P = std::make_unique<Platform>(*In);
      P->Capacity();
      Done = 1;
      State.ResumeTiming();
    }
    if (ConvertFlashImage(P->S.Capsule, P->S.Image) != EFI_SUCCESS) {
      State.SkipWithError("the conversion failed");
      break;
    }
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char **argv) {
  for (const Input &In : Inputs()) {
    benchmark::RegisterBenchmark(In.Name.c_str(), Conversion, &In)->Apply(bench::TenRepetitions);
  }
  bench::MedianReporter Reporter;
  if (!bench::RunInterleaved(argc, argv, Reporter)) {
    return 1;
  }
  double Worst = 0;
  for (const Input &In : Inputs()) {
    if (In.Name == SampleName) continue;
    Reporter.ForEachRatio(In.Name, SampleName, [&](const std::string &, double Ratio) {
      std::printf("%s / sample: %.1fx\n", In.Name.c_str(), Ratio);
      Worst = Ratio > Worst ? Ratio : Worst;
    });
  }
  std::printf("worst input / sample: %.1fx\n", Worst);
  return 0;
}
