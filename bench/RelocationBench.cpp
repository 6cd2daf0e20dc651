// SPDX-License-Identifier: BSD-2-Clause-Patent
// The whole flash-update boot path of a flash-image capsule on a host
// machine: the relocation callback (the copy's pages, the copy, the capsule
// HOB re-pointed) with the conversion it runs, for the builder's default
// sample; beside a memmove of the bytes that must land in the copy (the
// header, the layout image and the 16 MB flash image), in one run.
// A second floor adds one read pass over the layout image, which the
// header-block search cannot help looking at. Afterwards it prints how many
// times longer the path took than each floor (medians).
//
// Each runs on two kinds of pages, the argument "mapped":
//   0  pages the host machine has just handed out, which fault in on first
//      touch as the relocation's copy does: the floor is what moving those
//      bytes into new memory costs on this host, nothing more;
//   1  pages mapped before the run, as firmware memory is (it never
//      page-faults), so that the module's own work shows: the top of free
//      memory is written once, and the machine is put back after each run
//      (a snapshot), so every run takes those same pages again, resident
//      and holding what the last run left there.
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
#include "MachineSnapshot.h"
#include "MedianRatio.h"
#include "ModuleRecords.h"
#include "PiHob.h"
#include "SampleImage.h"
#include "SampleInputs.h"

namespace {

namespace ib = imagebuilder;
using bench::Sample;
using bench::SampleCapsule;

constexpr uint32_t HeaderSize = 0x20;
constexpr uint32_t CopyPages = (HeaderSize + COMBINED_BODY_SIZE + 0xFFF) / 0x1000;
constexpr uint64_t FloorBytes = HeaderSize + COMBINED_BODY_SIZE;
// What one relocation may take from free memory: the copy's pages and their
// guard page, and room below them for anything else the conversion uses.
constexpr uint64_t RunRoom = (CopyPages + 1) * 0x1000ull + LAYOUT_IMAGE_SIZE + 0x10000;

// A machine at the point where another module installs the relocation
// trigger: memory installed, the capsule placed and described by a capsule
// HOB, the FullFlashImage PPI installed, and the update-state record as
// intake left it. Before each run the HOB and the record are put back; on
// fresh pages each run takes new ones, so a machine serves until its free
// memory runs out; on mapped pages the whole machine is put back.
struct Platform {
  explicit Platform(bool MappedPages) : M(Config(MappedPages)) {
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
    if (MappedPages) {
      Snapshot = std::make_unique<host::MachineSnapshot>(M);
      Snapshot->ReusePages();
    }
  }

  static host::MachineConfig Config(bool MappedPages) {
    host::MachineConfig C;
    // High in a 64-bit process; an i386 process has no room for a machine
    // that large beside its own mappings.
    C.Core.MemoryTop = sizeof(void *) == 8 ? 0xF0000000 : 0x80000000;
    C.Core.MappedMemorySize = MappedPages ? static_cast<uint32_t>(RunRoom) : 0;
    return C;
  }

  bool HasRoom() const {
    const EFI_HOB_HANDOFF_INFO_TABLE &Phit = M.Core.Phit();
    return Phit.EfiFreeMemoryTop - Phit.EfiFreeMemoryBottom >= RunRoom;
  }

  void Reset() {
    if (Snapshot) {
      Snapshot->Restore();
    }
    Hob->BaseAddress = Capsule;
    Hob->Length = SampleCapsule().size();
    State->ImageBase = 0;
  }

  host::Machine M;
  uint32_t Capsule = 0;
  EFI_HOB_UEFI_CAPSULE *Hob = nullptr;
  UPDATE_STATE *State = nullptr;
  std::unique_ptr<host::MachineSnapshot> Snapshot;  // on mapped pages
};

// Before a run, with the timing paused: a machine with room for it.
void Prepare(std::unique_ptr<Platform> &P, bool MappedPages) {
  if (!P->HasRoom()) {
    P.reset();
    P = std::make_unique<Platform>(MappedPages);
  }
  P->Reset();
}

void BootPath(benchmark::State &State) {
  const bool MappedPages = State.range(0) != 0;
  auto P = std::make_unique<Platform>(MappedPages);
  for (auto _ : State) {
    State.PauseTiming();
    Prepare(P, MappedPages);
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
// allocated, and with ReadLayoutImage the layout image read once after;
// the read pass looks for the header-block file's first byte, which the
// moved bytes do not hold.
template <bool ReadLayoutImage>
void Floor(benchmark::State &State) {
  const bool MappedPages = State.range(0) != 0;
  auto P = std::make_unique<Platform>(MappedPages);
  std::vector<uint8_t> Source(FloorBytes, 0x5A);
  for (auto _ : State) {
    State.PauseTiming();
    Prepare(P, MappedPages);
    auto *Destination =
        reinterpret_cast<uint8_t *>(P->M.Memory.Pointer(P->M.Core.AllocatePages(EfiRuntimeServicesData, CopyPages)));
    State.ResumeTiming();
    std::memmove(Destination, Source.data(), FloorBytes);
    if constexpr (ReadLayoutImage) {
      bench::ReadPass(Destination + HeaderSize, LAYOUT_IMAGE_SIZE, static_cast<uint8_t>(HeaderBlockFileGuid.Data1));
    }
    benchmark::DoNotOptimize(Destination);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * FloorBytes));
}

void FreshAndMapped(benchmark::internal::Benchmark *Bench) {
  Bench->ArgName("mapped")->Arg(0)->Arg(1)->Apply(bench::TenRepetitions);
}

BENCHMARK(BootPath)->Name("relocation and conversion")->Apply(FreshAndMapped);
BENCHMARK(Floor<false>)->Name("memmove floor")->Apply(FreshAndMapped);
BENCHMARK(Floor<true>)->Name("memmove and read floor")->Apply(FreshAndMapped);

}  // namespace

int main(int argc, char **argv) {
  std::printf("floors: 0x%llX bytes moved (header, layout image, flash image), then 0x%X read\n",
              static_cast<unsigned long long>(FloorBytes), LAYOUT_IMAGE_SIZE);
  return bench::RunAgainstFloors(
      argc, argv, "relocation and conversion", {"memmove floor", "memmove and read floor"},
      [](const std::string &Arguments, const std::string &Floor, double Ratio) {
        const char *Pages = Arguments == "mapped:1" ? "mapped pages" : "fresh pages";
        std::printf("flash-update boot (relocation and conversion)/%s, %s: %.2fx\n", Floor.c_str(), Pages, Ratio);
      });
}
