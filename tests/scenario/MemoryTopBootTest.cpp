// SPDX-License-Identifier: BSD-2-Clause-Patent
// Flash-update boots with permanent memory where a real platform has it:
// its top at 0x9B000000 and 0xC0000000 (RAM above 2 GB, as on a board with
// 3 GB) and just below the core's temporary RAM, so that the relocated
// copy's last page lies next to 4 GB. The core installs the 256 MB below the
// top, as a platform's PEI core installs a slice of memory under the top of
// low memory, and the capsule lies at its bottom: the copy and the incoming
// capsule both lie above 2 GB, at either width of the host process.
#include "BootFixture.h"
#include "ModuleEntry.h"

namespace scenario {
namespace {

using host::kPageSize;

constexpr uint32_t kInstalled = 0x10000000;  // the permanent memory below the top
constexpr uint32_t kCopyPages = 0x1681;      // the flash-image capsule grown by the layout image

struct TopCase {
  const char *Name;
  uint32_t Top;
  friend void PrintTo(const TopCase &C, std::ostream *Out) { *Out << C.Name; }
};

host::MachineConfig WithTop(uint32_t Top) {
  host::MachineConfig Config;
  Config.Core.MemoryTop = Top;
  Config.Core.MemoryBase = Top - kInstalled;
  return Config;
}

class MemoryTopBoot : public ::testing::TestWithParam<TopCase> {};

TEST_P(MemoryTopBoot, CopyBelowTheTopIsConvertedAndNamed) {
  const uint32_t Top = GetParam().Top;
  host::Machine M(WithTop(Top));
  const uint32_t Capsule = M.Core.Config().MemoryBase;
  host::BootOptions Options = SampleBoot({FlashCapsule(Capsule)});
  host::BootResult Result = host::RunFlashUpdateBoot(M, Options, ModuleEntry);

  // The copy takes the highest pages, its guard page the last one below the
  // top; the incoming capsule stays where it was placed.
  ASSERT_EQ(Result.CapsuleHobs.size(), 1u);
  const uint64_t Copy = Result.CapsuleHobs[0].BaseAddress;
  EXPECT_EQ(Copy, Top - (kCopyPages + 1) * uint64_t{kPageSize});
  EXPECT_EQ(Copy + Result.CapsuleHobs[0].Length, Top - kPageSize - 0xFE0) << "the body ends in the last page";
  EXPECT_FALSE(M.Memory.IsRam(Top - kPageSize, 1));

  ExpectedEnd End = NormalBootEnd();
  End.Records = FlashCapsuleRecords(Capsule);
  End.ImageAddress = Capsule + HeaderSize;
  End.Tables = {SampleComponentTable(Capsule + HeaderSize)};
  ExpectEnd(M, Options, Result, End);
}

INSTANTIATE_TEST_SUITE_P(Tops, MemoryTopBoot,
                         ::testing::Values(TopCase{"At0x9B000000", 0x9B000000},
                                           TopCase{"At0xC0000000", 0xC0000000},
                                           // a guard page below temporary RAM at 0xFEF00000
                                           TopCase{"BelowTemporaryRam", 0xFEEFF000}),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace scenario
