// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a host machine costs to have: built with its memory installed and
// dropped again (what every test and every capsuleprep command pays before
// and after the module runs), and a whole flash-update boot of the sample
// on a fresh machine, each with the memory top at the default 0x80000000
// and at 0xC0000000 (copies above 3 GB). Each is measured beside its floor,
// in one run, and printed afterwards as a ratio to it (medians):
//   - a machine built and dropped: the pages a machine touches (as many as
//     a build and drop faults in, counted once in this process) written in
//     a fresh mapping of this host, which is then unmapped: what having the
//     memory it uses costs, before any of the machine's own bookkeeping
//     (its RAM made accessible and revoked by range, its page map);
//   - the boot: that, and in the same mapping the capsule written where the
//     boot places it, then the bytes that must land in the capsule's copy
//     (the header, the layout image and the 16 MB flash image) moved from
//     there into pages not yet touched, then one read pass over the layout
//     image, which the header-block search cannot help looking at.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BootScenario.h"
#include "CapsuleBuilder.h"
#include "Guids.h"
#include "Machine.h"
#include "MedianRatio.h"
#include "ModuleEntry.h"
#include "ModuleRecords.h"
#include "SampleImage.h"
#include "SampleInputs.h"

namespace {

namespace ib = imagebuilder;
using bench::Sample;
using bench::SampleCapsule;

constexpr uint64_t PageSize = 0x1000;
constexpr uint32_t HeaderSize = 0x20;
constexpr uint64_t CopyBytes = HeaderSize + COMBINED_BODY_SIZE;  // what lands in the capsule's copy

const char *const BuiltName = "machine built and dropped";
const char *const BuiltFloorName = "machine floor";
const char *const BootName = "flash-update boot on a fresh machine";
const char *const BootFloorName = "boot floor";

host::MachineConfig WithTop(int64_t Top) {
  host::MachineConfig Config;
  Config.Core.MemoryTop = static_cast<uint32_t>(Top);
  return Config;
}

void BuildAndDrop(const host::MachineConfig &Config) {
  host::Machine M(Config);
  M.Core.InstallMemory();
  benchmark::DoNotOptimize(M.Core.AllocatePages(EfiBootServicesData, 1));
}

long MinorFaults() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_minflt;
}

// How many pages one machine with this memory top faults in, built and
// dropped: the fewest of several builds, so that what warms the process up
// (its address reservation, its heap) is not counted; counted once.
uint64_t MachinePages(int64_t Top) {
  static std::map<int64_t, uint64_t> Counted;
  auto Found = Counted.find(Top);
  if (Found != Counted.end()) return Found->second;
  const host::MachineConfig Config = WithTop(Top);
  long Fewest = -1;
  for (int Build = 0; Build < 8; Build++) {
    const long Before = MinorFaults();
    BuildAndDrop(Config);
    const long Faults = MinorFaults() - Before;
    Fewest = Fewest < 0 || Faults < Fewest ? Faults : Fewest;
  }
  return Counted[Top] = static_cast<uint64_t>(Fewest > 0 ? Fewest : 1);
}

// A fresh private mapping of Length bytes, unmapped when it goes.
struct FreshPages {
  explicit FreshPages(uint64_t Length)
      : Length(Length),
        Bytes(static_cast<uint8_t *>(
            mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))) {}
  ~FreshPages() {
    if (Bytes != MAP_FAILED) munmap(Bytes, Length);
  }
  FreshPages(const FreshPages &) = delete;
  FreshPages &operator=(const FreshPages &) = delete;

  bool Failed() const { return Bytes == MAP_FAILED; }

  // Writes the first Count pages, as a machine writes the pages it touches.
  void TouchPages(uint64_t Count) {
    for (uint64_t Page = 0; Page < Count; Page++) Bytes[Page * PageSize] = 1;
  }

  uint64_t Length;
  uint8_t *Bytes;
};

uint64_t PagesFor(uint64_t Length) { return (Length + PageSize - 1) / PageSize; }

