// The whole flash-update boot path of a flash-image capsule on a host
// machine: the relocation callback (the copy's pages, the copy, the capsule
// HOB re-pointed) with the conversion it runs, for the builder's default
// sample; beside a memmove of the bytes that must land in the copy (the
// header, the layout image and the 16 MB flash image), in one run.
// Afterwards it prints how many times longer the path took than that floor
// (medians).
//
// Both sides write into pages the host machine has just handed out, which
// fault in on first touch as the relocation's copy does: the floor is what
// moving those bytes into new memory costs on this host, nothing more.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CapsuleBuilder.h"
#include "CapsuleRelocation.h"
#include "Guids.h"
#include "Machine.h"
#include "MedianRatio.h"
#include "ModuleRecords.h"
#include "PiHob.h"
#include "SampleImage.h"

namespace {

namespace ib = imagebuilder;

constexpr uint32_t HeaderSize = 0x20;
constexpr uint32_t CopyPages = (HeaderSize + COMBINED_BODY_SIZE + 0xFFF) / 0x1000;
constexpr uint64_t FloorBytes = HeaderSize + COMBINED_BODY_SIZE;
// What one relocation may take from free memory: the copy's pages and their
// guard page, and room below them for anything else the conversion uses.
constexpr uint64_t RunRoom = (CopyPages + 1) * 0x1000ull + LAYOUT_IMAGE_SIZE + 0x10000;

const ib::SampleImage &Sample() {
  static const ib::SampleImage Value = ib::DefaultSampleImage();
  return Value;
}

const std::vector<uint8_t> &SampleCapsule() {
  static const std::vector<uint8_t> Value =
      ib::BuildCapsule(FlashImageCapsuleGuid, ib::BuildFlashImage(Sample().Description).Bytes);
  return Value;
}

// A machine at the point where another module installs the relocation
// trigger: memory installed, the capsule placed and described by a capsule
// HOB, the FullFlashImage PPI installed, and the update-state record as
// intake left it. Before each run the HOB and the record are put back; each
// run takes new pages, so a machine serves until its free memory runs out.
struct Platform {
  Platform() : M(Config()) {
    M.Spi.BiosRegion = Sample().BiosRegionRegister;
    M.Core.InstallMemory();
    Capsule = M.Core.PlaceBuffer(SampleCapsule());
    Hob = reinterpret_cast<EFI_HOB_UEFI_CAPSULE *>(
        M.Memory.Pointer(M.Core.AddCapsuleHob(Capsule, SampleCapsule().size())));
    UPDATE_STATE Record = {UPDATE_PHASE_POST_MEMORY, HeaderSize + FLASH_IMAGE_SIZE, 0, HeaderSize};
    uint8_t Bytes[sizeof(Record)];
    std::memcpy(Bytes, &Record, sizeof(Record));
    State = reinterpret_cast<UPDATE_STATE *>(
        M.Memory.Pointer(M.Core.AddGuidHob(UpdateStateHobGuid, Bytes) + sizeof(EFI_HOB_GUID_TYPE)));
    M.Core.InstallPpi(FullFlashImagePpiGuid);
  }

  static host::MachineConfig Config() {
    host::MachineConfig C;
    C.Core.MemoryTop = 0xF0000000;
    return C;
  }

  bool HasRoom() const {
    const EFI_HOB_HANDOFF_INFO_TABLE &Phit = M.Core.Phit();
    return Phit.EfiFreeMemoryTop - Phit.EfiFreeMemoryBottom >= RunRoom;
  }

  void Reset() {
    Hob->BaseAddress = Capsule;
    Hob->Length = SampleCapsule().size();
    State->ImageBase = 0;
  }

  host::Machine M;
  uint32_t Capsule = 0;
  EFI_HOB_UEFI_CAPSULE *Hob = nullptr;
  UPDATE_STATE *State = nullptr;
};

// Before a run, with the timing paused: a machine with room for it.
void Prepare(std::unique_ptr<Platform> &P) {
  if (!P->HasRoom()) {
    P.reset();
    P = std::make_unique<Platform>();
  }
  P->Reset();
}

void BootPath(benchmark::State &State) {
  auto P = std::make_unique<Platform>();
  for (auto _ : State) {
    State.PauseTiming();
    Prepare(P);
    State.ResumeTiming();
    RelocateCapsuleNotify(nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
    if (P->Hob->BaseAddress == P->Capsule || P->State->ImageBase != P->Capsule) {
      State.SkipWithError("the capsule was not relocated");
      break;
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * FloorBytes));
}

// The same bytes moved from a buffer of the machine into pages it has just
// allocated.
void Floor(benchmark::State &State) {
  auto P = std::make_unique<Platform>();
  std::vector<uint8_t> Source(FloorBytes, 0x5A);
  for (auto _ : State) {
    State.PauseTiming();
    Prepare(P);
    auto *Destination =
        reinterpret_cast<uint8_t *>(P->M.Memory.Pointer(P->M.Core.AllocatePages(EfiRuntimeServicesData, CopyPages)));
    State.ResumeTiming();
    std::memmove(Destination, Source.data(), FloorBytes);
    benchmark::DoNotOptimize(Destination);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * FloorBytes));
}

BENCHMARK(BootPath)->Name("relocation and conversion")->Apply(bench::TenRepetitions);
BENCHMARK(Floor)->Name("memmove floor")->Apply(bench::TenRepetitions);

}  // namespace

int main(int argc, char **argv) {
  return bench::RunAgainstFloor(argc, argv, "relocation and conversion", [](double Ratio) {
    std::printf("floor: 0x%llX bytes moved (header, layout image, flash image)\n",
                static_cast<unsigned long long>(FloorBytes));
    std::printf("flash-update boot (relocation and conversion)/memmove floor: %.2fx\n", Ratio);
  });
}
