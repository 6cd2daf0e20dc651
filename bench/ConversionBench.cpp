// The whole conversion (ConvertFlashImage) of the builder's default sample on
// a host machine, beside a memmove of the bytes that the conversion cannot
// help moving, in one run; afterwards it prints how many times longer the
// conversion took than that floor (medians).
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

namespace {

namespace ib = imagebuilder;

constexpr uint64_t UnnamedWorkSpace = 0xFF9C0000;
constexpr uint32_t HeaderSize = 0x20;
constexpr uint32_t ConversionsPerMachine = 2000;  // the component-table HOBs fill the HOB area

const ib::SampleImage &Sample() {
  static const ib::SampleImage Value = ib::DefaultSampleImage();
  return Value;
}

const std::vector<uint8_t> &SampleBytes() {
  static const std::vector<uint8_t> Value = ib::BuildFlashImage(Sample().Description).Bytes;
  return Value;
}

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

void Floor(benchmark::State &State) {
  const size_t Length = FloorBytes();
  std::vector<uint8_t> Source(Length, 0x5A), Destination(Length, 0);
  for (auto _ : State) {
    std::memmove(Destination.data(), Source.data(), Length);
    benchmark::DoNotOptimize(Destination.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Length));
}

BENCHMARK(Conversion)->Name("ConvertFlashImage")->Apply(bench::TenRepetitions);
BENCHMARK(Floor)->Name("memmove floor")->Apply(bench::TenRepetitions);

}  // namespace

int main(int argc, char **argv) {
  return bench::RunAgainstFloor(argc, argv, "ConvertFlashImage", [](double Ratio) {
    std::printf("floor: 0x%llX bytes moved\n", static_cast<unsigned long long>(FloorBytes()));
    std::printf("conversion/memmove floor: %.2fx\n", Ratio);
  });
}