void MachineBuiltAndDropped(benchmark::State &State) {
  const host::MachineConfig Config = WithTop(State.range(0));
  for (auto _ : State) {
    BuildAndDrop(Config);
  }
}

void MachineFloor(benchmark::State &State) {
  const uint64_t Pages = MachinePages(State.range(0));
  for (auto _ : State) {
    FreshPages Mapping(Pages * PageSize);
    if (Mapping.Failed()) {
      State.SkipWithError("cannot map the floor's pages");
      break;
    }
    Mapping.TouchPages(Pages);
    benchmark::ClobberMemory();
  }
}

void BootOnAFreshMachine(benchmark::State &State) {
  const host::MachineConfig Config = WithTop(State.range(0));
  for (auto _ : State) {
    host::Machine M(Config);
    host::BootOptions Options;
    Options.Capsules.push_back({{}, 0x20000000, std::nullopt, SampleCapsule()});
    Options.BiosRegionRegister = Sample().BiosRegionRegister;
    Options.FullFlashImagePpi = true;
    benchmark::DoNotOptimize(host::RunFlashUpdateBoot(M, Options, ModuleEntry));
  }
}

// The read pass looks for the header-block file's first byte, which the
// moved bytes do not hold.
void BootFloor(benchmark::State &State) {
  const uint64_t MachineBytes = MachinePages(State.range(0)) * PageSize;
  const std::vector<uint8_t> &Capsule = SampleCapsule();
  const uint64_t CapsuleBytes = PagesFor(Capsule.size()) * PageSize;
  std::vector<uint8_t> Source(Capsule.size(), 0x5A);
  for (auto _ : State) {
    FreshPages Mapping(MachineBytes + CapsuleBytes + CopyBytes);
    if (Mapping.Failed()) {
      State.SkipWithError("cannot map the floor's pages");
      break;
    }
    Mapping.TouchPages(MachineBytes / PageSize);
    uint8_t *Placed = Mapping.Bytes + MachineBytes;
    uint8_t *Copy = Placed + CapsuleBytes;
    std::memcpy(Placed, Source.data(), Source.size());
    std::memmove(Copy, Placed, CopyBytes);
    bench::ReadPass(Copy + HeaderSize, LAYOUT_IMAGE_SIZE, static_cast<uint8_t>(HeaderBlockFileGuid.Data1));
    benchmark::ClobberMemory();
  }
}

void BothTops(benchmark::internal::Benchmark *Bench) {
  Bench->Arg(0x80000000)->Arg(0xC0000000)->Apply(bench::TenRepetitions);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::RegisterBenchmark(BuiltName, MachineBuiltAndDropped)->Apply(BothTops);
  benchmark::RegisterBenchmark(BuiltFloorName, MachineFloor)->Apply(BothTops);
  benchmark::RegisterBenchmark(BootName, BootOnAFreshMachine)->Apply(BothTops);
  benchmark::RegisterBenchmark(BootFloorName, BootFloor)->Apply(BothTops);
  std::printf("floors: %llu pages a machine touches (top 0x80000000), %llu (top 0xC0000000); for the boot also "
              "0x%zX bytes of capsule written, 0x%llX moved, 0x%X read\n",
              static_cast<unsigned long long>(MachinePages(0x80000000)),
              static_cast<unsigned long long>(MachinePages(0xC0000000)), SampleCapsule().size(),
              static_cast<unsigned long long>(CopyBytes), LAYOUT_IMAGE_SIZE);
  bench::MedianReporter Reporter;
  if (!bench::RunInterleaved(argc, argv, Reporter)) {
    return 1;
  }
  const auto Print = [](const char *What) {
    return [What](const std::string &Arguments, double Ratio) {
      std::printf("%s/its floor, memory top 0x%llX: %.2fx\n", What, std::stoull(Arguments), Ratio);
    };
  };
  Reporter.ForEachRatio(BuiltName, BuiltFloorName, Print(BuiltName));
  Reporter.ForEachRatio(BootName, BootFloorName, Print(BootName));
  return 0;
}
