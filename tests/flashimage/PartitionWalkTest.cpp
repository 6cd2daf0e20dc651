// SPDX-License-Identifier: BSD-2-Clause-Patent
// The walk over both boot partitions: its order, the chained tables, the
// entry types and the extended flag, the end offset, the register-driven
// placement of the partitions, and images whose tables, entries or
// directories lie outside the image or loop.
#include <gmock/gmock.h>

#include "FlashImageTest.h"
#include "PartitionWalk.h"

namespace flashtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class PartitionWalkTest : public FlashImageTest {
 protected:
  // Counts the first boot partition, fills a table of exactly that size and
  // returns what it holds.
  std::vector<Entry> WalkFirst(uint32_t FlashOffset = 0, uint32_t *EndOffset = nullptr) {
    uint32_t Count = CountComponents(ImageStart, PartitionBase(0));
    COMPONENT_TABLE *Filled = NewTable(Count);
    uint32_t Index = 0;
    EXPECT_EQ(CollectComponents(ImageStart, PartitionBase(0), FlashOffset, Filled, &Index, EndOffset), EFI_SUCCESS);
    EXPECT_EQ(Index, Count) << "the filling pass wrote other than the count";
    return Entries(Filled);
  }
};

TEST_F(PartitionWalkTest, Walk_TablesInOrderChainedTablesAfterTheirParent) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = {
      Table(0, {Directory(0x1000, 0x8000, {Component("IBBL", 0x1000, 0x1000), Component("IBB", 0x2000, 0x4000)}),
                Chain(0x20000), ExtendedObb(0x800000, 0x100000),
                Directory(0x10000, 0x8000, {Component("NvStorage", 0x100, 0x40000 - 0x100)})}),
      // Offsets of a chained table's entries are from the partition base,
      // not from the chained table.
      Table(0x20000, {Directory(0x30000, 0x10000, {Component("OBB", 0x200, 0x8000)})})};
  PlaceImage(D);
  uint32_t Base = PartitionBase(0);
  EXPECT_THAT(WalkFirst(0x1000), ElementsAre(Entry{"IBBL", 0x1000 + 0x1000 + 0x1000, 0x1000, 0},
                                             Entry{"IBB", 0x1000 + 0x1000 + 0x2000, 0x4000, 0},
                                             Entry{"ExtOBB", 0x1000 + 0x800000, 0x100000, Base + 0x800000},
                                             Entry{"NvStorage", 0x1000 + 0x10000 + 0x100, 0x3FF00, 0},
                                             Entry{"OBB", 0x1000 + 0x30000 + 0x200, 0x8000, 0}));
}

TEST_F(PartitionWalkTest, Walk_OnlyTheLastChainedTableOfATableIsFollowed) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = {Table(0, {Chain(0x1000), Directory(0x8000, 0x1000, {Component("IBB", 0x100, 0x10)}),
                                          Chain(0x2000)}),
                                Table(0x1000, {Directory(0x9000, 0x1000, {Component("SKIPPED", 0x100, 0x10)})}),
                                // Naming itself ends the walk.
                                Table(0x2000, {Directory(0xA000, 0x1000, {Component("OBB", 0x100, 0x10)}), Chain(0x2000)})};
  PlaceImage(D);
  EXPECT_THAT(WalkFirst(), ElementsAre(Entry{"IBB", 0x8100, 0x10, 0}, Entry{"OBB", 0xA100, 0x10, 0}));
}

