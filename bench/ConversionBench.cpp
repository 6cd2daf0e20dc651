// SPDX-License-Identifier: BSD-2-Clause-Patent
// The whole conversion (ConvertFlashImage) of the builder's default sample on
// a host machine, beside two floors, in one run: a memmove of the bytes that
// the conversion cannot help moving, and that memmove followed by one read
// pass over the 0x680000-byte layout image it wrote, which the header-block
// search cannot help looking at. Afterwards it prints how many times longer
// the conversion took than each floor (medians). The conversion runs again
// and again on one machine, so its pages are mapped after the first run, as
// firmware memory always is.
//
// The floor counts, for the default sample:
//   - the assembly's copies, straight into the body: each area receives its
//     Size once, except the work space at 0xFF9C0000, which no component
//     names;
//   - the flash image (0x1000000) copied behind the layout image;
//   - the 4 KB header block.
// It is one memmove of that many bytes between two host buffers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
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
#include "SampleInputs.h"

namespace {

namespace ib = imagebuilder;
using bench::Sample;
using bench::SampleBytes;

constexpr uint64_t UnnamedWorkSpace = 0xFF9C0000;
constexpr uint32_t HeaderSize = 0x20;
constexpr uint32_t ConversionsPerMachine = 2000;  // the component-table HOBs fill the HOB area

uint64_t FloorBytes() {
  uint64_t Assembled = 0;
  for (const ib::RomAreaDescription &Area : Sample().RomAreas) {
    if (Area.Address != UnnamedWorkSpace) Assembled += Area.Size;
  }
  return Assembled + FLASH_IMAGE_SIZE + 0x1000;
}

// The conversion scenario: memory installed, the sample placed, the
// FullFlashImage PPI installed, the capsule's pages allocated.
struct Platform {
  Platform() : S(SampleBytes(), {Sample().BiosRegionRegister, true}, std::nullopt, Config()) {
    S.AllocateCapsule(HeaderSize + COMBINED_BODY_SIZE);
    EFI_CAPSULE_HEADER Header = {FlashImageCapsuleGuid, HeaderSize, 0, HeaderSize + FLASH_IMAGE_SIZE};
    S.WriteCapsule({reinterpret_cast<const uint8_t *>(&Header), sizeof(Header)});
  }

  static host::MachineConfig Config() {
    host::MachineConfig C;
    C.Core.HobAreaSize = 0x80000;
    return C;
  }

  host::ConversionScenario S;
};

void Conversion(benchmark::State &State) {
  auto P = std::make_unique<Platform>();
  uint32_t Done = 0;
  for (auto _ : State) {
    if (Done++ == ConversionsPerMachine) {
      State.PauseTiming();
      P.reset();
      P = std::make_unique<Platform>();
      Done = 1;
      State.ResumeTiming();
    }
    EFI_STATUS Status = ConvertFlashImage(P->S.Capsule, P->S.Image);
    if (Status != EFI_SUCCESS) {
      State.SkipWithError("the conversion failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * FloorBytes()));
}

// The floor's read pass looks for the header-block file's first byte, which
// the moved bytes do not hold.
template <bool ReadLayoutImage>
void Floor(benchmark::State &State) {
  const size_t Length = FloorBytes();
  std::vector<uint8_t> Source(Length, 0x5A), Destination(Length, 0);
  for (auto _ : State) {
    std::memmove(Destination.data(), Source.data(), Length);
    if constexpr (ReadLayoutImage) {
      bench::ReadPass(Destination.data(), LAYOUT_IMAGE_SIZE, static_cast<uint8_t>(HeaderBlockFileGuid.Data1));
    }
    benchmark::DoNotOptimize(Destination.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Length));
}

BENCHMARK(Conversion)->Name("ConvertFlashImage")->Apply(bench::TenRepetitions);
BENCHMARK(Floor<false>)->Name("memmove floor")->Apply(bench::TenRepetitions);
BENCHMARK(Floor<true>)->Name("memmove and read floor")->Apply(bench::TenRepetitions);

}  // namespace

int main(int argc, char **argv) {
  std::printf("floors: 0x%llX bytes moved, then 0x%X read\n", static_cast<unsigned long long>(FloorBytes()),
              LAYOUT_IMAGE_SIZE);
  return bench::RunAgainstFloors(argc, argv, "ConvertFlashImage", {"memmove floor", "memmove and read floor"},
                                 [](const std::string &, const std::string &Floor, double Ratio) {
                                   std::printf("conversion/%s: %.2fx\n", Floor.c_str(), Ratio);
                                 });
}
