// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a host machine costs to have: built with its memory installed and
// dropped again (what every test and every capsuleprep command pays before
// and after the module runs), and a whole flash-update boot of the sample
// on a fresh machine, each with the memory top at the default 0x80000000
// and at 0xC0000000 (copies above 3 GB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BootScenario.h"
#include "CapsuleBuilder.h"
#include "Guids.h"
#include "Machine.h"
#include "MedianRatio.h"
#include "ModuleEntry.h"
#include "SampleImage.h"

namespace {

namespace ib = imagebuilder;

host::MachineConfig WithTop(int64_t Top) {
  host::MachineConfig Config;
  Config.Core.MemoryTop = static_cast<uint32_t>(Top);
  return Config;
}

void MachineBuiltAndDropped(benchmark::State &State) {
  const host::MachineConfig Config = WithTop(State.range(0));
  for (auto _ : State) {
    host::Machine M(Config);
    M.Core.InstallMemory();
    benchmark::DoNotOptimize(M.Core.AllocatePages(EfiBootServicesData, 1));
  }
}

void BootOnAFreshMachine(benchmark::State &State) {
  const ib::SampleImage Sample = ib::DefaultSampleImage();
  const std::vector<uint8_t> Capsule =
      ib::BuildCapsule(FlashImageCapsuleGuid, ib::BuildFlashImage(Sample.Description).Bytes);
  const host::MachineConfig Config = WithTop(State.range(0));
  for (auto _ : State) {
    host::Machine M(Config);
    host::BootOptions Options;
    Options.Capsules.push_back({{}, 0x20000000, std::nullopt, Capsule});
    Options.BiosRegionRegister = Sample.BiosRegionRegister;
    Options.FullFlashImagePpi = true;
    benchmark::DoNotOptimize(host::RunFlashUpdateBoot(M, Options, ModuleEntry));
  }
}

BENCHMARK(MachineBuiltAndDropped)->Arg(0x80000000)->Arg(0xC0000000)->Apply(bench::TenRepetitions);
BENCHMARK(BootOnAFreshMachine)->Arg(0x80000000)->Arg(0xC0000000)->Apply(bench::TenRepetitions);

}  // namespace

int main(int argc, char **argv) {
  bench::MedianReporter Reporter;
  return bench::RunInterleaved(argc, argv, Reporter) ? 0 : 1;
}