TEST_F(PartitionWalkTest, Walk_EntryTypesAndTheExtendedFlag) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = {Table(0, {
      ExtendedObb(0x100000, 0x1000),                                                  // 0x00020006
      Directory(0x10000, 0x1000, {Component("A", 0, 1)}, ib::ComponentPartitionType, 0x0002),   // 0x00020004
      Directory(0x20000, 0x1000, {Component("B", 0, 1)}, ib::ComponentPartitionType, 0x0001),   // 0x00010004
      Directory(0x30000, 0x1000, {Component("C", 0, 1)}, ib::ExtendedPartitionType, 0x0001),    // 0x00010006
      Directory(0x40000, 0x1000, {Component("SKIPPED", 0, 1)}, 3),
      Directory(0x50000, 0x1000, {Component("SKIPPED", 0, 1)}, 7),
  })};
  PlaceImage(D);
  std::vector<Entry> Walked = WalkFirst();
  std::vector<std::string> Names;
  for (const Entry &E : Walked) {
    Names.push_back(E.Name);
  }
  EXPECT_THAT(Names, ElementsAre("ExtOBB", "A", "B", "C"));
}

TEST_F(PartitionWalkTest, Walk_TableCountIsOneByteAndAMissingSignatureEndsTheWalk) {
  ib::FlashImageDescription D;
  auto First = Table(0, {Directory(0x1000, 0x1000, {Component("IBB", 0, 1)}),
                         Directory(0x2000, 0x1000, {Component("OBB", 0, 1)}), Chain(0x8000)});
  First.HeaderVersion = 0x01;  // bytes 03 01 at offsets 4 and 5: the count is the first only
  auto Chained = Table(0x8000, {Directory(0x3000, 0x1000, {Component("SKIPPED", 0, 1)})});
  Chained.Signature = 0x000055AB;
  D.BootPartitions[0].Tables = {First, Chained};
  // A fourth entry right after the three, which a two-byte count would reach.
  D.Extra = {{24 + 3 * 12, std::vector<uint8_t>{0x06, 0x00, 0x02, 0x00, 0, 0, 0x10, 0, 0, 0x10, 0, 0}}};
  PlaceImage(D);
  EXPECT_EQ(CountComponents(ImageStart, PartitionBase(0)), 2u);
  EXPECT_EQ(WalkFirst().size(), 2u);
}

TEST_F(PartitionWalkTest, Walk_NoTableYieldsNothingAndLeavesTheEndOffset) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = {Table(0, {Directory(0x1000, 0x1000, {Component("IBB", 0, 1)})})};
  D.BootPartitions[0].Tables[0].Signature = 0x12345678;
  PlaceImage(D);
  uint32_t EndOffset = 0xDEADBEEF;
  EXPECT_TRUE(WalkFirst(0, &EndOffset).empty());
  EXPECT_EQ(EndOffset, 0xDEADBEEFu);
}

TEST_F(PartitionWalkTest, EndOffset_IsTheLastComponentPartitionWalked) {
  struct Case {
    const char *What;
    std::vector<ib::PartitionEntryDescription> Entries;
    uint32_t EndOffset;
  };
  auto Empty = Directory(0x200000, 0x10000, {});  // "$CPD" with no entries still counts
  auto Unsigned = Directory(0x300000, 0x20000, {Component("IBB", 0, 1)});
  Unsigned.Directory->Signature = 0;
  std::vector<Case> Cases = {
      {"later but lower", {Directory(0x100000, 0x80000, {}), Directory(0x80000, 0x80000, {})}, 0x100000},
      {"empty directory", {Directory(0x100000, 0x80000, {}), Empty}, 0x210000},
      {"directory without signature", {Empty, Unsigned}, 0x320000},
      {"type 6 without the flag", {Directory(0x100000, 0x1000, {}, ib::ExtendedPartitionType)}, 0x101000},
      {"extended OBB and chains never set it", {Directory(0x100000, 0x1000, {}), ExtendedObb(0x900000, 0x100000), Chain(0)},
       0x101000},
      {"none", {ExtendedObb(0x900000, 0x100000)}, 0xDEADBEEF},
  };
  for (const Case &C : Cases) {
    ib::FlashImageDescription D;
    D.BootPartitions[1].Tables = {Table(0, C.Entries)};
    PlaceImage(D);
    uint32_t EndOffset = 0xDEADBEEF;
    CollectBootPartitions(ImageStart, ImageStart, TRUE, NewTable(8), &EndOffset);
    EXPECT_EQ(EndOffset, C.EndOffset) << C.What;
  }
}

