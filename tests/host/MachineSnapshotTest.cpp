// SPDX-License-Identifier: BSD-2-Clause-Patent
// A machine put back after each of many runs, as the fuzz harnesses reuse
// it: the HOB list, the pages a run took and the bytes of kept ranges come
// back as they were, whether the pages are dropped or kept and cleared by
// writing, and a read-only kept range faults on a write.
#include <algorithm>
#include <cstring>
#include <vector>

#include "MachineSnapshot.h"
#include "fixtures/MachineTest.h"

namespace {

class MachineSnapshotTest : public MachineTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { M.Core.InstallMemory(); }

  // What one run does: a HOB, pages filled with a pattern.
  uint32_t Run() {
    M.Core.AddGuidHob(EFI_GUID{0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}, std::vector<uint8_t>(24, 0x5A));
    uint32_t Pages = M.Core.AllocatePages(EfiRuntimeServicesData, 3);
    EXPECT_NE(Pages, 0u);
    std::memset(M.Memory.Pointer(Pages), 0xC3, 3 * host::kPageSize);
    return Pages;
  }

  bool ReadsZero(uint32_t Address, uint32_t Length) {
    const auto *Bytes = At<const uint8_t>(Address);
    return std::all_of(Bytes, Bytes + Length, [](uint8_t Byte) { return Byte == 0; });
  }
};

TEST_P(MachineSnapshotTest, RunsAfterRestoreSeeTheSameMachine) {
  host::MachineSnapshot Snapshot(M);
  if (GetParam()) Snapshot.ReusePages();
  size_t Hobs = M.Core.Hobs().size();
  uint32_t First = Run();
  auto Taken = Snapshot.PagesAllocatedAt(First + 0x1800);
  ASSERT_TRUE(Taken.has_value());
  EXPECT_EQ(Taken->first, First);
  EXPECT_EQ(Taken->second, 3 * host::kPageSize);
  EXPECT_FALSE(Snapshot.PagesAllocatedAt(First + 3 * host::kPageSize).has_value());  // the guard page
  Snapshot.Restore();
  EXPECT_EQ(M.Core.Hobs().size(), Hobs);
  EXPECT_FALSE(Snapshot.PagesAllocatedAt(First).has_value());

  // The next run takes the same pages, zero-filled as the first run found them.
  uint32_t Second = M.Core.AllocatePages(EfiRuntimeServicesData, 3);
  EXPECT_EQ(Second, First);
  EXPECT_TRUE(ReadsZero(Second, 3 * host::kPageSize));
  EXPECT_FALSE(M.Memory.IsRam(Second + 3 * host::kPageSize, 1));
  Snapshot.Restore();
}

INSTANTIATE_TEST_SUITE_P(PagesDroppedOrReused, MachineSnapshotTest, ::testing::Bool());

class MachineSnapshotRanges : public MachineTest {};

TEST_F(MachineSnapshotRanges, KeptReadOnlyRangeFaultsAndComesBack) {
  std::vector<uint8_t> Bytes(0x3000, 0x11);
  uint32_t Buffer = M.Core.PlaceBuffer(Bytes);
  host::MachineSnapshot Snapshot(M);
  Snapshot.Keep(Buffer, Bytes.size(), true);
  EXPECT_DEATH(*At<volatile uint8_t>(Buffer + 0x1234) = 0, "");

  // A host-side patch for one run, gone after Restore and protected again.
  const uint8_t Patch[] = {0xAA, 0xBB};
  Snapshot.Write(Buffer + 0x1FFF, Patch);
  Snapshot.Seal();
  EXPECT_EQ(Snapshot.FirstChange(Buffer, Bytes.size()), Buffer + 0x1FFF);
  EXPECT_DEATH(*At<volatile uint8_t>(Buffer + 0x2000) = 0, "");
  Snapshot.Restore();
  EXPECT_FALSE(Snapshot.FirstChange(Buffer, Bytes.size()).has_value());
  EXPECT_DEATH(*At<volatile uint8_t>(Buffer + 0x1FFF) = 0, "");

  // Opened for one run: writable, then put back and protected again.
  Snapshot.Open(Buffer + 0x10, 0x20);
  *At<uint8_t>(Buffer + 0x10) = 0x99;
  Snapshot.Restore();
  EXPECT_EQ(*At<uint8_t>(Buffer + 0x10), 0x11);
  EXPECT_DEATH(*At<volatile uint8_t>(Buffer + 0x10) = 0, "");
}

}  // namespace
