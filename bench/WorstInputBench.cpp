// SPDX-License-Identifier: BSD-2-Clause-Patent
// The conversion (ConvertFlashImage) of the heaviest inputs the image builder
// describes (imagebuilder/WorstImages.h), each beside the conversion of the
// builder's default sample, in one run; afterwards it prints how many times
// longer each took than the sample (medians). Every input is refused or
// bounded by the ROM layout's 255 areas and the component table's 2729
// entries, so each ratio is a constant the module's limits set.
//
// Beside them, each input's two searches on their own, the module's (as this
// build compiles it: make bench runs the program in the 64-bit build and in
// the image's code generation) and a simple scan of the same region that
// tests every position in turn, as the searches did before they swept
// blocks: the ROM layout file in the IBB, the header-block file in the
// layout image the conversion wrote. It prints each search's time as a
// ratio to its simple scan's; the name-dense inputs are the searches' worst.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConversionScenario.h"
#include "ConvertFlashImage.h"
#include "Guids.h"
#include "HeaderBlock.h"
#include "MedianRatio.h"
#include "ModuleRecords.h"
#include "PiFirmware.h"
#include "RomLayout.h"
#include "SampleImage.h"
#include "WorstImages.h"

namespace {

namespace ib = imagebuilder;

constexpr uint32_t HeaderSize = 0x20;
// The HOB area from 0x100000 up to a guard page below permanent memory at 0x200000.
constexpr uint32_t HobAreaSize = 0xFF000;
constexpr const char *SampleName = "sample";

struct Input {
  std::string Name;
  std::vector<uint8_t> Bytes;
  host::ConversionPlatform Settings;
  uint32_t IbbOffset = 0;  // the region the ROM layout search searches
  uint32_t IbbLength = 0;
};

Input Built(const std::string &Name, const ib::SampleImage &Image, bool FullFlashImagePpi) {
  ib::BuiltImage B = ib::BuildFlashImage(Image.Description);
  const ib::PlacedComponent *Ibb = B.Map.Component("IBB", 0);
  return {Name, std::move(B.Bytes), {Image.BiosRegionRegister, FullFlashImagePpi}, Ibb->FlashOffset, Ibb->Length};
}

const std::vector<Input> &Inputs() {
  static const std::vector<Input> Value = [] {
    std::vector<Input> List = {Built(SampleName, ib::DefaultSampleImage(), true)};
    for (const ib::WorstImage &W : ib::WorstImages()) {
      List.push_back(Built(W.Name, W.Image, W.FullFlashImagePpi));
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

uint32_t Read32(const uint8_t *Bytes) {
  uint32_t Value;
  std::memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

// The simple scans: every candidate in turn, its first dword compared before
// the rest.
uint32_t SimpleRomLayoutScan(const uint8_t *Region, uint32_t Length) {
  for (uint32_t Offset = Length - 0x3C; Offset >= 1; Offset = Offset > 4 ? Offset - 4 : 0) {
    const uint8_t *File = Region + Offset;
    if (Read32(File) == RomLayoutFileGuid.Data1 && std::memcmp(File, &RomLayoutFileGuid, sizeof(EFI_GUID)) == 0 &&
        std::memcmp(File + 0x1C, &RomLayoutSectionGuid, sizeof(EFI_GUID)) == 0 &&
        Read32(File + 0x2C) == ROM_LAYOUT_SIGNATURE) {
      return Offset;
    }
  }
  return 0;
}

uint32_t SimpleHeaderBlockScan(const uint8_t *Layout) {
  for (uint32_t Position = 0; Position < LAYOUT_IMAGE_SIZE; Position++) {
    if (Read32(Layout + Position) == HeaderBlockFileGuid.Data1 &&
        std::memcmp(Layout + Position, &HeaderBlockFileGuid, sizeof(EFI_GUID)) == 0) {
      return Position;
    }
  }
  return LAYOUT_IMAGE_SIZE;
}

// One of an input's searches, after one conversion has written the layout
// image: the module's (Module) or the simple scan; both only read.
template <bool RomLayout, bool Module>
void Search(benchmark::State &State, const Input *In) {
  auto P = std::make_unique<Platform>(*In);
  if (P->Capacity() == 0) {
    State.SkipWithError("the conversion failed");
    return;
  }
  const uint32_t Region = P->S.Image + In->IbbOffset;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(P->S.M.Memory.Pointer(RomLayout ? Region : P->S.Body()));
  for (auto _ : State) {
    uint32_t Found = 0;
    if constexpr (RomLayout && Module) {
      UINT32 Areas = 0;
      FindRomLayout(Region, In->IbbLength, &Areas, nullptr, nullptr);
      Found = Areas;
    } else if constexpr (RomLayout) {
      Found = SimpleRomLayoutScan(Bytes, In->IbbLength);
    } else if constexpr (Module) {
      HEADER_BLOCK_PLACE Place{};
      LocateHeaderBlock(P->S.Image, P->S.Body(), &Place);
      Found = Place.FileOffset;
    } else {
      Found = SimpleHeaderBlockScan(Bytes);
    }
    benchmark::DoNotOptimize(Found);
  }
}

const char *const RomSearch = ": ROM layout search";
const char *const RomScan = ": ROM layout simple scan";
const char *const HeaderSearch = ": header-block search";
const char *const HeaderScan = ": header-block simple scan";

}  // namespace

int main(int argc, char **argv) {
  for (const Input &In : Inputs()) {
    benchmark::RegisterBenchmark(In.Name.c_str(), Conversion, &In)->Apply(bench::TenShortRepetitions);
    benchmark::RegisterBenchmark((In.Name + RomSearch).c_str(), Search<true, true>, &In)->Apply(bench::TenShortRepetitions);
    benchmark::RegisterBenchmark((In.Name + RomScan).c_str(), Search<true, false>, &In)->Apply(bench::TenShortRepetitions);
    benchmark::RegisterBenchmark((In.Name + HeaderSearch).c_str(), Search<false, true>, &In)
        ->Apply(bench::TenShortRepetitions);
    benchmark::RegisterBenchmark((In.Name + HeaderScan).c_str(), Search<false, false>, &In)
        ->Apply(bench::TenShortRepetitions);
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
  for (const Input &In : Inputs()) {
    Reporter.ForEachRatio(In.Name + RomSearch, In.Name + RomScan, [&](const std::string &, double Ratio) {
      std::printf("%s: ROM layout search / simple scan: %.2fx\n", In.Name.c_str(), Ratio);
    });
    Reporter.ForEachRatio(In.Name + HeaderSearch, In.Name + HeaderScan, [&](const std::string &, double Ratio) {
      std::printf("%s: header-block search / simple scan: %.2fx\n", In.Name.c_str(), Ratio);
    });
  }
  return 0;
}