TEST_F(PartitionWalkTest, CollectBootPartitions_FixedLayoutPutsTheSecondAt4MB) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = {Table(0, {Directory(0x1000, 0x10000, {Component("IBBL", 0x100, 0x1000)})})};
  D.BootPartitions[1].Tables = {Table(0, {Directory(0x2000, 0x10000, {Component("IBBR", 0x200, 0x2000)})})};
  PlaceImage(D);
  ASSERT_EQ(Built.Map.BootPartitions[1], 0x400000u);
  COMPONENT_TABLE *Filled = NewTable(2);
  uint32_t EndOffset = 0;
  EXPECT_EQ(CollectBootPartitions(ImageStart, ImageStart, TRUE, Filled, &EndOffset), EFI_SUCCESS);
  EXPECT_THAT(Entries(Filled), ElementsAre(Entry{"IBBL", 0x1100, 0x1000, 0}, Entry{"IBBR", 0x402200, 0x2000, 0}));
  EXPECT_EQ(EndOffset, 0x12000u);
  EXPECT_TRUE(M.Log().empty()) << "the fixed layout reads no register";
}

TEST_F(PartitionWalkTest, CollectBootPartitions_RegistersPlaceThePartitions) {
  // Descriptor word and controller register both: BIOS region from 0x100000
  // to the end of the flash, so the second boot partition lies at 0x880000.
  ib::FlashImageDescription D;
  D.Descriptor = ib::FlashDescriptorDescription{};
  D.BootPartitions[0].Tables = {Table(0, {Directory(0x1000, 0x10000, {Component("IBBL", 0x100, 0x1000)})})};
  D.BootPartitions[1].Tables = {Table(0, {Directory(0x2000, 0x10000, {Component("IBBR", 0x200, 0x2000)})})};
  PlaceImage(D);
  ASSERT_EQ(Built.Map.BootPartitions[0], 0x100000u);
  ASSERT_EQ(Built.Map.BootPartitions[1], 0x880000u);
  M.Spi.BiosRegion = 0x0FFF0100;
  M.Spi.Command = 0x0004;
  M.Spi.Status = 0x0010;
  COMPONENT_TABLE *Filled = NewTable(2);
  uint32_t EndOffset = 0;
  CollectBootPartitions(ImageStart, PartitionBase(0), FALSE, Filled, &EndOffset);
  EXPECT_THAT(Entries(Filled),
              ElementsAre(Entry{"IBBL", 0x101100, 0x1000, 0}, Entry{"IBBR", 0x882200, 0x2000, 0}));

  // The offset of the second partition, bracketed by itself; then the base
  // of the first, bracketed by the walk.
  auto RegionRead = [&] {
    return std::vector<host::BusAccess>{
        host::MmioRead(0xE006A010, 4, M.Spi.Bar0), host::MmioRead(0xE006A004, 2, 0x0004),
        host::MmioRead(0xE006A004, 2, 0x0004),     host::MmioWrite(0xE006A004, 2, 0x0006),
        host::MmioRead((M.Spi.Bar0 & 0xFFFFF000) + 0x58, 4, 0x0FFF0100), host::MmioWrite(0xE006A004, 2, 0x0004)};
  };
  std::vector<host::BusAccess> Expected = {host::MmioRead(0xE006A004, 4, 0x00100004)};
  for (int Read = 0; Read < 2; Read++) {
    for (const auto &Access : RegionRead()) Expected.push_back(Access);
  }
  Expected.push_back(host::MmioWrite(0xE006A004, 4, 0x00100004));
  Expected.push_back(host::MmioRead(0xE006A004, 4, 0x00100004));
  for (const auto &Access : RegionRead()) Expected.push_back(Access);
  Expected.push_back(host::MmioWrite(0xE006A004, 4, 0x00100004));
  EXPECT_THAT(M.Log(), ElementsAreArray(Expected));
}

TEST_F(PartitionWalkTest, Walk_TwelveCharacterNamesAreCopiedWhole) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = {Table(0, {Directory(0x1000, 0x1000, {Component("ABCDEFGHIJKL", 0, 1)})})};
  PlaceImage(D);
  COMPONENT_TABLE *Filled = NewTable(1);
  uint32_t Index = 0;
  CollectComponents(ImageStart, PartitionBase(0), 0, Filled, &Index, nullptr);
  EXPECT_EQ(std::memcmp(ComponentEntries(Filled)[0].Name, "ABCDEFGHIJKL", 12), 0);
}

// --- Images that lie about themselves --------------------------------------

TEST_F(PartitionWalkTest, Malformed_ChainBackToAnEarlierTableEnds) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = {Table(0, {Directory(0x8000, 0x1000, {Component("A", 0, 1)}), Chain(0x1000)}),
                                Table(0x1000, {Directory(0x9000, 0x1000, {Component("B", 0, 1)}), Chain(0x2000)}),
                                Table(0x2000, {Directory(0xA000, 0x1000, {Component("C", 0, 1)}), Chain(0x1000)})};
  PlaceImage(D);
  std::vector<std::string> Names;
  for (const Entry &E : WalkFirst()) Names.push_back(E.Name);
  EXPECT_THAT(Names, ElementsAre("A", "B", "C"));
}

TEST_F(PartitionWalkTest, Malformed_StructuresOutsideTheImageAreAbsent) {
  struct Case {
    const char *What;
    ib::FlashImageDescription Description;
    uint32_t Count;
  };
  std::vector<Case> Cases;
  {
    // A table whose header runs past the end of the image.
    ib::FlashImageDescription D;
    D.BootPartitionOffsets = std::array<uint32_t, 2>{0xFFFFF0, 0x400000};
    D.Extra = {{0xFFFFF0, std::vector<uint8_t>{0xAA, 0x55, 0, 0, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
    Cases.push_back({"table header", D, 0});
  }
  {
    // A table at the end of the image claiming 255 entries: the 19 that fit
    // are walked, the rest are absent.
    ib::FlashImageDescription D;
    D.BootPartitionOffsets = std::array<uint32_t, 2>{0xFFFF00, 0x400000};
    auto T = Table(0, {ExtendedObb(0, 0x10)});
    T.EntryCount = 255;
    D.BootPartitions[0].Tables = {T};
    Cases.push_back({"entries", D, 1});
  }
  {
    // Component partitions whose directory lies beyond the image, or whose
    // count cannot fit in the image.
    ib::FlashImageDescription D;
    auto Huge = Directory(0x2000, 0x1000, {Component("IBB", 0, 1)});
    Huge.Directory->EntryCount = 0x10000000;
    auto Fits = Directory(0x3000, 0x1000, {Component("OBB", 0, 1), Component("FSPS", 1, 1)});
    D.BootPartitions[0].Tables = {Table(0, {{4, 0, 0xFFFFFF00, 0x1000, std::nullopt, {}}, Huge, Fits})};
    Cases.push_back({"directories", D, 2});
  }
  for (const Case &C : Cases) {
    PlaceImage(C.Description);
    uint32_t Count = CountComponents(ImageStart, PartitionBase(0));
    EXPECT_EQ(Count, C.Count) << C.What;
    uint32_t Index = 0;
    CollectComponents(ImageStart, PartitionBase(0), 0, NewTable(Count), &Index, nullptr);
    EXPECT_EQ(Index, Count) << C.What;
  }
}

TEST_F(PartitionWalkTest, Malformed_PartitionBaseOutsideTheImageYieldsNothing) {
  PlaceImage(ib::FlashImageDescription{});
  for (uint32_t Base : {ImageStart - 24, ImageStart - 1, ImageStart + 0x1000000, ImageStart + 0xFFFFE9, 0xFFFFFFF0u}) {
    EXPECT_EQ(CountComponents(ImageStart, Base), 0u) << std::hex << Base;
  }
}

}  // namespace
}  // namespace flashtest
